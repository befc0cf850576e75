// The companion's calendar, work items and bell through the dispatcher, against the companion
// stand-in behind post-quantum TLS (it checks every query's bytes and records the requests).
// Every test has a tenant of its own.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "pelinar/core/store.hpp"
#include "pelinar/core/zorvelo_calendar.hpp"
#include "zorvelo_paired.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

class ZorveloCalendar : public test::PairedZorvelo {
 protected:
  std::string text(const std::string& name, const std::string& args = "{}") { return h.text(name, args); }
  // Reads the whole profile, overwrites just the given keys under "zorvelo" and saves the whole
  // document, so settings set earlier in a test survive. A failed assertion leaves this helper but
  // not the calling test.
  void set_zorvelo(const Value& changes) {
    Value doc = *core::json::parse(text("get_profile"));
    for (auto it = changes.begin(); it != changes.end(); ++it) doc["zorvelo"][it.key()] = *it;
    ASSERT_TRUE(h.call("set_profile", Value{{"profile", doc}}.dump()));
  }
  // The "?" is added even for an empty query. The check for an empty list is needed because back()
  // on an empty vector is undefined.
  std::string last_target() {
    auto all = s->requests();
    return all.empty() ? "<none>" : all.back().path + "?" + all.back().query;
  }
  // Reads the stored text directly, without the number parsing of notification_mark, so the tests
  // see what was really written. The key here must name the same row as the constant used in
  // set_mark.
  std::string mark() { return h.scalar("SELECT value FROM device_settings WHERE key = 'zorvelo_notif_since'"); }
  void set_mark(const std::string& value) {
    ASSERT_TRUE(core::device_setting_set(h.store(), core::kNotificationMarkKey, value));
  }
};

TEST_F(ZorveloCalendar, CalendarRequestAndRecords) {
  EXPECT_EQ(text("zorvelo_kalendar", R"({"od":"2026-01-05","do":"2026-03-06"})"), R"({"od":"","do":"","udalosti":[],"ulohy":[]})");
  EXPECT_EQ(last_target(), "/api/pelinar/kalendar?od=2026-01-05&do=2026-03-06");
  set_zorvelo({{"firmy", {3, 12}}});
  // The dates are not checked on this side: any text is sent, percent-encoded as UTF-8, so "č"
  // becomes %C4%8D. The comma between the company numbers stays as it is.
  text("zorvelo_kalendar", R"({"od":"včera","do":"x"})");
  EXPECT_EQ(last_target(), "/api/pelinar/kalendar?od=v%C4%8Dera&do=x&ws=3,12");

  // A record may come as an object or as an array in field order. An event array needs all 12
  // elements, while the task array here stops after the fifth, stav, and the rest take defaults.
  // Unknown keys such as navyse and x are dropped.
  s->put({{"kalendar", Value::parse(R"({"od":"2026-01-01","do":"2026-02-01","navyse":1,"udalosti":[
      {"id":"e1","zdroj":"Zorvelo","nazov":"Porada","datum":"2026-01-05","cely_den":false,"cas":"10:00","x":[1]},
      ["e2","Z","Dovolenka","2026-01-10","2026-01-12",null,null,true,"#f00",null,"Tatry","https://z/e2"]],
      "ulohy":[{"id":"u1","nazov":"Faktúry"},["u2","Z","Zmluva",null,"nova"]]})")}});
  // Both forms end in the same full record: absent optional fields become null, but farba, stav,
  // priorita and a task's zdroj become empty strings.
  EXPECT_EQ(text("zorvelo_kalendar", R"({"od":"a","do":"b"})"),
            R"({"od":"2026-01-01","do":"2026-02-01","udalosti":[)"
            R"({"id":"e1","zdroj":"Zorvelo","nazov":"Porada","datum":"2026-01-05","datum_do":null,"cas":"10:00","cas_do":null,)"
            R"("cely_den":false,"farba":"","poznamka":null,"miesto":null,"odkaz":null},)"
            R"({"id":"e2","zdroj":"Z","nazov":"Dovolenka","datum":"2026-01-10","datum_do":"2026-01-12","cas":null,"cas_do":null,)"
            R"("cely_den":true,"farba":"#f00","poznamka":null,"miesto":"Tatry","odkaz":"https://z/e2"}],"ulohy":[)"
            R"({"id":"u1","zdroj":"","nazov":"Faktúry","termin":null,"stav":"","priorita":"","projekt":null,"odkaz":null,"poznamka":null},)"
            R"({"id":"u2","zdroj":"Z","nazov":"Zmluva","termin":null,"stav":"nova","priorita":"","projekt":null,"odkaz":null,"poznamka":null}]})");

  const std::string frame = "ERR: odpoveď Zorvela: Failed to read JSON: ";
  // Columns count bytes of the body up to where reading failed. In tasks_null the text before the
  // value is 41 long and null takes four more, giving 45; a missing field is reported at the
  // closing brace of its object, as with column 77 in no_all_day.
  struct Case {
    const char* name;
    std::string body, text;
  } cases[] = {
      {"tasks_null", R"({"od":"a","do":"b","udalosti":[],"ulohy":null})", "invalid type: null, expected a sequence at line 1 column 45"},
      {"colour_null", R"({"od":"a","do":"b","udalosti":[{"id":"1","zdroj":"z","nazov":"n","datum":"d","cely_den":true,"farba":null}]})",
       "invalid type: null, expected a string at line 1 column 105"},
      {"no_all_day", R"({"od":"a","do":"b","udalosti":[{"id":"1","zdroj":"z","nazov":"n","datum":"d"}]})",
       "missing field `cely_den` at line 1 column 77"},
      {"numeric_id", R"({"od":"a","do":"b","udalosti":[{"id":1,"zdroj":"z","nazov":"n","datum":"d","cely_den":true}]})",
       "invalid type: integer `1`, expected a string at line 1 column 38"},
      {"event_array_short", R"({"od":"a","do":"b","udalosti":[["1","z","n","d",null,null,null,true,"",null,null]]})",
       "invalid length 11, expected struct ZorveloUdalost with 12 elements at line 1 column 81"},
      {"task_array_two", R"({"od":"a","do":"b","udalosti":[],"ulohy":[["1","z"]]})",
       "invalid length 2, expected struct ZorveloUloha with 9 elements at line 1 column 51"},
      {"answer_array_two", R"(["a","b"])", "invalid length 2, expected struct ZorveloKalendar with 4 elements at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw body goes out exactly as written, which the column numbers depend on, and status 200
    // makes the parser the only thing that can fail.
    s->knob("kalendar", {{"status", 200}, {"body", c.body}});
    EXPECT_EQ(text("zorvelo_kalendar", R"({"od":"a","do":"b"})"), frame + c.text);
  }
  // With an error status the body is not read as a calendar: its statusMessage becomes the error
  // text.
  s->knob("kalendar", {{"status", 401}, {"body", R"({"statusMessage":"Neplatný token"})"}});
  EXPECT_EQ(text("zorvelo_kalendar", R"({"od":"a","do":"b"})"), "ERR: Zorvelo 401: Neplatný token");
}

TEST_F(ZorveloCalendar, WorkItem) {
  // The partner is sent only when it is positive: null, 0 and -3 are left out, 1 and 17 are kept.
  // The id has no such limit, so -5 goes out unchanged. An unencoded & in typ would start another
  // query parameter.
  struct Case {
    const char* name;
    std::string args, target;
  } cases[] = {
      {"no_partner", R"({"typ":"task","id":5})", "/api/pelinar/polozka?typ=task&id=5"},
      {"partner_null", R"({"typ":"ticket","id":5,"partner":null})", "/api/pelinar/polozka?typ=ticket&id=5"},
      {"partner_zero", R"({"typ":"task","id":5,"partner":0})", "/api/pelinar/polozka?typ=task&id=5"},
      {"partner_negative", R"({"typ":"task","id":5,"partner":-3})", "/api/pelinar/polozka?typ=task&id=5"},
      {"partner_one", R"({"typ":"task","id":-5,"partner":1})", "/api/pelinar/polozka?typ=task&id=-5&partner=1"},
      {"type_encoded", R"({"typ":"a b&c","id":5,"partner":17})", "/api/pelinar/polozka?typ=a%20b%26c&id=5&partner=17"},
  };
  set_zorvelo({{"firmy", {3}}});  // never filtered by company
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text("zorvelo_polozka", c.args), R"({"typ":"task","id":1,"nazov":"Úloha","popis":null,"stav":null,"priorita":null,)"
                                               R"("termin":null,"riesitel":null,"projekt":null,"firma":null,"osoba":null,"email":null,)"
                                               R"("vytvorene":null,"zmenene":null,"odkaz":"","spravy":[],"suvisiace":[]})");
    EXPECT_EQ(last_target(), c.target);
  }
  s->put({{"polozka", Value::parse(R"({"typ":"ticket","id":9,"nazov":"T","odkaz":"https://z/t/9",
      "spravy":[{"text":"Ahoj","kto":"Eva"},{"text":"interné","interna":true,"cas":"2026-01-01 10:00"}],
      "suvisiace":[{"typ":"task","id":3,"nazov":"Oprava","stav":"done"}]})")}});
  Value item = *core::json::parse(text("zorvelo_polozka", R"({"typ":"ticket","id":9})"));
  // Message fields left out by the companion are filled in: kto and cas with null, interna with
  // false.
  EXPECT_EQ(item["spravy"], Value::parse(R"([{"text":"Ahoj","kto":"Eva","cas":null,"interna":false},
      {"text":"interné","kto":null,"cas":"2026-01-01 10:00","interna":true}])"));
  EXPECT_EQ(item["suvisiace"][0]["stav"], "done");
  s->put({{"polozka", Value::parse(R"({"typ":"task","id":1,"nazov":"n","odkaz":null})")}});
  EXPECT_EQ(text("zorvelo_polozka", R"({"typ":"task","id":1})"),
            "ERR: odpoveď Zorvela: Failed to read JSON: invalid type: null, expected a string at line 1 column 37");

  // Without a companion address nothing is asked.
  auto before = s->requests().size();
  set_zorvelo({{"url", ""}});
  EXPECT_EQ(text("zorvelo_polozka", R"({"typ":"task","id":1})"), "ERR: Zorvelo nie je nastavené");
  EXPECT_EQ(s->requests().size(), before);
}

TEST_F(ZorveloCalendar, NotificationMark) {
  // Installs one bell, fetches it and returns the nova flags in answer order. Each call may move
  // the stored mark, so the order of the calls below matters.
  auto bell = [&](std::int64_t max_id, std::vector<std::int64_t> ids) {
    Value list = Value::array();
    // The companion claims that every item is new; a false in the result therefore shows that the
    // flag is worked out locally from the mark.
    for (auto id : ids) list.push_back({{"id", id}, {"nazov", "n"}, {"nova", true}});
    s->put({{"notifikacie", {{"max_id", max_id}, {"notifikacie", list}}}});
    Value answer = *core::json::parse(text("zorvelo_notifikacie"));
    std::vector<bool> nove;
    for (const auto& n : answer) nove.push_back(n["nova"].get<bool>());
    return nove;
  };
  // First fetch: nothing is new, the mark becomes max_id.
  EXPECT_EQ(bell(42, {1, 2, 3}), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(mark(), "42");
  // An item is new when its id is above the mark from before this fetch: with 42 stored, 40 is old
  // while 43 and 45 are new. Only then does the mark move to 45.
  EXPECT_EQ(bell(45, {40, 43, 45}), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(mark(), "45");
  EXPECT_EQ(bell(45, {40, 43, 45}), (std::vector<bool>{false, false, false}));
  // A lower max_id (a reset, another server) never lowers the mark.
  EXPECT_EQ(bell(10, {9, 10}), (std::vector<bool>{false, false}));
  EXPECT_EQ(mark(), "45");
  EXPECT_EQ(bell(47, {46, 47}), (std::vector<bool>{true, true}));
  // The mark is never sent; the comparison happens on this side.
  for (const auto& r : s->requests_to("/api/pelinar/notifikacie")) EXPECT_EQ(r.query, "since=0");

  // One optional sign and then digits only, over the whole text; anything else reads as 0. A
  // number one above INT64_MAX also gives 0 instead of being clamped.
  struct Mark {
    const char* stored;
    std::int64_t read;
  } marks[] = {{"+7", 7}, {"-7", -7}, {"", 0}, {" 7", 0}, {"7a", 0}, {"+", 0}, {"-", 0}, {"+-7", 0},
               {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0}};
  for (const auto& m : marks) EXPECT_EQ(core::notification_mark(m.stored), m.read) << m.stored;
  set_mark("junk");
  // An unreadable mark counts as a first fetch: 49 and 50 are above 0, yet neither is flagged, and
  // the mark is set to 50.
  EXPECT_EQ(bell(50, {49, 50}), (std::vector<bool>{false, false}));
  EXPECT_EQ(mark(), "50");

  s->put({{"notifikacie", Value::parse(R"({"max_id":50,"notifikacie":[{"id":1,"nazov":"n","odkaz":"https://z/?task=3"}]})")}});
  EXPECT_EQ(text("zorvelo_notifikacie"), R"([{"id":1,"nova":false,"zdroj":null,"cudzi":false,"partner_id":null,"typ":null,)"
                                         R"("nazov":"n","text":null,"odkaz":"https://z/?task=3","ikona":null,"cas":null}])");
  s->put({{"notifikacie", Value::parse(R"({"max_id":50,"notifikacie":[{"id":1}]})")}});
  EXPECT_EQ(text("zorvelo_notifikacie"), "ERR: odpoveď Zorvela: Failed to read JSON: missing field `nazov` at line 1 column 40");

  // No companion address: an empty list, nothing asked, the mark kept.
  auto before = s->requests().size();
  set_zorvelo({{"url", ""}});
  // Unlike zorvelo_polozka, which answers an error without an address, the bell answers an empty
  // list.
  EXPECT_EQ(text("zorvelo_notifikacie"), "[]");
  EXPECT_EQ(s->requests().size(), before);
  EXPECT_EQ(mark(), "50");
}

TEST_F(ZorveloCalendar, OverlappingFetchesFlagOnceAndNeverLowerTheMark) {
  // A stored mark keeps these fetches off the first-fetch path, where nothing is flagged. Every
  // bell below contains 101, so the first fetch to finish its update has something to flag.
  set_mark("100");
  // The server's bell grows while twenty fetches run at once.
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 20; ++i) {
    Value list = Value::array();
    // Round i offers ids 101 to 101 + i, so i = 2 gives 101, 102 and 103 with max_id 103. A fetch
    // started earlier may already receive a later, longer bell.
    for (int id = 101; id <= 101 + i; ++id) list.push_back({{"id", id}, {"nazov", "n"}});
    s->put({{"notifikacie", {{"max_id", 101 + i}, {"notifikacie", list}}}});
    calls.push_back(std::async(std::launch::async, [&] { return text("zorvelo_notifikacie"); }));
  }
  // A multiset keeps duplicates, so an id flagged by two fetches is counted twice; a plain set
  // would hide that.
  std::multiset<std::int64_t> flagged;
  for (auto& c : calls) {
    // get() waits for the call, so all twenty have ended before the mark is read. An "ERR:" answer
    // is not JSON and stops the test here.
    auto answer = core::json::parse(c.get());
    ASSERT_TRUE(answer) << "not JSON";
    for (const auto& n : *answer)
      if (n["nova"].get<bool>()) flagged.insert(n["id"].get<std::int64_t>());
  }
  for (auto id : flagged) EXPECT_EQ(flagged.count(id), 1u) << id << " flagged twice";
  // The mark may be above the largest flagged id but not below it, or that item would be flagged
  // again by the next fetch.
  EXPECT_GE(std::stoll(mark()), *std::max_element(flagged.begin(), flagged.end()));
}

}  // namespace
