// The companion views' switches through the dispatcher: each stores its one field and answers the
// document as stored, lists exactly as given; the company choice fetches the address book again
// (a failed fetch passes unnoticed), Google off deletes the Google contacts only; and switches
// racing a settings save and a snooze lose nobody's change.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "zorvelo_paired.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

class ZorveloSwitches : public test::PairedZorvelo {
 protected:
  void SetUp() override {
    pair({}, [](test::ZorveloStandin& standin) {
      standin.put({{"kontakty", Value::parse(R"({"kontakty":[{"id":42,"meno":"Jana","email":"jana@x.sk"}],"firmy":[{"id":3,"nazov":"F"}]})")}});
    });
  }

  // The answer as a document; a failure fails the test.
  Value doc(const std::string& command, const Value& args) {
    auto a = h.call(command, args.dump());
    EXPECT_TRUE(a) << command << ": " << (a ? "" : a.error());
    return a ? *core::json::parse(*a) : Value::object();
  }
  // A stored document stamped long ago, so a new stamp shows.
  void stamp_old() {
    core::Profile p = core::load_profile(h.store()).value();
    p.updated_at = "2020-01-01T00:00:00+00:00";
    ASSERT_TRUE(core::save_profile_unstamped(h.store(), p));
  }
  std::string stored_zorvelo() { return core::json::to_text(core::load_profile(h.store()).value().zorvelo); }
  // The ids of a source's contact rows, sorted, joined by ",".
  std::string ids(const std::string& source) {
    auto all = core::contacts_search(h.store(), "", 100000, true);
    EXPECT_TRUE(all);
    std::set<std::string> out;
    for (const auto& r : all ? *all : std::vector<core::ContactRow>{})
      if (r.source == source) out.insert(r.id);
    std::string joined;
    for (const auto& id : out) joined += (joined.empty() ? "" : ",") + id;
    return joined;
  }
};

TEST_F(ZorveloSwitches, EachStoresItsFieldAndAlwaysSaves) {
  struct Case {
    const char* command;
    Value args;
    const char* key;
    Value expected;
  };
  const Case cases[] = {
      {"zorvelo_posta_ucty_set", {{"ids", {5, 5, 2}}}, "posta_ucty", {5, 5, 2}},
      {"zorvelo_posta_zapnut", {{"zapnut", true}}, "posta", true},
      // The same value again still saves.
      {"zorvelo_posta_zapnut", {{"zapnut", true}}, "posta", true},
      // Off keeps the chosen mailboxes for the next time.
      {"zorvelo_posta_zapnut", {{"zapnut", false}}, "posta_ucty", {5, 5, 2}},
      {"zorvelo_posta_ucty_set", {{"ids", Value::array()}}, "posta_ucty", Value::array()},
      {"zorvelo_posta_ucty_set", {{"ids", {-1, 9223372036854775807LL}}}, "posta_ucty", {-1, 9223372036854775807LL}},
      {"zorvelo_google_kontakty_set", {{"zapnut", true}}, "google_kontakty", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    stamp_old();
    Value answer = doc(c.command, c.args);
    EXPECT_EQ(answer["zorvelo"][c.key], c.expected);
    EXPECT_GT(answer["updated_at"].get<std::string>(), "2026");
    // The answer is the stored document.
    EXPECT_EQ(answer.dump(), Value::parse(core::profile_to_ipc(core::load_profile(h.store()).value())).dump());
  }
  Value z = core::json::parse(stored_zorvelo()).value();
  EXPECT_EQ(z["url"], s->base());
  EXPECT_EQ(z["posta"], false);
}

TEST_F(ZorveloSwitches, MistypedArgumentsChangeNothing) {
  ASSERT_TRUE(h.call("zorvelo_posta_ucty_set", R"({"ids":[7]})"));
  const std::string before = stored_zorvelo();
  struct Case {
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"zorvelo_posta_zapnut", R"({"zapnut":"true"})"},
      {"zorvelo_posta_zapnut", R"({})"},
      {"zorvelo_google_kontakty_set", R"({"zapnut":1})"},
      {"zorvelo_posta_ucty_set", R"({"ids":[1.5]})"},
      {"zorvelo_posta_ucty_set", R"({"ids":[9223372036854775808]})"},
      {"zorvelo_posta_ucty_set", R"({"ids":"5"})"},
      {"zorvelo_set_firmy", R"({"firmy":[null]})"},
      {"zorvelo_set_firmy", R"({"firmy":null})"},
  };
  const auto fetched = s->requests_to("/api/pelinar/kontakty").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    std::string answer = h.text(c.command, c.args);
    EXPECT_EQ(answer.rfind(std::string("ERR: invalid args `"), 0), 0u) << answer;
    EXPECT_NE(answer.find(std::string("` for command `") + c.command + "`: "), std::string::npos) << answer;
  }
  EXPECT_EQ(stored_zorvelo(), before);
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").size(), fetched);
}

TEST_F(ZorveloSwitches, CompanyChoiceReloadsTheAddressBookAndPassesOverAFailedFetch) {
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "dav:1", {{"d1", "DAV", "dav@x.sk"}}));
  // A limit, then none: the reload follows the stored choice.
  EXPECT_EQ(doc("zorvelo_set_firmy", {{"firmy", {3, 12, 3}}})["zorvelo"]["firmy"], Value({3, 12, 3}));
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").back().query, "x=1&ws=3,12,3");
  EXPECT_EQ(ids("zorvelo"), "mf3,mk42");

  s->put({{"kontakty", Value::parse(R"({"kontakty":[{"id":43,"meno":"Peter"}],"firmy":[]})")}});
  EXPECT_EQ(doc("zorvelo_set_firmy", {{"firmy", Value::array()}})["zorvelo"]["firmy"], Value::array());
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").back().query, "x=1");
  EXPECT_EQ(ids("zorvelo"), "mk43");

  // Server errors and unreadable answers: the choice is stored and answered, the rows stay.
  const Value failures[] = {{{"status", 502}, {"body", R"({"message":"dole"})"}},
                            {{"status", 200}, {"body", R"({"kontakty":[]})"}}};
  for (const auto& knob : failures) {
    SCOPED_TRACE(knob.dump());
    s->knob("kontakty", knob);
    EXPECT_EQ(doc("zorvelo_set_firmy", {{"firmy", {7}}})["zorvelo"]["firmy"], Value({7}));
    EXPECT_EQ(ids("zorvelo"), "mk43");
    EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").back().query, "x=1&ws=7");
  }
  s->no_knobs();

  // Not paired on this device: stored, answered, nothing asked.
  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + s->base()));
  const auto asked = s->requests_to("/api/pelinar/kontakty").size();
  EXPECT_EQ(doc("zorvelo_set_firmy", {{"firmy", {8}}})["zorvelo"]["firmy"], Value({8}));
  EXPECT_EQ(s->requests_to("/api/pelinar/kontakty").size(), asked);
  EXPECT_EQ(ids("zorvelo"), "mk43");
  EXPECT_EQ(ids("dav:1"), "d1");
}

TEST_F(ZorveloSwitches, GoogleOffDeletesOnlyTheGoogleContacts) {
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "dav:1", {{"d1", "DAV", "dav@x.sk"}}));
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "zorvelo", {{"mk1", "Ana", "a@x.sk"}}));
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "google", {{"g1", "Eva", "e@x.sk"}, {"g2", "Ivo", ""}}));

  EXPECT_EQ(doc("zorvelo_google_kontakty_set", {{"zapnut", true}})["zorvelo"]["google_kontakty"], true);
  EXPECT_EQ(ids("google"), "g1,g2");

  EXPECT_EQ(doc("zorvelo_google_kontakty_set", {{"zapnut", false}})["zorvelo"]["google_kontakty"], false);
  EXPECT_EQ(ids("google"), "");
  EXPECT_EQ(ids("zorvelo"), "mk1");
  EXPECT_EQ(ids("dav:1"), "d1");
  // No switch asks the server for anything but the company choice.
  EXPECT_EQ(s->requests_to("/api/pelinar/google-kontakty").size(), 0u);
}

TEST_F(ZorveloSwitches, RacingASettingsSaveAndASnoozeLosesNoChange) {
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  const char* password = "heslo-prepinace";
  test::DovecotInstance dovecot(
      "mail_fsync = never\nnamespace inbox {\n  separator = /\n  inbox = yes\n}\n",
      password);
  const std::string account = h.add_account(dovecot.port(), password);
  test::seed_messages(dovecot.port(), password, "INBOX",
                      {{"From: eva@example.test\r\nSubject: Odlozit\r\nMessage-ID: <o1@example.test>\r\n\r\ntelo\r\n", "", false}});
  ASSERT_TRUE(h.call("sync_folder", Value{{"accountId", account}, {"folder", "INBOX"}}.dump()));

  // The settings window saves its copy, which already carries the switches as the tab answered
  // them, with one change of its own and without the snooze it has not seen.
  core::Profile window = core::load_profile(h.store()).value();
  window.zorvelo.posta = true;
  window.zorvelo.posta_ucty = {5, 2};
  window.zorvelo.firmy = {3};
  window.zorvelo.google_kontakty = false;
  window.default_account = "prvy@example.test";
  const std::string save = R"({"profile":)" + core::profile_to_ipc(window) + "}";

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::future<std::string>> calls;
    auto run = [&](std::string command, std::string args) {
      calls.push_back(std::async(std::launch::async, [this, command, args] { return h.text(command, args); }));
    };
    run("zorvelo_posta_zapnut", R"({"zapnut":true})");
    run("zorvelo_posta_ucty_set", R"({"ids":[5,2]})");
    run("zorvelo_set_firmy", R"({"firmy":[3]})");
    run("zorvelo_google_kontakty_set", R"({"zapnut":false})");
    run("set_profile", save);
    if (round == 0)
      run("snooze", Value{{"accountId", account}, {"folder", "INBOX"}, {"uid", 1}, {"until", "2030-01-01T00:00:00Z"}}.dump());
    for (auto& c : calls) {
      std::string answer = c.get();
      EXPECT_TRUE(answer == "null" || answer.rfind("{", 0) == 0) << answer;
    }

    core::Profile stored = core::load_profile(h.store()).value();
    EXPECT_TRUE(stored.zorvelo.posta);
    EXPECT_EQ(stored.zorvelo.posta_ucty, (std::vector<std::int64_t>{5, 2}));
    EXPECT_EQ(stored.zorvelo.firmy, (std::vector<std::int64_t>{3}));
    EXPECT_FALSE(stored.zorvelo.google_kontakty);
    EXPECT_EQ(stored.zorvelo.url, s->base());
    EXPECT_EQ(stored.default_account, "prvy@example.test");
    ASSERT_EQ(stored.snoozes.size(), 1u);
    EXPECT_EQ(stored.snoozes[0].message_id, "o1@example.test");
  }
}

}  // namespace
