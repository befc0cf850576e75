// The store's commands through the dispatcher (in-process, after the headless set-up) and
// through the pelinar_invoke tool, both against a data directory in $XDG_DATA_HOME.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "store_test_util.hpp"
#include "tool_runner.hpp"

using namespace pelinar;
using app::Answer;

namespace {

// Seeds a temporary store with a known set of messages and contacts, then sends commands by name
// with JSON arguments through the dispatcher and compares the answers. The fixture's call() turns
// the callback answer into a return value, and rows() shortens it to a row count or the error
// text, so one table can check defaults, limits and argument errors. The expected counts follow
// from the seeding in SetUp, so a change there changes the tables too. The tests after the
// fixture's own build what they need themselves: a dispatcher without state, a data directory with
// open permissions, and the separate tool process.
class StoreCommands : public ::testing::Test {
 protected:
  // XDG_DATA_HOME has to be set before setup_headless runs, because the store is opened under it;
  // otherwise the test would work on the user's own data directory.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::register_commands(dispatcher);
    auto ready = app::setup_headless(managed);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    core::Store& store = *managed.get<app::AppState>()->db;

    // 250 INBOX rows of two accounts, 3 flagged rows elsewhere, 10 contacts with addresses.
    for (const char* account : {"a", "b"}) {
      std::vector<core::MessageRow> rows;
      // Each UID gets its own second, so a higher UID is also the newer row: 125 becomes 00:02:05,
      // from 125 / 60 = 2 and 125 % 60 = 5.
      for (std::uint32_t u = 1; u <= 125; ++u)
        rows.push_back(test::message(u, fmt::format("2025-01-01T00:{:02}:{:02}+00:00", u / 60, u % 60)));
      ASSERT_TRUE(core::messages_upsert(store, account, "INBOX", rows).has_value());
    }
    // These are the only flagged rows, which is why a flaggedOnly query with limit 5 still answers
    // 3.
    std::vector<core::MessageRow> flagged;
    for (std::uint32_t u = 1; u <= 3; ++u) {
      flagged.push_back(test::message(u));
      flagged.back().flagged = true;
    }
    ASSERT_TRUE(core::messages_upsert(store, "a", "Archív", flagged).has_value());
    std::vector<core::ContactInput> contacts;
    // Ten contacts are more than the default limit of search_contacts, so an omitted limit shows
    // as 8 and a larger one as 10.
    for (int i = 0; i < 10; ++i)
      contacts.push_back({std::to_string(i), fmt::format("Kontakt {}", i), fmt::format("k{}@example.test", i)});
    ASSERT_TRUE(core::contacts_replace_source(store, "zorvelo", contacts).has_value());
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Makes the asynchronous dispatcher synchronous: the callback fulfils a promise and the caller
  // blocks on its future. The callback refers to the local promise, so call() must not return
  // before the answer has come.
  Answer call(const std::string& name, const char* args_json) {
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args_json), [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    // A false result means that no handler took the call and no answer will follow, so this path
    // returns without touching the future, which would block for good.
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }
  // "ok:<count of rows>" for an array answer, else the error text.
  std::string rows(const std::string& name, const char* args_json) {
    // An error comes back without the "ok:" prefix, so a table entry can never confuse a failure
    // with a count.
    Answer a = call(name, args_json);
    if (!a) return a.error();
    auto v = core::json::parse(*a);
    return "ok:" + std::to_string(v->size());
  }

  // Order matters here: members are destroyed in reverse, so the dispatcher goes before the pool
  // and the state it was built from, and the directory is removed after the state that owns the
  // open store.
  test::TempDir dir;
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
};

struct Case {
  const char* command;
  const char* args;
  std::string answer;
};

}  // namespace

TEST_F(StoreCommands, ArgumentsAndDefaults) {
  // A missing limit and an explicit null both select the default, which is 200 for cached_all, 100
  // for cached_headers and 8 for search_contacts. Zero is a real limit and gives no rows. The 250
  // INBOX rows make the 200 and 100 visible as cuts.
  for (const auto& c : {
           Case{"cached_all", R"({"limit":50})",
                "invalid args `flaggedOnly` for command `cached_all`: command cached_all missing required key flaggedOnly"},
           Case{"cached_all", R"({"limit":0,"flaggedOnly":false})", "ok:0"},
           Case{"cached_all", R"({"flaggedOnly":false})", "ok:200"},
           Case{"cached_all", R"({"limit":null,"flaggedOnly":false})", "ok:200"},
           Case{"cached_all", R"({"limit":250,"flaggedOnly":false})", "ok:250"},
           Case{"cached_all", R"({"limit":5,"flaggedOnly":true})", "ok:3"},
           Case{"cached_all", R"({"limit":-1,"flaggedOnly":false})",
                "invalid args `limit` for command `cached_all`: invalid value: integer `-1`, expected u32"},
           Case{"cached_all", R"({"limit":"5","flaggedOnly":false})",
                "invalid args `limit` for command `cached_all`: invalid type: string \"5\", expected u32"},
           // limit is read first, so its error wins over the missing flag
           Case{"cached_all", R"({"limit":1.0})",
                "invalid args `limit` for command `cached_all`: invalid type: floating point `1.0`, expected u32"},
           Case{"cached_all", R"({"flaggedOnly":"true"})",
                "invalid args `flaggedOnly` for command `cached_all`: invalid type: string \"true\", expected a boolean"},
           Case{"cached_all", "[]",
                "invalid args `flaggedOnly` for command `cached_all`: command cached_all missing required key flaggedOnly"},
           Case{"cached_headers", R"({"accountId":"a","folder":"INBOX"})", "ok:100"},
           Case{"cached_headers", R"({"accountId":"a","folder":"INBOX","limit":7})", "ok:7"},
           Case{"cached_headers", R"({"accountId":"a","folder":"Archív","limit":null})", "ok:3"},
           Case{"cached_headers", R"({"accountId":"x","folder":"INBOX"})", "ok:0"},
           Case{"cached_headers", R"({"folder":"INBOX"})",
                "invalid args `accountId` for command `cached_headers`: command cached_headers missing required key accountId"},
           Case{"cached_headers", R"({"accountId":"a"})",
                "invalid args `folder` for command `cached_headers`: command cached_headers missing required key folder"},
           Case{"search_contacts", R"({"q":" "})", "ok:8"},
           Case{"search_contacts", R"({"q":"kontakt","limit":null})", "ok:8"},
           Case{"search_contacts", R"({"q":"","limit":20})", "ok:10"},
           Case{"search_contacts", R"({"q":"","limit":0})", "ok:0"},
           Case{"search_contacts", R"({"q":"K3@"})", "ok:1"},
           Case{"search_contacts", R"({"q":"","vsetky":true,"limit":100})", "ok:10"},
           Case{"search_contacts", "{}",
                "invalid args `q` for command `search_contacts`: command search_contacts missing required key q"},
           Case{"search_contacts", R"({"q":"x","vsetky":1})",
                "invalid args `vsetky` for command `search_contacts`: invalid type: integer `1`, expected a boolean"},
       }) {
    EXPECT_EQ(rows(c.command, c.args), c.answer) << c.command << " " << c.args;
  }
}

TEST_F(StoreCommands, AnswersAreMessageRowsNewestFirst) {
  // With limit 1 the newest row of account b must come back, which is UID 125 by the seeded dates.
  // The whole JSON text is compared, so key order and the empty fields count too.
  Answer a = call("cached_headers", R"({"accountId":"b","folder":"INBOX","limit":1})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a,
            R"([{"account_id":"b","folder":"INBOX","uid":125,"subject":"Predmet","from_name":"Odosielateľ",)"
            R"("from_email":"odosielatel@example.test","date":"2025-01-01T00:02:05+00:00","seen":false,"flagged":false,)"
            R"("snippet":"","size":1125,"has_attachments":false,"message_id":"","thread_id":""}])");
  // No contact name contains "k3" ("Kontakt 3" has a space), so this hit comes from the address.
  Answer c = call("search_contacts", R"({"q":"k3"})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, R"([{"id":"3","source":"zorvelo","name":"Kontakt 3","email":"k3@example.test","phone":"",)"
                R"("company":"","position":"","companies":[]}])");
}

TEST_F(StoreCommands, StoreFailureIsAnsweredAsText) {
  // Dropping the table on the store's own connection makes the next query fail inside SQLite,
  // whose message must reach the caller with the store's prefix.
  managed.get<app::AppState>()->db->with([](core::sql::Connection& c) { return c.execute_batch("DROP TABLE messages"); });
  EXPECT_EQ(rows("cached_all", R"({"flaggedOnly":true})"), "databáza: no such table: messages");
}

TEST(StoreCommandsWithoutState, AnswerTheUnmanagedStateText) {
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
  app::register_commands(dispatcher);
  std::promise<Answer> p;
  auto f = p.get_future();
  // The arguments lack the required q as well, yet the expected error is about the state, so the
  // state is resolved before the arguments are read.
  ASSERT_TRUE(dispatcher.invoke_handler(
      {"search_contacts", *core::json::parse("{}"), [&p](Answer a) { p.set_value(std::move(a)); }, nullptr}));
  EXPECT_EQ(f.get().error(),
            "state not managed for field `state` on command `search_contacts`. You must call `.manage()` before using "
            "this command");
}

// The headless start (the tool's and the window's back end) narrows a data directory that an
// earlier run left open to everyone.
TEST(StoreCommandsStart, HeadlessStartNarrowsAnOpenDataDirectory) {
  test::TempDir dir;
  auto data = dir.path() / "sk.pelinar.app";
  std::filesystem::create_directories(data);
  // The mode is set separately because the umask would take bits away from the mode given at
  // creation.
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  app::ManagedState managed;
  // The result is kept and asserted only after the variable is unset: a failing ASSERT leaves the
  // test at once and would leak the setting into later tests.
  auto ready = app::setup_headless(managed);
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(ready.has_value()) << ready.error();
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits, so exactly 0700 must remain.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The headless tool, as scripts and other tests use it.
TEST(StoreCommandsInvoke, ThroughPelinarInvoke) {
  ASSERT_TRUE(std::filesystem::exists(test::test_tool("pelinar_invoke")));
  test::TempDir dir;
  {
    // The inner scope closes this store before the tool's process opens the same file.
    auto store = core::store_open(dir.path() / "sk.pelinar.app" / "pelinar.sqlite");
    ASSERT_TRUE(store.has_value());
    std::vector<core::ContactInput> contacts;
    for (int i = 0; i < 10; ++i) contacts.push_back({std::to_string(i), "K", fmt::format("k{}@example.test", i)});
    ASSERT_TRUE(core::contacts_replace_source(**store, "google", contacts).has_value());
  }
  // Each input line is a command name followed by its JSON arguments, and each gives one output
  // line in the same order, holding either "ok" or "err". The failing first line must not stop the
  // other two.
  auto ran = test::run_pelinar_invoke(dir.path(),
                                      "cached_all {\"limit\":50}\n"
                                      "cached_all {\"limit\":0,\"flaggedOnly\":false}\n"
                                      "search_contacts {\"q\":\" \"}\n");
  ASSERT_EQ(ran.lines.size(), 3u);
  EXPECT_EQ(ran.lines[0],
            "{\"err\":\"invalid args `flaggedOnly` for command `cached_all`: command cached_all missing required key "
            "flaggedOnly\"}");
  EXPECT_EQ(ran.lines[1], "{\"ok\":[]}");
  auto third = core::json::parse(ran.lines[2]);
  ASSERT_TRUE(third.has_value()) << ran.lines[2];
  EXPECT_EQ((*third)["ok"].size(), 8u) << ran.lines[2];
  EXPECT_EQ(ran.status, 1);  // one answer was an error
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sk.pelinar.app" / "pelinar.sqlite"));
}
