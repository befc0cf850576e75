// Snoozing and waking on a Dovecot of the test's own, through the commands and the scheduler's
// cycle: the Message-ID from the cache or from a fetch that leaves the message unread, the snooze
// folder created and subscribed, the wake-up back to its folder (INBOX for an empty one, names
// with blanks and accents) unread and flagged, entries of messages already gone or of accounts
// this device does not have, a move that fails leaving no entry behind, and set_profile racing
// snoozes and wake-ups.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "command_harness.hpp"
#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/scheduler.hpp"
#include "pelinar/core/snooze.hpp"
#include "pelinar/imap/mutf7.hpp"

using namespace pelinar;

namespace {

// One password for the server, the account, the seeding and the tests' own sessions; a login fails
// if they drift apart.
constexpr const char* kPassword = "heslo-odlozit";
// With auto = subscribe Dovecot makes "Sent Items" by itself, so the wake-up test has to create
// only its accented folder. The separator and the INBOX namespace are fixed here so that folder
// names in the entries are the same on every run.
const std::string kLayout =
    "mail_fsync = never\n"
    "namespace inbox {\n  separator = /\n  inbox = yes\n"
    "  mailbox \"Sent Items\" {\n    special_use = \\Sent\n    auto = subscribe\n  }\n}\n";

// Builds a small raw message with CRLF line ends. An empty message_id leaves the header out
// altogether, and a given one goes in verbatim, brackets included, so a caller can also seed a
// malformed one such as <<x@y>>.
std::string message(const std::string& subject, const std::string& message_id, const std::string& from = "Eva <eva@example.test>") {
  return "From: " + from + "\r\nSubject: " + subject + "\r\nDate: Tue, 5 Mar 2024 14:30:00 +0100\r\n" +
         (message_id.empty() ? "" : "Message-ID: " + message_id + "\r\n") + "\r\ntelo\r\n";
}

// Every test gets a fresh harness, Dovecot and account, so UIDs in a newly seeded folder start at
// 1 and tests can name them outright. Server state is checked through separate IMAP sessions,
// local state through the store, so neither vouches for the other.
class SnoozeCommands : public ::testing::Test {
 protected:
  // The order matters: the account needs both a started harness and the port of a running Dovecot,
  // so it comes last.
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start();
    dovecot = std::make_unique<test::DovecotInstance>(kLayout, kPassword);
    account = h.add_account(dovecot->port(), kPassword);
  }
  // Puts messages on the server only. The cache knows nothing of them until sync() has run for the
  // same folder, and snooze looks the message up in the cache.
  void seed(const std::string& folder, const std::vector<std::string>& bytes) {
    std::vector<test::SeedMessage> m;
    for (const auto& b : bytes) m.push_back({b, "", false});
    test::seed_messages(dovecot->port(), kPassword, folder, m);
  }
  // The ASSERT leaves only this helper: after a failed sync the test is marked as failed but runs
  // on.
  void sync(const std::string& folder) {
    core::json::Value args = {{"accountId", account}, {"folder", folder}};
    auto r = h.call("sync_folder", args.dump());
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // Returns the command's text as it came: the profile document, starting with "{", or a message
  // starting with "ERR: ". The tests tell the two apart by that prefix.
  std::string snooze(const std::string& folder, std::uint32_t uid, const std::string& until) {
    core::json::Value args = {{"accountId", account}, {"folder", folder}, {"uid", uid}, {"until", until}};
    return h.text("snooze", args.dump());
  }
  // Unlike snooze, which takes the account's id, this command takes the e-mail address, because
  // that is what an entry stores.
  std::string wake(const std::string& email, const std::string& message_id) {
    core::json::Value args = {{"account", email}, {"messageId", message_id}};
    return h.text("snooze_wake", args.dump());
  }
  // The UIDs of a folder that match an IMAP search, e.g. "UNSEEN FLAGGED HEADER Message-ID x".
  std::set<std::uint32_t> search(const std::string& folder, const std::string& criteria) {
    // A new login for each search shows what the server holds now, not what the application
    // believes. A folder that cannot be selected and a search that fails both give an empty set,
    // the same as no match.
    imap::Session s = test::seed_login(dovecot->port(), kPassword);
    std::set<std::uint32_t> uids;
    if (s.select(folder))
      if (auto found = s.uid_search(criteria)) uids = *found;
    (void)s.logout();
    return uids;
  }
  // Reads the profile from the store on each call, so a test sees what was saved and not a copy
  // from before the command.
  std::vector<core::Snooze> entries() { return core::load_profile(h.store()).value().snoozes; }
  // Records an event as its name, a blank and the payload's JSON, so one vector comparison checks
  // names, payloads and order. The lambda holds this and must not outlive the fixture.
  core::EventSink sink() {
    return [this](std::string_view name, const core::json::Value& payload) {
      events.push_back(std::string(name) + " " + payload.dump());
    };
  }

  // Members are destroyed in reverse order, so Dovecot goes before the harness.
  test::CommandHarness h;
  // A pointer because the server can be started only in SetUp, after the checks for the peers.
  std::unique_ptr<test::DovecotInstance> dovecot;
  std::string account;
  std::vector<std::string> events;
};

TEST_F(SnoozeCommands, SnoozeMovesTheMessageAndTheCycleBringsItBackUnreadAndFlagged) {
  // The second message has doubled brackets around its Message-ID and a bare address as sender,
  // for the checks on stripping and on the missing name below.
  seed("INBOX", {message("Cached", "<cached@example.test>"), message("Fetched", "<<fetched@example.test>>", "sam@example.test")});
  sync("INBOX");
  // The second row lost its Message-ID in the cache: the snooze fetches it, without reading it.
  h.exec("UPDATE messages SET message_id='' WHERE uid=2");

  // 08:00 at +02:00 is 06:00 UTC, and the entry is expected to hold the UTC form.
  std::string first = snooze("INBOX", 1, "2027-03-01T08:00:00+02:00");
  ASSERT_EQ(first.rfind("{", 0), 0u) << first;
  // Due 250 ms after the first, so a cycle at exactly 06:00:00 must return the first and leave
  // this one. The fraction has to survive the normalising for that.
  std::string second = snooze("INBOX", 2, "2027-03-01T06:00:00.250Z");
  auto doc = *core::json::parse(second);
  // ASSERT, since the lines below index both entries.
  ASSERT_EQ(doc["snoozes"].size(), 2u) << second;
  EXPECT_EQ(doc["snoozes"][0]["account"], "test@example.test");
  EXPECT_EQ(doc["snoozes"][0]["message_id"], "cached@example.test");
  EXPECT_EQ(doc["snoozes"][0]["folder"], "INBOX");
  EXPECT_EQ(doc["snoozes"][0]["subject"], "Cached");
  EXPECT_EQ(doc["snoozes"][0]["from"], "Eva");
  EXPECT_EQ(doc["snoozes"][0]["until"], "2027-03-01T06:00:00+00:00");
  EXPECT_EQ(doc["snoozes"][1]["message_id"], "fetched@example.test") << "brackets stripped";
  EXPECT_EQ(doc["snoozes"][1]["from"], "sam@example.test") << "the address when there is no name";
  EXPECT_EQ(doc["snoozes"][1]["until"], "2027-03-01T06:00:00.250+00:00");
  // The answer is the stored profile in the form the front end gets, byte for byte.
  EXPECT_EQ(second, core::profile_to_ipc(core::load_profile(h.store()).value()));

  EXPECT_EQ(search("Odlozene", "ALL").size(), 2u);
  EXPECT_EQ(search("Odlozene", "UNSEEN").size(), 2u) << "the fetch left the message unread";
  EXPECT_TRUE(search("INBOX", "ALL").empty());
  // The cached row has to go along with the message, without waiting for another sync.
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE folder='INBOX'"), "0");
  imap::Session s = test::seed_login(dovecot->port(), kPassword);
  // LSUB lists subscribed folders only, so finding the name proves more than that the folder
  // exists. A failed command turns into an empty text and fails the check.
  EXPECT_NE(s.run_command("LSUB \"\" \"Odlozene\"").value_or("").find("Odlozene"), std::string::npos) << "subscribed";
  (void)s.logout();

  // A cycle before the first is due does nothing; one at its time returns it.
  EXPECT_FALSE(core::scheduler_cycle(h.store(), "2027-03-01T05:59:59+00:00", sink(), h.scheduler_options()));
  // An entry is due when its time equals the cycle's, not only once it has passed.
  EXPECT_TRUE(core::scheduler_cycle(h.store(), "2027-03-01T06:00:00+00:00", sink(), h.scheduler_options()));
  // The list was never cleared, so this also shows that the idle cycle before sent no event.
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(pelinar://odlozene-vratene {"account":"test@example.test","from":"Eva","subject":"Cached"})",
                        "pelinar://planovac null"}));
  EXPECT_EQ(search("INBOX", "UNSEEN FLAGGED HEADER Message-ID \"cached@example.test\"").size(), 1u);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].message_id, "fetched@example.test");

  // The user wakes the other at once.
  std::string woken = wake("TEST@example.test", "fetched@example.test");
  EXPECT_TRUE((*core::json::parse(woken))["snoozes"].empty()) << woken;
  EXPECT_EQ(search("INBOX", "UNSEEN FLAGGED").size(), 2u);
  EXPECT_TRUE(search("Odlozene", "ALL").empty());
}

TEST_F(SnoozeCommands, WakeMovesBackToTheFolderItCameFrom) {
  // IMAP names with accents travel in modified UTF-7. The raw CREATE below needs that form, and
  // the entry keeps the folder in it too.
  const std::string slovak = imap::encode_mailbox_name("Dôležité");
  imap::Session s = test::seed_login(dovecot->port(), kPassword);
  ASSERT_TRUE(s.create(slovak));
  (void)s.logout();
  struct Case {
    std::string folder;       // where it was snoozed from
    std::string entry_folder; // what the entry says
    std::string back_in;      // where the wake-up puts it
  } cases[] = {{"INBOX", "", "INBOX"}, {"Sent Items", "Sent Items", "Sent Items"}, {slovak, slovak, slovak}};
  // Numbers the rounds, which share one server: navrat1, navrat2 and so on let each search find
  // its own message only.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string id = "navrat" + std::to_string(++n) + "@example.test";
    seed(c.folder, {message("Späť " + std::to_string(n), "<" + id + ">")});
    sync(c.folder);
    // Asks the server for the UID instead of assuming one.
    auto uid = search(c.folder, "HEADER Message-ID \"" + id + "\"");
    ASSERT_EQ(uid.size(), 1u);
    // A time in the past is accepted. No cycle runs in this test, so only the command below can
    // wake the message.
    ASSERT_EQ(snooze(c.folder, *uid.begin(), "2020-01-01T00:00:00Z").rfind("{", 0), 0u);
    // Snoozing writes the real folder, so an entry with an empty one has to be made by editing the
    // stored profile. The list was empty before this round, hence back() is the new entry.
    if (c.entry_folder.empty()) {
      ASSERT_TRUE(core::update_profile(h.store(), [&](core::Profile& p) -> core::Result<void> {
                    p.snoozes.back().folder = "";
                    return {};
                  }).has_value());
    }
    EXPECT_EQ(entries().back().folder, c.entry_folder);
    wake("test@example.test", id);
    EXPECT_EQ(search(c.back_in, "UNSEEN FLAGGED HEADER Message-ID \"" + id + "\"").size(), 1u);
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(SnoozeCommands, GoneMessagesLoseTheirEntryAndForeignAccountsKeepTheirs) {
  seed("INBOX", {message("Inde", "<inde@example.test>")});
  sync("INBOX");
  ASSERT_EQ(snooze("INBOX", 1, "2020-01-01T00:00:00Z").rfind("{", 0), 0u);
  // Another device returned it already: it is no longer in the snooze folder.
  imap::Session s = test::seed_login(dovecot->port(), kPassword);
  ASSERT_TRUE(s.select("Odlozene"));
  ASSERT_TRUE(s.uid_move("1:*", "INBOX"));
  (void)s.logout();
  // An entry whose address belongs to no account here, due at the same time as the test's own.
  ASSERT_TRUE(core::update_profile(h.store(), [](core::Profile& p) -> core::Result<void> {
                p.snoozes.push_back({"cudzi@example.test", "cudzi@x", "INBOX", "Cudzia", "Ján", "2020-01-01T00:00:00+00:00", ""});
                return {};
              }).has_value());

  // Both entries are due. The test's own is dropped and announced although there was no message
  // left to move; the foreign one stays and causes no event.
  EXPECT_TRUE(core::scheduler_cycle(h.store(), "2026-01-01T00:00:00+00:00", sink(), h.scheduler_options()));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(pelinar://odlozene-vratene {"account":"test@example.test","from":"Eva","subject":"Inde"})",
                        "pelinar://planovac null"}));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].account, "cudzi@example.test");
  // An unknown account is not an error: the call succeeds with false and the entry stays, as the
  // command's answer below shows as well.
  EXPECT_EQ(core::wake_snoozed(h.store(), "cudzi@example.test", "cudzi@x").value(), false);
  EXPECT_EQ((*core::json::parse(wake("cudzi@example.test", "cudzi@x")))["snoozes"].size(), 1u);
  // An entry that is no longer there: the document as it stands.
  EXPECT_EQ(wake("test@example.test", "nikdy@example.test"), core::profile_to_ipc(core::load_profile(h.store()).value()));
}

TEST_F(SnoozeCommands, RefusalsLeaveCacheDocumentAndServerAsTheyWere) {
  seed("INBOX", {message("Bez ID", ""), message("Zmizne", "<zmizne@example.test>")});
  sync("INBOX");
  // The rows also pin the order of the checks. The first has a bad account and a bad time and
  // reports the account; the second has a bad time and a message without Message-ID and reports
  // the time.
  struct Case {
    std::string account;
    std::uint32_t uid;
    std::string until;
    std::string error;
  } cases[] = {
      {"nie-je", 1, "zajtra", "ERR: účet neexistuje"},
      {"", 1, "zajtra", "ERR: čas: input contains invalid characters"},
      {"", 99, "2027-01-01T00:00:00Z", "ERR: správa nie je v cache, obnov priečinok"},
      {"", 1, "2027-01-01T00:00:00Z", "ERR: správa nemá Message-ID, nedá sa odložiť"},
  };
  for (const auto& c : cases) {
    // An empty account in a row stands for the fixture's own.
    core::json::Value args = {{"accountId", c.account.empty() ? account : c.account},
                              {"folder", "INBOX"}, {"uid", c.uid}, {"until", c.until}};
    EXPECT_EQ(h.text("snooze", args.dump()), c.error);
  }
  // The message went from the server after the cache saw it: the move fails, and the entry that
  // was written before it is taken out again, the one it replaced put back.
  const core::Snooze older{"TEST@example.test", "zmizne@example.test", "INBOX", "Staré", "Eva",
                           "2026-06-01T00:00:00+00:00", "2026-05-01T00:00:00+00:00"};
  // The older entry spells the address in capitals, so it is replaced only if addresses are
  // compared without regard to case.
  ASSERT_TRUE(core::update_profile(h.store(), [&](core::Profile& p) -> core::Result<void> {
                p.snoozes = {older};
                return {};
              }).has_value());
  imap::Session s = test::seed_login(dovecot->port(), kPassword);
  ASSERT_TRUE(s.select("INBOX"));
  // Marks and expunges UID 2 alone. There is no sync afterwards, so the cache still lists it and
  // the snooze gets as far as the move.
  ASSERT_TRUE(s.uid_store("2", "+FLAGS (\\Deleted)"));
  ASSERT_TRUE(s.uid_expunge("2"));
  (void)s.logout();
  std::string failed = snooze("INBOX", 2, "2027-01-01T00:00:00Z");
  EXPECT_EQ(failed.rfind("ERR: ", 0), 0u) << failed;
  // Compares whole entries, so the old time, subject and spelling of the address must all be back.
  EXPECT_EQ(entries(), std::vector<core::Snooze>{older});
  // The failed move must not take the row out of the cache.
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE folder='INBOX'"), "2");
}

TEST_F(SnoozeCommands, SnoozingAgainReplacesTheEntryAtTheEnd) {
  seed("INBOX", {message("Znova", "<znova@example.test>")});
  sync("INBOX");
  // The first entry is for the same message under another spelling of the address; the second is
  // for another message and must be left alone.
  ASSERT_TRUE(core::update_profile(h.store(), [](core::Profile& p) -> core::Result<void> {
                p.snoozes = {{"Test@Example.test", "znova@example.test", "INBOX", "Znova", "Eva", "2027-01-01T00:00:00+00:00",
                              "2026-01-01T00:00:00+00:00"},
                             {"test@example.test", "ine@example.test", "INBOX", "Iné", "Eva", "2027-01-01T00:00:00+00:00", ""}};
                return {};
              }).has_value());
  ASSERT_EQ(snooze("INBOX", 1, "2028-02-02T10:00:00Z").rfind("{", 0), 0u);
  auto list = entries();
  ASSERT_EQ(list.size(), 2u);
  // The old entry is taken out and the new one appended, so the untouched one moves up to the
  // front.
  EXPECT_EQ(list[0].message_id, "ine@example.test");
  EXPECT_EQ(list[1].message_id, "znova@example.test");
  // The new entry carries the account's own spelling, not that of the entry it replaced.
  EXPECT_EQ(list[1].account, "test@example.test");
  EXPECT_EQ(list[1].until, "2028-02-02T10:00:00+00:00");
  EXPECT_GT(list[1].created_at, "2026-12");
}

TEST_F(SnoozeCommands, SetProfileRacingSnoozeAndWakeKeepsEveryChange) {
  std::vector<std::string> bytes;
  for (int i = 1; i <= 4; ++i) bytes.push_back(message("Súbeh " + std::to_string(i), "<s" + std::to_string(i) + "@example.test>"));
  seed("INBOX", bytes);
  sync("INBOX");
  // Two entries exist before the race: s1 will be woken during it, and s2 is touched by no one, so
  // losing it would mean that a stale profile was written back.
  ASSERT_EQ(snooze("INBOX", 1, "2020-01-01T00:00:00Z").rfind("{", 0), 0u);
  ASSERT_EQ(snooze("INBOX", 2, "2020-01-01T00:00:00Z").rfind("{", 0), 0u);

  // Saves a changed setting the way the front end does, with a whole profile document. Its snooze
  // list is empty, so a set_profile that took the list as given would wipe the entries.
  auto settings = [&](const std::string& default_account) {
    core::Profile p = core::load_profile(h.store()).value();
    p.default_account = default_account;
    p.snoozes.clear();  // an older copy of the front end's: the stored entries must stay
    return h.text("set_profile", R"({"profile":)" + core::profile_to_ipc(p) + "}");
  };
  // launch::async gives each command its own thread; a deferred one would run only inside get(),
  // one after another, and there would be no race.
  auto a = std::async(std::launch::async, [&] { return snooze("INBOX", 3, "2030-01-01T00:00:00Z"); });
  auto b = std::async(std::launch::async, [&] { return wake("test@example.test", "s1@example.test"); });
  auto c = std::async(std::launch::async, [&] { return settings("prvy@example.test"); });
  auto d = std::async(std::launch::async, [&] { return snooze("INBOX", 4, "2030-01-01T00:00:00Z"); });
  for (auto* f : {&a, &b, &c, &d}) EXPECT_EQ(f->get().rfind("{", 0), 0u);

  core::Profile stored = core::load_profile(h.store()).value();
  EXPECT_EQ(stored.default_account, "prvy@example.test");
  std::set<std::string> ids;
  // Collected in a set, as the order in which s3 and s4 were added depends on the threads.
  for (const auto& e : stored.snoozes) ids.insert(e.message_id);
  EXPECT_EQ(ids, (std::set<std::string>{"s2@example.test", "s3@example.test", "s4@example.test"}));
}

}  // namespace
