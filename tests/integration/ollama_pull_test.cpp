// The model download against the stand-in's streamed pull: which lines become events, the
// numbers in them, the final event of every ending, and what the command answers.
#include <gtest/gtest.h>

#include <chrono>

#include "ollama_standin.hpp"
#include "pelinar/core/ollama_pull.hpp"

using namespace pelinar;
using core::json::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the model download against scripted streams and looks at both of its results: the events
// passed to the callback and the value returned at the end. Recorded keeps each event and its
// arrival time under the same index, which lets the throttling test measure the gaps. Its sink
// captures this, so the object must stay in place and outlive the pull. Each test scripts the
// answer first, then pulls, then compares; the failure tests also check that the last event
// reports the error.
struct Recorded {
  std::vector<Value> events;
  std::vector<Clock::time_point> at;
  core::AiPullEvents sink() {
    return [this](const core::json::Ordered& p) {
      events.push_back(Value::parse(core::json::dump(p)));
      at.push_back(Clock::now());
    };
  }
};

Value line(Value json, int delay_ms = 0) { return {{"json", std::move(json)}, {"delay_ms", delay_ms}}; }

class OllamaPull : public ::testing::Test {
 protected:
  void SetUp() override { PELINAR_NEED_PEER("OLLAMA_URL"); }
};

}  // namespace

TEST_F(OllamaPull, FastLinesAreThrottledCompletingLinesAlwaysPass) {
  test::OllamaSession s;
  Value lines = Value::array({line({{"status", "pulling manifest"}})});
  // The last of these reaches 60 * 99 = 5940 of 6000, so none of them completes. At 10 ms apart
  // they come far faster than events may be sent.
  for (int i = 1; i <= 60; ++i) lines.push_back(line({{"status", "pulling aa"}, {"total", 6000}, {"completed", i * 99}}, 10));
  lines.push_back(line({{"status", "pulling aa"}, {"total", 6000}, {"completed", 6000}}, 10));
  // Comes about 10 ms after the completing aa line and must still get its own event, so the
  // throttle may not hold back a completing line.
  lines.push_back(line({{"status", "pulling bb"}, {"total", 10}, {"completed", 10}}, 10));
  lines.push_back(line({{"status", "success"}}, 10));
  s.script({{"pull", {{"lines", lines}}}});

  Recorded r;
  auto start = Clock::now();
  // The base URL gets a trailing slash on purpose; the path check below shows that it is not
  // doubled.
  auto done = core::pull_model({s.url() + "/", false}, "gemma3:4b", r.sink());
  auto elapsed = Clock::now() - start;
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(s.problems(), "");
  ASSERT_EQ(s.requests()[0]["path"], "/api/pull");
  EXPECT_EQ(Value::parse(s.requests()[0]["body"].get<std::string>()), Value::parse(R"({"model":"gemma3:4b","stream":true})"));

  // First line, two completing lines and the final event. With fewer, the index n - 3 below could
  // wrap around, since n is unsigned.
  ASSERT_GE(r.events.size(), 4u);
  // The first line at once, with zeros for a line without sizes.
  EXPECT_EQ(r.events.front(), Value::parse(R"({"model":"gemma3:4b","status":"pulling manifest","percent":0.0,"hotovo_mb":0.0,"spolu_mb":0.0})"));
  // The two completing lines, then the one final event.
  auto n = r.events.size();
  EXPECT_EQ(r.events[n - 3]["percent"], 100.0);
  EXPECT_EQ(r.events[n - 3]["status"], "pulling aa");
  EXPECT_EQ(r.events[n - 2]["status"], "pulling bb");
  // The success line leaves no event of its own here: the final event directly follows the one for
  // bb. On success chyba is null.
  EXPECT_EQ(r.events[n - 1], Value::parse(R"({"model":"gemma3:4b","status":"hotovo","percent":100,"chyba":null})"));
  // Progress events other than completing ones are at least 250 ms apart.
  std::size_t throttled = 0;
  // Starts at 1 because the first event has no predecessor, and leaves out the two completing
  // lines and the final event, which may follow at once.
  for (std::size_t i = 1; i + 3 < n; ++i) {
    EXPECT_GE(r.at[i] - r.at[i - 1], std::chrono::milliseconds(250)) << i;
    ++throttled;
  }
  // An upper bound from the measured time: a run of 700 ms allows 700 / 250 = 2, plus 1, so 3
  // throttled events.
  EXPECT_LE(throttled, static_cast<std::size_t>(elapsed / std::chrono::milliseconds(250)) + 1);
}

TEST_F(OllamaPull, Numbers) {
  // Sizes are in units of 1048576 bytes with one decimal: 1572864 gives 1.5, and 5000000 gives
  // 4.77, rounded to 4.8. The percentage is rounded the same way, so 1 of 2000 becomes 0.1.
  struct Case {
    std::uint64_t total, completed;
    double percent, hotovo, spolu;
  } cases[] = {
      {3'145'728, 1'572'864, 50, 1.5, 3},
      {100, 250, 100, 0, 0},                 // more than the total: capped
      {0, 5'000'000, 0, 4.8, 0},             // no total: no percentage
      {3'000'000'000ull, 1'000'000'000ull, 33.3, 953.7, 2861},
      {1000, 1, 0.1, 0, 0},
      {2000, 1, 0.1, 0, 0},                  // 0.05 % rounds half away from zero
  };
  for (const auto& c : cases) {
    auto e = Value::parse(core::json::dump(core::pull_progress_event("m", "s", c.total, c.completed)));
    EXPECT_DOUBLE_EQ(e["percent"].get<double>(), c.percent) << c.total << "/" << c.completed;
    EXPECT_DOUBLE_EQ(e["hotovo_mb"].get<double>(), c.hotovo) << c.completed;
    EXPECT_DOUBLE_EQ(e["spolu_mb"].get<double>(), c.spolu) << c.total;
  }
}

TEST_F(OllamaPull, UnreadableLinesArePassedOver) {
  test::OllamaSession s;
  // A negative or fractional total, a repeated key or a status that is not a string discards the
  // whole line, not just the field. The last line is accepted although it ends in a carriage
  // return.
  s.script({{"pull",
             {{"lines", Value::array({{{"raw", ""}},
                                      {{"raw", "   "}},
                                      {{"raw", "not json"}},
                                      {{"raw", R"({"status":"x","total":-1})"}},
                                      {{"raw", R"({"status":"x","total":1.5})"}},
                                      {{"raw", R"({"status":"x","status":"y"})"}},
                                      {{"raw", R"({"status":5})"}},
                                      {{"raw", "{\"status\":\"crlf\",\"total\":4,\"completed\":4}\r"}}})}}}});
  Recorded r;
  // The stream ends without a success line and the pull still counts as done.
  ASSERT_TRUE(core::pull_model({s.url(), false}, "m", r.sink()));
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0]["status"], "crlf");
  EXPECT_EQ(r.events[1]["status"], "hotovo");
}

TEST_F(OllamaPull, EndingsAndTheirFinalEvent) {
  // An error line ends the pull, so the line after it never becomes an event. Invalid UTF-8 ends
  // it too, unlike the unreadable JSON above, which is skipped. A refused request names the URL
  // and the status, not the text boom.
  struct Case {
    const char* name;
    Value pull;
    std::string want;  // "{url}" stands for the session's base
  } cases[] = {
      {"error line",
       {{"lines", Value::array({line({{"status", "pulling manifest"}}), line({{"error", "pull model manifest: file does not exist"}}),
                                line({{"status", "never read"}})})}},
       "Ollama: pull model manifest: file does not exist"},
      {"invalid UTF-8", {{"lines", Value::array({line({{"status", "a"}}), {{"hex", "7b22737461747573223a22ff227d"}}})}},
       "sťahovanie prerušené: stream did not contain valid UTF-8"},
      {"refused", {{"status", 500}, {"error", "boom"}}, "Ollama: {url}/api/pull: status code 500"},
  };
  for (const auto& c : cases) {
    test::OllamaSession s;
    s.script({{"pull", c.pull}});
    Recorded r;
    auto done = core::pull_model({s.url(), false}, "qwen3:8b", r.sink());
    std::string want = c.want;
    if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, s.url());
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().display(), want) << c.name;
    ASSERT_FALSE(r.events.empty()) << c.name;
    // The final event carries the same text as the returned error. Its percent is 100 on failure
    // too, so status and chyba tell the endings apart, not the percentage.
    EXPECT_EQ(r.events.back(), (Value{{"model", "qwen3:8b"}, {"status", "chyba"}, {"percent", 100}, {"chyba", want}})) << c.name;
    for (std::size_t i = 0; i + 1 < r.events.size(); ++i) EXPECT_NE(r.events[i]["status"], "never read") << c.name;
  }
}

// libcurl judges the speed over its last few seconds, so a 1 s limit trips some seconds into the
// silence; the production limit is 120 s.
TEST_F(OllamaPull, ServerThatStopsSendingFailsAfterTheReadLimit) {
  test::OllamaSession s;
  // The silence has to last well beyond the limit set below, or the stream could end before the
  // limit trips.
  s.script({{"pull", {{"lines", Value::array({line({{"status", "pulling manifest"}})})}, {"stall_s", 10}}}});
  Recorded r;
  core::PullTiming timing;
  timing.read_timeout = std::chrono::seconds(1);
  auto done = core::pull_model({s.url(), false}, "m", r.sink(), timing);
  ASSERT_FALSE(done);
  // Only the prefix is compared, as the rest of the text is not pinned here. A break after the
  // stream has begun reads differently from a failed connection, which starts with "Ollama: ".
  EXPECT_TRUE(done.error().display().starts_with("sťahovanie prerušené: ")) << done.error().display();
  EXPECT_EQ(r.events.back()["status"], "chyba");
}

TEST_F(OllamaPull, NothingListeningIsAnOllamaFailure) {
  Recorded r;
  auto done = core::pull_model({"http://127.0.0.1:" + std::to_string(test::unused_port()), false}, "m", r.sink());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().display().starts_with("Ollama: ")) << done.error().display();
  // With no connection there is no progress to report, but the final event is still sent.
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0]["status"], "chyba");
}
