// The settings document in table `profile`: loading and saving, the body-cache retention read at
// start-up, get_profile / set_profile through the dispatcher and pelinar_invoke, and concurrent
// changes of the document.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/profile.hpp"
#include "store_test_util.hpp"
#include "tool_runner.hpp"

using namespace pelinar;
using app::Answer;

namespace {

// Accepts a UTC stamp with no fraction or with exactly 3, 6 or 9 fractional digits. The offset
// must be written +00:00, so a trailing Z does not match.
const std::regex kStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

// Fixture that puts one store behind both the command dispatcher and the direct core calls, so a
// test can change the document one way and check it the other.
class ProfileStore : public test::StoreTest {
 protected:
  // The base SetUp comes first because the state is built from its `store`. The state is handed to
  // `managed` before a command can be dispatched.
  void SetUp() override {
    test::StoreTest::SetUp();
    state = std::make_shared<app::AppState>(app::AppState{store, {}});
    managed.manage(state);
    app::register_commands(dispatcher);
  }

  // Turns the callback style of the dispatcher into a blocking call. The callback may hold `p` by
  // reference because f.get() keeps this frame alive until the answer arrives. When the dispatcher
  // does not take the command, the early return avoids waiting on a promise that nobody would
  // fulfil.
  Answer call(const std::string& name, const std::string& args_json) {
    std::promise<Answer> p;
    auto f = p.get_future();
    auto args = core::json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    app::Call c{name, *args, [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }
  // Reads the raw column text past load_profile, so tests can compare exactly what was written.
  std::string stored() { return scalar("SELECT json FROM profile WHERE id = 1"); }
  std::string rows() { return scalar("SELECT COUNT(*) FROM profile"); }

  std::shared_ptr<app::AppState> state;
  app::ManagedState managed;
  app::BlockingPool pool;
  // Declared after `managed` and `pool` because it is built from both. Members are destroyed in
  // reverse order, so it also goes before them.
  app::Dispatcher dispatcher{managed, pool};
};

TEST_F(ProfileStore, NoRowGivesTheStandInDocumentAndWritesNothing) {
  auto p = core::load_profile(*store);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, core::default_profile());
  // Spelled out in literals, since a comparison with default_profile() alone would still pass if
  // the defaults themselves changed.
  EXPECT_EQ(p->appearance, (core::Appearance{"system", "comfortable", 14, "fresh", true, "", ""}));
  Answer a = call("get_profile", "{}");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, core::profile_to_json(core::default_profile()));
  EXPECT_EQ(rows(), "0");
}

// The texts go in by plain SQL, so malformed documents can be stored too. Error columns count from
// 1: in {"version":1,"version":1} the second key ends at column 22, and in the trailing-characters
// case the x sits at column 16. The readable cases cover trailing whitespace, the positional array
// form with later fields left out, the largest u32 and an unknown nested key.
TEST_F(ProfileStore, StoredTextsAreReadByTheDocumentRules) {
  struct Case {
    const char* text;
    const char* error;  // empty: read
  } cases[] = {
      {"{}", "JSON: missing field `version` at line 1 column 2"},
      {R"({"version":1,"version":1})", "JSON: duplicate field `version` at line 1 column 22"},
      {"[]", "JSON: invalid length 0, expected struct Profile with 17 elements at line 1 column 2"},
      {R"({"version":1}  x)", "JSON: trailing characters at line 1 column 16"},
      {"{\"version\":1}\n\t \n", ""},
      {"[1]", ""},
      {R"({"version":4294967295,"extra":{"deep":[1,2,{"x":null}]}})", ""},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, so the row inserted with id 1 is the only one there is
    // to read.
    exec("DELETE FROM profile");
    auto r = store->with([&](core::sql::Connection& conn) {
      return conn.execute("INSERT INTO profile (id, json) VALUES (1, ?1)", c.text);
    });
    ASSERT_TRUE(r.has_value());
    auto p = core::load_profile(*store);
    if (*c.error) {
      ASSERT_FALSE(p.has_value()) << c.text;
      EXPECT_EQ(p.error().kind(), core::CoreError::Kind::Other);
      EXPECT_EQ(p.error().display(), c.error);
      // The command passes the load error on word for word, with no prefix of its own.
      Answer a = call("get_profile", "{}");
      EXPECT_EQ(a.error(), c.error);
    } else {
      // The streamed message is evaluated only when the expectation fails, so p.error() is not
      // touched on a successful load.
      EXPECT_TRUE(p.has_value()) << c.text << ": " << p.error().display();
    }
    EXPECT_EQ(stored(), c.text);  // reading never rewrites the row
  }
}

TEST_F(ProfileStore, SaveStampsACopyAndUnstampedKeepsTheStamp) {
  core::Profile p = core::default_profile();
  p.default_account = "acc";
  p.updated_at = "2020-01-01T00:00:00+00:00";
  // Taken before the save, as a lower bound for the stamp the save will write.
  auto before = core::rfc3339_utc(std::chrono::system_clock::now());
  ASSERT_TRUE(core::save_profile(*store, p).has_value());
  EXPECT_EQ(p.updated_at, "2020-01-01T00:00:00+00:00");  // the caller's document is unchanged
  auto loaded = core::load_profile(*store);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(std::regex_match(loaded->updated_at, kStamp)) << loaded->updated_at;
  // The first 19 characters run to the seconds, as in 2020-01-01T00:00:00. They have a fixed
  // width, so text order is time order, and the fraction of varying length stays out of the
  // comparison.
  EXPECT_GE(loaded->updated_at.substr(0, 19), before.substr(0, 19));
  core::Profile expected = p;
  // The stamp cannot be predicted, so it is copied from the loaded document; every other field has
  // to match what was saved.
  expected.updated_at = loaded->updated_at;
  EXPECT_EQ(*loaded, expected);
  EXPECT_EQ(stored(), core::profile_to_json(expected));

  for (const char* stamp : {"2020-01-01T00:00:00+00:00", ""}) {
    p.updated_at = stamp;
    ASSERT_TRUE(core::save_profile_unstamped(*store, p).has_value());
    EXPECT_EQ(core::load_profile(*store)->updated_at, stamp);
  }
  // One stamped and two unstamped saves have all written to the same row.
  EXPECT_EQ(rows(), "1");
}

TEST_F(ProfileStore, DatabaseFailuresAreDbErrors) {
  // Without the table both the read and the write fail in SQLite, whose own message follows the
  // prefix of the database error.
  exec("DROP TABLE profile");
  auto p = core::load_profile(*store);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().display(), "databáza: no such table: profile");
  auto s = core::save_profile(*store, core::default_profile());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().display(), "databáza: no such table: profile");
  // The argument itself is valid here, so the answer is the plain database error and not an
  // "invalid args" text.
  EXPECT_EQ(call("set_profile", R"({"profile":{"version":1}})").error(), "databáza: no such table: profile");
}

// ------------------------------------------------------------------ the retention at start-up
TEST_F(ProfileStore, StartUpTrimsBodiesOlderThanTheRetention) {
  using namespace std::chrono;
  // 31 and 29 days lie one day on either side of the 30-day retention set further down.
  auto old_date = core::rfc3339_utc(system_clock::now() - days(31));
  auto new_date = core::rfc3339_utc(system_clock::now() - days(29));
  ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX",
                                    {test::message(1, old_date), test::message(2, new_date), test::message(3, "")})
                  .has_value());
  for (std::uint32_t uid : {1u, 2u, 3u}) ASSERT_TRUE(core::body_put(*store, "a", "INBOX", uid, "<p>x</p>", "x", "").has_value());
  // a body whose message row is gone is not the retention's business
  exec("INSERT INTO bodies (account_id, folder, uid, html, text, att_names) VALUES ('a', 'INBOX', 9, 'x', 'x', '')");
  // The database file behind the fixture's store; running store_setup on it again replays a
  // start-up over the data prepared above.
  auto path = dir.path() / "data" / "pelinar.sqlite";

  // retention 0 and an unreadable document both keep every body
  core::Profile p = core::default_profile();
  ASSERT_TRUE(core::save_profile(*store, p).has_value());
  ASSERT_TRUE(core::store_setup(path, app::body_retention_days).has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM bodies"), "4");
  // Well-formed JSON that the document rules refuse because of the repeated key. It is written by
  // SQL, as save_profile only writes from a Profile value.
  exec("UPDATE profile SET json = '{\"version\":1,\"sync\":{\"cache_dni\":30,\"cache_dni\":30}}'");
  EXPECT_FALSE(app::body_retention_days(*store).has_value());
  // A failing retention callback does not fail the start-up; the setup succeeds and trims nothing.
  ASSERT_TRUE(core::store_setup(path, app::body_retention_days).has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM bodies"), "4");

  p.sync.cache_dni = 30;
  ASSERT_TRUE(core::save_profile(*store, p).has_value());
  EXPECT_EQ(app::body_retention_days(*store).value(), 30u);
  ASSERT_TRUE(core::store_setup(path, app::body_retention_days).has_value());
  // Body 1 is past the limit and goes, as does body 3, whose message has no date. Body 2 is 29
  // days old and stays, and 9 has no message to take a date from. The inner ORDER BY feeds the
  // uids to group_concat in order.
  EXPECT_EQ(scalar("SELECT group_concat(uid) FROM (SELECT uid FROM bodies ORDER BY uid)"), "2,9");
  // Trimming removes bodies only; the messages they belonged to stay listed.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), "3");
}

// ------------------------------------------------------------------ the commands
TEST_F(ProfileStore, SetProfileAnswersTheStoredDocument) {
  Answer a = call("set_profile", R"({"profile":{"version":3,"extra":[1],"updated_at":"1999-01-01T00:00:00+00:00",
                                               "appearance":{"theme":"dark"}}})");
  ASSERT_TRUE(a.has_value()) << a.error();
  auto answered = core::profile_from_json(*a);
  ASSERT_TRUE(answered.has_value());
  // Keys missing from the argument take the member defaults, also inside `appearance`, where only
  // the theme was given. The 1999 stamp that was sent is replaced.
  core::Profile expected;
  expected.version = 3;
  expected.appearance = core::Appearance{.theme = "dark"};
  expected.updated_at = answered->updated_at;
  EXPECT_EQ(*answered, expected);
  EXPECT_TRUE(std::regex_match(answered->updated_at, kStamp)) << answered->updated_at;
  // The answer is the stored text itself, character for character.
  EXPECT_EQ(stored(), *a);
  EXPECT_EQ(a->find("extra"), std::string::npos);

  // get_profile's answer sent back stores the same document; only the stamp moves on
  Answer got = call("get_profile", "{}");
  ASSERT_TRUE(got.has_value());
  Answer again = call("set_profile", "{\"profile\":" + *got + "}");
  ASSERT_TRUE(again.has_value());
  auto second = core::profile_from_json(*again);
  // Levels the stamps, the one field the second save may change, so the comparison covers all the
  // others.
  second->updated_at = answered->updated_at;
  EXPECT_EQ(*second, *answered);

  // the array form
  Answer arr = call("set_profile", R"({"profile":[7]})");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  // The array form is positional with `version` first, so [7] means version 7 with everything else
  // left at its default.
  EXPECT_EQ(core::load_profile(*store)->version, 7u);
}

// Unlike the errors for stored texts, these carry no line and column. The long array holds 18
// elements, one more than the 17 fields, which is why it is refused.
TEST_F(ProfileStore, SetProfileRefusalsStoreNothing) {
  ASSERT_TRUE(call("set_profile", R"({"profile":{"version":1,"default_account":"keep"}})").has_value());
  std::string before = stored();
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"{}", "invalid args `profile` for command `set_profile`: command set_profile missing required key profile"},
      {"[]", "invalid args `profile` for command `set_profile`: command set_profile missing required key profile"},
      {R"({"profile":null})", "invalid args `profile` for command `set_profile`: invalid type: null, expected struct Profile"},
      {R"({"profile":{"default_account":"x"}})", "invalid args `profile` for command `set_profile`: missing field `version`"},
      {R"({"profile":{"version":1,"default_account":null}})",
       "invalid args `profile` for command `set_profile`: invalid type: null, expected a string"},
      {R"({"profile":[1,{},[],[],"",[],[],{},[],[],{},{},{},[],{},{},"",0]})",
       "invalid args `profile` for command `set_profile`: invalid length 18, expected fewer elements in array"},
      {R"({"profile":[]})",
       "invalid args `profile` for command `set_profile`: invalid length 0, expected struct Profile with 17 elements"},
      {R"({"profile":{"version":1.0}})",
       "invalid args `profile` for command `set_profile`: invalid type: floating point `1.0`, expected u32"},
  };
  for (const auto& c : cases) {
    Answer a = call("set_profile", c.args);
    ASSERT_FALSE(a.has_value()) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
  // The whole text is compared, stamp included, so even a rewrite of the same document with a
  // newer stamp would show.
  EXPECT_EQ(stored(), before);
  // Built by hand because call() always passes parsed JSON, while this case needs a raw byte
  // payload.
  Answer bytes = [&] {
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatcher.invoke_handler({"set_profile", std::vector<std::uint8_t>{1}, [&p](Answer a) { p.set_value(a); }, nullptr});
    return f.get();
  }();
  EXPECT_EQ(bytes.error(),
            "invalid args `profile` for command `set_profile`: command set_profile expected a value for key profile but "
            "the IPC call used a bytes payload");
}

TEST_F(ProfileStore, SetProfileKeepsTheStoredSnoozes) {
  ASSERT_TRUE(core::update_profile(*store, [](core::Profile& p) -> core::Result<void> {
                p.snoozes.push_back({"a@x", "<m1>", "INBOX", "", "", "2030-01-01T00:00:00+00:00", ""});
                return {};
              }).has_value());
  Answer a = call("set_profile", R"({"profile":{"version":1,"default_account":"d","snoozes":[]}})");
  ASSERT_TRUE(a.has_value()) << a.error();
  auto p = core::load_profile(*store);
  // The empty `snoozes` list in the argument did not clear the stored one, while `default_account`
  // from the same argument was taken over.
  ASSERT_EQ(p->snoozes.size(), 1u);
  EXPECT_EQ(p->snoozes[0].message_id, "<m1>");
  EXPECT_EQ(p->default_account, "d");
}

TEST_F(ProfileStore, SetProfileReplacesADamagedRow) {
  // The repeated `version` makes the row unreadable, yet set_profile must still get past it;
  // otherwise a damaged document could not be replaced through the command.
  exec(R"(INSERT INTO profile (id, json) VALUES (1, '{"version":1,"version":2}'))");
  EXPECT_FALSE(core::load_profile(*store).has_value());
  Answer a = call("set_profile",
                  R"({"profile":{"version":2,"snoozes":[{"account":"a","message_id":"m","until":"2030-01-01"}]}})");
  ASSERT_TRUE(a.has_value()) << a.error();
  auto p = core::load_profile(*store);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->version, 2u);
  ASSERT_EQ(p->snoozes.size(), 1u);  // nothing stored to keep, so the document's own list
}

TEST_F(ProfileStore, SetProfileRunsTheSyncRoundAndAnswersWhatItLeft) {
  int rounds = 0;
  // Stands in for a real synchronisation. It changes the document through the store, after the
  // argument has been saved and before the answer is made.
  state->services.profile_sync_round = [&](core::Store& s) {
    ++rounds;
    // a synchronisation records this device in the document
    ASSERT_TRUE(core::update_profile(s, [](core::Profile& p) -> core::Result<void> {
                  p.devices.push_back({"dev-1", "Notebook", "linux", "0.20.7", "2026-12-17T00:00:00+00:00"});
                  return {};
                }).has_value());
  };
  Answer a = call("set_profile", R"({"profile":{"version":1}})");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(rounds, 1);
  // The device was not in the argument, so finding it shows that the answer is read back after the
  // round.
  EXPECT_NE(a->find(R"("devices":[{"id":"dev-1","name":"Notebook","platform":"linux")"), std::string::npos) << *a;
  // a refused argument runs no round
  EXPECT_FALSE(call("set_profile", R"({"profile":{}})").has_value());
  EXPECT_EQ(rounds, 1);
}

// One set_profile after another while snoozes are added and removed at the same time: no change
// is lost.
TEST_F(ProfileStore, ConcurrentChangesOfDifferentKeysAllSurvive) {
  constexpr int kRounds = 40;
  std::thread snoozer([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Load, change and save have to act as one step here. If a set_profile could slip in
      // between, one of the two would overwrite the other's change.
      auto r = core::update_profile(*store, [i](core::Profile& p) -> core::Result<void> {
        p.snoozes.push_back({"a@x", "<m" + std::to_string(i) + ">", "", "", "", "2030-01-01T00:00:00+00:00", ""});
        return {};
      });
      ASSERT_TRUE(r.has_value()) << r.error().display();
    }
  });
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kRounds; ++i) {
    // Shared with the callback, because the loop moves on to the next command before this answer
    // has arrived.
    auto p = std::make_shared<std::promise<Answer>>();
    answers.push_back(p->get_future());
    // Each document carries an empty `snoozes` list, so the entries survive only if set_profile
    // takes the stored list over at the moment it writes.
    std::string args = R"({"profile":{"version":1,"account_order":["a)" + std::to_string(i) + R"("],"snoozes":[]}})";
    dispatcher.invoke_handler({"set_profile", *core::json::parse(args), [p](Answer a) { p->set_value(std::move(a)); }, nullptr});
  }
  for (auto& f : answers) ASSERT_TRUE(f.get().has_value());
  snoozer.join();
  auto p = core::load_profile(*store);
  ASSERT_TRUE(p.has_value());
  // Every round pushed a snooze with its own message id, <m0> to <m39>, so a lower count means
  // that one was lost.
  EXPECT_EQ(p->snoozes.size(), static_cast<std::size_t>(kRounds));
  ASSERT_EQ(p->account_order.size(), 1u);
  // The test does not fix which of the 40 commands writes last, so anything from a0 to a39 is
  // accepted.
  EXPECT_EQ(p->account_order[0][0], 'a');
}

// Runs the built tool on a directory of its own, without the fixture: one command per input line,
// one answer per output line. A bare command name and one followed by {} are both accepted.
TEST(ProfileInvoke, RoundTripThroughPelinarInvoke) {
  ASSERT_TRUE(std::filesystem::exists(test::test_tool("pelinar_invoke")));
  test::TempDir dir;
  auto ran = test::run_pelinar_invoke(
      dir.path(),
      "get_profile\n"
      "set_profile {\"profile\":{\"version\":2,\"default_account\":\"acc-1\",\"rules\":[[\"r\",\"n\",true,\"from\",\"x\",\"flag\"]]}}\n"
      "get_profile {}\n"
      "set_profile {\"profile\":{\"version\":2,\"appearance\":{\"font_size\":256}}}\n");
  EXPECT_EQ(ran.status, 1);  // the last answer is an error
  const auto& lines = ran.lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{\"ok\":" + core::profile_to_json(core::default_profile()) + "}");
  // Equality includes the stamp, so reading the document back does not renew it.
  EXPECT_EQ(lines[1], lines[2]);  // the answer of set_profile is what get_profile reads afterwards
  EXPECT_NE(lines[1].find(R"("default_account":"acc-1")"), std::string::npos);
  // The rule was sent as a positional array and comes back as an object with named fields.
  EXPECT_NE(lines[1].find(R"("rules":[{"id":"r","name":"n","enabled":true,"field":"from","contains":"x","action":"flag"}])"),
            std::string::npos);
  // 256 is one more than a u8 can hold, so the value is refused and not wrapped to 0.
  EXPECT_EQ(lines[3],
            R"({"err":"invalid args `profile` for command `set_profile`: invalid value: integer `256`, expected u8"})");
}

}  // namespace
