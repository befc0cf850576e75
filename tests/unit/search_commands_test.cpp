// The search commands through the dispatcher, after the headless set-up: their arguments and the
// answer's form.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <future>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "store_test_util.hpp"

using namespace pelinar;
using app::Answer;

namespace {

// Fixture that runs the real headless set-up over a temporary data directory, so a case goes
// through argument parsing, search and answer writing together.
class SearchCommands : public ::testing::Test {
 protected:
  // The data directory variable is set before set-up runs, so that paths derived from it fall
  // inside the temporary directory.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::register_commands(dispatcher);
    auto ready = app::setup_headless(managed);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    core::Store& store = *managed.get<app::AppState>()->db;
    // The older message matches none of the searched words, so a non-empty answer holds uid 1
    // alone.
    ASSERT_TRUE(core::messages_upsert(store, "a", "INBOX",
                                      {test::message(1, "2025-01-02T08:00:00+00:00", "Žltá ponuka"),
                                       test::message(2, "2025-01-01T08:00:00+00:00", "Iné")})
                    .has_value());
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Turns the callback answer into a return value by blocking on a future. The callback refers to
  // the local promise, which stays alive because get() waits. The JSON is dereferenced unchecked,
  // so it must parse.
  std::string call(const std::string& name, const char* args_json) {
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args_json), [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    if (!dispatcher.invoke_handler(std::move(c))) return "Command " + name + " not found";
    Answer a = f.get();
    return a ? "ok:" + *a : a.error();
  }

  // Members are destroyed in reverse, so the dispatcher goes before the pool and state it was
  // built from, and the directory last.
  test::TempDir dir;
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
};

}  // namespace

TEST_F(SearchCommands, LocalSearchArgumentsAndAnswer) {
  const std::string row1 =
      R"({"account_id":"a","folder":"INBOX","uid":1,"subject":"Žltá ponuka","from_name":"Odosielateľ",)"
      R"("from_email":"odosielatel@example.test","date":"2025-01-02T08:00:00+00:00","seen":false,"flagged":false,)"
      R"("snippet":"","size":1001,"has_attachments":false,"message_id":"","thread_id":""})";
  struct Case {
    const char* args;
    std::string want;
  };
  // The second case passes the filter by position: null sender, then words. In the third,
  // 2026-01-01 excludes the 2025 message, which returns with the note once the dates are dropped.
  for (const auto& c : {
           Case{R"({"filter":{"slova":["ZLTA"]}})", "ok:[[" + row1 + R"(],""])"},
           Case{R"({"filter":[null,["zlta"]]})", "ok:[[" + row1 + R"(],""])"},
           Case{R"({"filter":{"slova":["ponuka"],"od_datumu":"2026-01-01"}})", "ok:[[" + row1 + R"(],"bez obmedzenia dátumu"])"},
           Case{R"({"filter":{"slova":["qqqq"]}})", R"(ok:[[],"nič sa nenašlo v stiahnutých správach"])"},
           Case{"{}", "invalid args `filter` for command `hladaj_filtrom`: command hladaj_filtrom missing required key filter"},
           Case{R"({"filter":{"vysvetlenie":null}})",
                "invalid args `filter` for command `hladaj_filtrom`: invalid type: null, expected a string"},
           Case{R"({"filter":"zlta"})",
                R"(invalid args `filter` for command `hladaj_filtrom`: invalid type: string "zlta", expected struct AiFilter)"},
       }) {
    EXPECT_EQ(call("hladaj_filtrom", c.args), c.want) << c.args;
  }
}
