/*
 * Sends commands by name with JSON or byte arguments through the dispatcher and checks the exact
 * answer or error text. The fixture registers the app's commands over an empty managed state, and
 * its call() turns the answer callback into a return value. Registered commands serve for argument
 * errors and fixed answers; commands added inside a test show concurrency, the order of argument
 * reading and the check for state. Two tests use Args directly, without the dispatcher. One test
 * changes environment variables, which belong to the whole process, and unsets them at its end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <barrier>
#include <future>

#include "pelinar/app/commands.hpp"
#include "pelinar/core/outgoing.hpp"

using namespace pelinar;
using app::Answer;

namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { app::register_commands(dispatcher); }

  // Calls like the shell does: unhandled names get the shell's text.
  Answer call(const std::string& name, app::CallArgs args) {
    // The callback fills a local promise and get() blocks until it has, so commands that answer
    // later look synchronous to the tests. The callback has to run exactly once: without it get()
    // would wait forever, and a second set_value throws.
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, std::move(args), [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    // A false return means that no command has this name. No answer will come then, so the future
    // must not be waited for.
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }
  // args_json must be valid JSON, because the parse result is dereferenced without a check.
  Answer call(const std::string& name, const char* args_json = "{}") { return call(name, *core::json::parse(args_json)); }

  // Members are built in the order of declaration, and dispatcher is constructed from the two
  // before it. All three exist before the constructor body registers the commands, and dispatcher
  // is destroyed first.
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
};

struct ArgCase {
  const char* command;
  const char* args;
  const char* answer;  // "ok:<json>" or the error text
};

// DispatcherTest already derives from Test, so only the parameter interface is added. Each table
// row runs on a fresh dispatcher.
class DispatcherArgs : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(DispatcherArgs, Answer) {
  const auto& c = GetParam();
  Answer a = call(c.command, c.args);
  // The prefix keeps the two outcomes apart: an error text cannot pass for a successful answer
  // with the same words.
  std::string got = a ? "ok:" + *a : a.error();
  EXPECT_EQ(got, c.answer) << c.command << " " << c.args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherArgs,
    ::testing::Values(
        ArgCase{"haptika", "{}", "invalid args `druh` for command `haptika`: command haptika missing required key druh"},
        ArgCase{"haptika", "[]", "invalid args `druh` for command `haptika`: command haptika missing required key druh"},
        ArgCase{"haptika", "null", "invalid args `druh` for command `haptika`: command haptika missing required key druh"},
        ArgCase{"haptika", R"({"druh":0})", "ok:null"},
        ArgCase{"haptika", R"({"druh":1,"extra":"x"})", "ok:null"},
        ArgCase{"haptika", R"({"druh":-2147483648})", "ok:null"},
        ArgCase{"haptika", R"({"druh":2147483648})",
                "invalid args `druh` for command `haptika`: invalid value: integer `2147483648`, expected i32"},
        ArgCase{"haptika", R"({"druh":1.0})",
                "invalid args `druh` for command `haptika`: invalid type: floating point `1.0`, expected i32"},
        ArgCase{"haptika", R"({"druh":1.5})",
                "invalid args `druh` for command `haptika`: invalid type: floating point `1.5`, expected i32"},
        ArgCase{"haptika", R"({"druh":-0})",
                "invalid args `druh` for command `haptika`: invalid type: floating point `-0.0`, expected i32"},
        ArgCase{"haptika", R"({"druh":null})",
                "invalid args `druh` for command `haptika`: invalid type: null, expected i32"},
        ArgCase{"haptika", R"({"druh":"1"})",
                "invalid args `druh` for command `haptika`: invalid type: string \"1\", expected i32"},
        ArgCase{"haptika", R"({"Druh":1})", "invalid args `druh` for command `haptika`: command haptika missing required key druh"},
        ArgCase{"App_version", "{}", "Command App_version not found"},
        ArgCase{"app_version ", "{}", "Command app_version  not found"},
        ArgCase{"app_versio", "{}", "Command app_versio not found"},
        ArgCase{"", "{}", "Command  not found"},
        ArgCase{"app_version", "{}", "ok:\"0.20.7\""}));

// Several arguments read at once answer what reading them one after another answers: the first
// key in order that cannot be read, with its own text.
TEST(ArgsRequiredAll, AnswersLikeReadingOneByOne) {
  // Several rows have two faults, to show which one wins: in the third, folder and uid are both
  // missing, and in the fifth accountId has the wrong type while uid is missing. 4294967296 is
  // 2^32, one too many for uint32_t. The last row reads without error.
  const char* cases[] = {"{}",
                         "[]",
                         R"({"accountId":"a"})",
                         R"({"folder":"f","uid":7})",
                         R"({"accountId":1,"folder":"f"})",
                         R"({"accountId":"a","folder":"f","uid":"7"})",
                         R"({"accountId":"a","folder":"f","uid":4294967296})",
                         R"({"accountId":"a","folder":null,"uid":7})",
                         R"({"accountId":"a","folder":"f","uid":7})"};
  for (const char* json : cases) {
    app::CallArgs call_args = *core::json::parse(json);
    app::Args args("get_message", call_args);
    auto a = args.required<std::string>("accountId");
    auto f = args.required<std::string>("folder");
    auto u = args.required<std::uint32_t>("uid");
    // The reference answer: the first error in key order, or the three values joined by "|".
    // required_all must give the same for every row.
    std::string one_by_one = !a ? a.error() : !f ? f.error() : !u ? u.error() : *a + "|" + *f + "|" + std::to_string(*u);
    auto all = args.required_all<std::string, std::string, std::uint32_t>("accountId", "folder", "uid");
    std::string together =
        all ? std::get<0>(*all) + "|" + std::get<1>(*all) + "|" + std::to_string(std::get<2>(*all)) : all.error();
    EXPECT_EQ(together, one_by_one) << json;
  }
  app::CallArgs bytes = std::vector<std::uint8_t>{1};
  // uid has the wrong type here but is not asked for, so the missing folder is what gets reported.
  app::CallArgs wrong = *core::json::parse(R"({"accountId":"a","uid":"7"})");
  EXPECT_EQ((app::Args("snooze", wrong).required_all<std::string, std::string>("accountId", "folder").error()),
            "invalid args `folder` for command `snooze`: command snooze missing required key folder");
  // A bytes payload has no keys at all, and the text says so instead of calling the key missing.
  EXPECT_EQ((app::Args("snooze", bytes).required_all<std::string>("accountId").error()),
            "invalid args `accountId` for command `snooze`: command snooze expected a value for key accountId but the "
            "IPC call used a bytes payload");
}

// A file's bytes as an array of numbers, as the shell reads a call's text: read as bytes where
// bytes are asked for, and refused with the argument's own text where a text is.
TEST(Args, ByteArraysOfACallAreReadAsTheirNumbers) {
  std::string numbers;
  std::vector<std::uint8_t> expected;
  // 7 and 256 have no common factor, so i * 7 % 256 passes through all 256 byte values before it
  // repeats: 0, 7, 14 and so on, with i = 37 giving 3.
  for (int i = 0; i < 20000; ++i) {
    numbers += (i ? "," : "") + std::to_string(i * 7 % 256);
    expected.push_back(static_cast<std::uint8_t>(i * 7 % 256));
  }
  // The same 20000 numbers are used three times: alone, with a 256 at the end that does not fit a
  // byte, and nested as the data of an attachment.
  app::CallArgs call_args = *core::json::parse_arguments(R"({"bytes":[)" + numbers + R"(],"wide":[)" + numbers +
                                                         R"(,256],"message":{"to":["a@b.sk"],"subject":"s","html":"",)"
                                                         R"("attachments":[{"name":"a.bin","mime":"x/y","data":[)" +
                                                         numbers + "]}]}}");
  app::Args args("send_message", call_args);
  EXPECT_EQ(args.required<std::vector<std::uint8_t>>("bytes").value(), expected);
  // An array of small numbers is not tied to byte vectors; a wider element type reads it just as
  // well.
  EXPECT_EQ(args.required<std::vector<std::uint16_t>>("bytes").value().size(), expected.size());
  // The one number out of range stands behind 20000 good ones and is still found and named, and
  // the whole argument is refused.
  EXPECT_EQ(args.required<std::vector<std::uint8_t>>("wide").error(),
            "invalid args `wide` for command `send_message`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(args.required<std::string>("bytes").error(),
            "invalid args `bytes` for command `send_message`: invalid type: sequence, expected a string");
  // The array sits deep inside the message, in an attachment's data, where a text is expected. The
  // error names the argument `message` and gives no path to the inner field.
  EXPECT_EQ(args.required<core::Outgoing>("message").error(),
            "invalid args `message` for command `send_message`: invalid type: sequence, expected a string");
}

TEST_F(DispatcherTest, BytesPayloadCannotBeRead) {
  // The command is found and started as usual; the payload only fails when the command asks for
  // druh.
  Answer a = call("haptika", std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(a.error(),
            "invalid args `druh` for command `haptika`: command haptika expected a value for key druh but the IPC call used "
            "a bytes payload");
}

TEST_F(DispatcherTest, AiAppleInfoIsConstant) {
  for (const char* args : {"{}", "null", R"({"x":[1,2]})"}) {
    Answer a = call("ai_apple_info", args);
    ASSERT_TRUE(a);
    // Both sides are parsed before they are compared, so spacing in the answer does not matter.
    EXPECT_EQ(*core::json::parse(*a),
              *core::json::parse(R"({"stav":"ina_platforma","jazyk":"","jazyk_podporovany":false,"podporovane":[]})"));
  }
}

TEST_F(DispatcherTest, ShellInformationFollowsEnvironment) {
  struct Case {
    const char* ukazka;  // nullptr: unset
    const char* scena;
    const char* answer;
  } cases[] = {{nullptr, nullptr, "[false,\"\"]"},
               {"1", nullptr, "[true,\"\"]"},
               {"11", "a", "[false,\"a\"]"},
               {" 1", nullptr, "[false,\"\"]"},
               {"", "q\"\\", "[false,\"q\\\"\\\\\"]"},
               {"1", "\xff", "[true,\"\"]"}};
  for (const auto& c : cases) {
    // Both variables are set or unset for each case, so nothing is carried over from the case
    // before.
    c.ukazka ? setenv("PELINAR_UKAZKA", c.ukazka, 1) : unsetenv("PELINAR_UKAZKA");
    c.scena ? setenv("PELINAR_SCENA", c.scena, 1) : unsetenv("PELINAR_SCENA");
    EXPECT_EQ(call("ukazka_spustenie").value(), c.answer);
  }
  unsetenv("PELINAR_UKAZKA");
  unsetenv("PELINAR_SCENA");

  unsetenv("APP_SANDBOX_CONTAINER_ID");
  EXPECT_EQ(call("aktualizacie_z_aplikacie").value(), "true");
  // Only the presence of the variable counts: set to an empty value it already turns the answer to
  // false.
  setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
  EXPECT_EQ(call("aktualizacie_z_aplikacie").value(), "false");
  unsetenv("APP_SANDBOX_CONTAINER_ID");
}

TEST_F(DispatcherTest, AsyncCommandsRunTogetherAndAnswerInCompletionOrder) {
  constexpr int kCalls = 16;
  // Lets nobody pass until 16 calls have arrived, so the test can only finish if the pool runs all
  // of them at the same time.
  std::barrier all_running(kCalls);
  dispatcher.add({"test_wait_all", app::Mode::Async, false, [&](app::Invocation& in) -> Answer {
                    auto n = in.args.required<int>("n");
                    if (!n) return std::unexpected(n.error());
                    all_running.arrive_and_wait();  // deadlocks unless all calls run at once
                    return app::answer_json(core::json::Value(*n));
                  }});
  std::vector<std::future<Answer>> answers;
  // Sized once and never resized, because the callbacks keep a reference to the vector and pick
  // their own element by the index they captured by value.
  std::vector<std::promise<Answer>> promises(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    answers.push_back(promises[i].get_future());
    app::Call c{"test_wait_all", core::json::Value{{"n", i}}, [&promises, i](Answer a) { promises[i].set_value(std::move(a)); },
                nullptr};
    // returns before the work is done: the handler blocks until every call is running
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(c)));
  }
  for (int i = 0; i < kCalls; ++i) {
    // With too few calls running at once no answer would ever come. The time limit makes that a
    // failed assertion here instead of an endless wait in get().
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The calls may finish in any order, but each callback must get the answer of its own call, so
    // answer i has to be the number sent as n.
    EXPECT_EQ(answers[i].get().value(), std::to_string(i));
  }
}

TEST_F(DispatcherTest, AsyncArgumentErrorIsTheTasksAnswer) {
  // Atomic because the handler of an async command runs on another thread than the one that reads
  // the flag here.
  std::atomic<bool> work_ran = false;
  dispatcher.add({"test_async", app::Mode::Async, false, [&](app::Invocation& in) -> Answer {
                    // limit is read before flaggedOnly, so its error wins if both are bad. The
                    // second argument of optional is the value used when the key is missing or
                    // null.
                    auto a = in.args.optional<std::uint32_t>("limit", 200);
                    if (!a) return std::unexpected(a.error());
                    auto b = in.args.required<bool>("flaggedOnly");
                    if (!b) return std::unexpected(b.error());
                    work_ran = true;
                    return app::answer_json(core::json::Value(*a));
                  }});
  EXPECT_EQ(call("test_async", R"({"limit":50})").error(),
            "invalid args `flaggedOnly` for command `test_async`: command test_async missing required key flaggedOnly");
  EXPECT_EQ(call("test_async", R"({"limit":-1,"flaggedOnly":true})").error(),
            "invalid args `limit` for command `test_async`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call("test_async", R"({"limit":"5","flaggedOnly":true})").error(),
            "invalid args `limit` for command `test_async`: invalid type: string \"5\", expected u32");
  // Has to stand before the calls below, which succeed and set the flag. Up to here each call
  // failed on an argument and returned before the work.
  EXPECT_FALSE(work_ran);
  // null and a missing key both give the default 200, while an explicit 0 stays 0.
  EXPECT_EQ(call("test_async", R"({"limit":null,"flaggedOnly":true})").value(), "200");
  EXPECT_EQ(call("test_async", R"({"flaggedOnly":false})").value(), "200");
  EXPECT_EQ(call("test_async", R"({"limit":0,"flaggedOnly":false})").value(), "0");
}

TEST_F(DispatcherTest, StateIsLookedUpBeforeArguments) {
  // With `true` in the third place the dispatcher wants the state before it runs the handler. The
  // commands added with `false` above run although nothing is managed.
  dispatcher.add({"test_state", app::Mode::Async, true, [](app::Invocation& in) -> Answer {
                    auto x = in.args.required<bool>("x");
                    if (!x) return std::unexpected(x.error());
                    return app::answer_null();
                  }});
  EXPECT_EQ(call("test_state", "{}").error(),
            "state not managed for field `state` on command `test_state`. You must call `.manage()` before using this "
            "command");
  managed.manage(std::make_shared<app::AppState>());
  // The same call as before, now with the state in place. Only now does the missing x show, so the
  // state check came first and hid it.
  EXPECT_EQ(call("test_state", "{}").error(),
            "invalid args `x` for command `test_state`: command test_state missing required key x");
}

}  // namespace
