// The Ollama client against the stand-in: the chat request as the server receives it, the
// answers and failures as the user reads them, the model list and version, redirects that would
// take mail text off this device, and starting the server through a fake `ollama` program.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "ollama_standin.hpp"
#include "pelinar/core/ollama.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

const Value kModels = Value::array({{{"name", "gemma3:4b"}, {"digest", std::string(64, 'a')}, {"size", 3338801804ull}},
                                    {{"name", "qwen3:8b"}}});

class OllamaClient : public ::testing::Test {
 protected:
  void SetUp() override { PELINAR_NEED_PEER("OLLAMA_URL"); }
};

}  // namespace

TEST_F(OllamaClient, ChatAnswersAndFailures) {
  struct Case {
    const char* name;
    Value answer;  // the stand-in's chat answer spec
    const char* model;
    std::string want;  // the answer, or "ERR: " and the error text
  } cases[] = {
      {"reasoning", {{"content", "<think>premýšľam</think>\n\nÁno"}}, "gemma3:4b", "Áno"},
      {"two think tags", {{"content", "a</think>b</think>c"}}, "gemma3:4b", "b</think>c"},
      {"slovak quotes", {{"content", "„Dobrý deň“"}}, "gemma3:4b", "Dobrý deň"},
      {"bold and line feeds", {{"content", "**Termín:** piatok\n\n\n\nĎakujem"}}, "gemma3:4b", "Termín: piatok\n\nĎakujem"},
      {"not installed", {{"content", "x"}}, "llama3", "ERR: model „llama3“ v Ollame nie je — stiahni ho: ollama pull llama3"},
      {"error beside message", {{"json", {{"message", {{"content", "a"}}}, {"error", "GPU došla"}}}}, "gemma3:4b",
       "ERR: Ollama: GPU došla"},
      {"neither", {{"json", Value::object()}}, "gemma3:4b", ""},
      {"message null", {{"raw", R"({"message":null})"}}, "gemma3:4b", ""},
      {"duplicate key", {{"raw", R"({"message":{"content":"a"},"message":{"content":"b"}})"}}, "gemma3:4b",
       "ERR: Failed to read JSON: duplicate field `message` at line 1 column 36"},
      {"trailing bytes", {{"raw", R"({"message":{"content":"a"}} x)"}}, "gemma3:4b",
       "ERR: Failed to read JSON: trailing characters at line 1 column 29"},
      {"content missing", {{"raw", R"({"message":{"role":"assistant"}})"}}, "gemma3:4b",
       "ERR: Failed to read JSON: missing field `content` at line 1 column 31"},
      {"server error", {{"status", 500}, {"raw", R"({"error":"boom"})"}}, "gemma3:4b", "ERR: Ollama: {url}/api/chat: status code 500"},
  };
  for (const auto& c : cases) {
    test::OllamaSession s;
    s.script({{"models", kModels}, {"chat", Value::array({c.answer})}});
    auto got = core::ollama_chat({s.url() + "///", false}, c.model, "systém", "používateľ");
    std::string text = got ? *got : "ERR: " + got.error().display();
    std::string want = c.want;
    if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, s.url());
    EXPECT_EQ(text, want) << c.name;
    // Three trailing slashes and still one request, directly below the base.
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0]["path"], "/api/chat") << c.name;
    EXPECT_EQ(s.problems(), "") << c.name;
  }
}

TEST_F(OllamaClient, ChatRequestCarriesSystemThenUserText) {
  test::OllamaSession s;
  s.script({{"models", kModels}});
  ASSERT_TRUE(core::ollama_chat({s.url(), false}, "gemma3:4b", "S \"x\"\n", "U ž"));
  auto body = *core::json::parse(s.requests()[0]["body"].get<std::string>());
  EXPECT_EQ(body["messages"], Value::parse(R"([{"role":"system","content":"S \"x\"\n"},{"role":"user","content":"U ž"}])"));
  EXPECT_EQ(body["model"], "gemma3:4b");
  EXPECT_EQ(s.problems(), "");
}

TEST_F(OllamaClient, ModelListsAndVersion) {
  test::OllamaSession s;
  s.script({{"models", kModels}, {"version", {{"json", {{"version", "0.6.5"}, {"extra", 1}}}}}});
  auto names = core::ollama_model_names({s.url(), false});
  ASSERT_TRUE(names) << names.error().display();
  EXPECT_EQ(*names, (std::vector<std::string>{"gemma3:4b", "qwen3:8b"}));
  auto detail = core::ollama_models_detail({s.url() + "/", false});
  ASSERT_TRUE(detail);
  EXPECT_EQ(*detail, (std::vector<core::OllamaModel>{{"gemma3:4b", std::string(64, 'a'), 3338801804ull}, {"qwen3:8b", "", 0}}));
  EXPECT_EQ(core::ollama_version({s.url(), false}).value_or("?"), "0.6.5");

  // No `models` at all is an empty list; a model without a name is unreadable.
  s.script({{"tags", {{"json", Value::object()}}}});
  EXPECT_EQ(core::ollama_model_names({s.url(), false}).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
  s.script({{"tags", {{"raw", R"({"models":[{"size":1}]})"}}}});
  auto broken = core::ollama_model_names({s.url(), false});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "Failed to read JSON: missing field `name` at line 1 column 21");
}

TEST_F(OllamaClient, StoppedServerIsReportedAtOnce) {
  std::string url = "http://127.0.0.1:" + std::to_string(test::unused_port());
  auto names = core::ollama_model_names({url, false});
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().display().starts_with("Ollama neodpovedá: ")) << names.error().display();
  auto version = core::ollama_version({url, false});
  ASSERT_FALSE(version);
  EXPECT_TRUE(version.error().display().starts_with("Ollama neodpovedá: "));
  auto chat = core::ollama_chat({url, false}, "m", "s", "u");
  ASSERT_FALSE(chat);
  EXPECT_TRUE(chat.error().display().starts_with("Ollama: ")) << chat.error().display();
}

// The time limit running out before the server answers is a failed request; running out while the
// answer's body arrives is a failure to read it, reported in the HTTP client's words alone.
TEST_F(OllamaClient, TimeLimitBeforeAndDuringTheAnswer) {
  struct Case {
    const char* name;
    const char* call;  // chat, tags, version
    Value spec;        // the stand-in's answer to that call
    std::string want_prefix;
  } cases[] = {
      {"chat, no answer yet", "chat", {{"content", "Áno"}, {"delay_ms", 20000}}, "Ollama: server neodpovedal včas (Operation timed out"},
      {"chat, answer cut", "chat", {{"content", std::string(2000, 'x')}, {"stall_ms", 20000}}, "server neodpovedal včas (Operation timed out"},
      {"chat, error answer cut", "chat", {{"status", 500}, {"raw", R"({"error":"boom"})"}, {"stall_ms", 20000}},
       "Ollama: {url}/api/chat: status code 500"},
      {"models, no answer yet", "tags", {{"json", {{"models", kModels}}}, {"delay_ms", 20000}},
       "Ollama neodpovedá: server neodpovedal včas (Operation timed out"},
      {"models, answer cut", "tags", {{"json", {{"models", kModels}}}, {"stall_ms", 20000}}, "server neodpovedal včas (Operation timed out"},
      {"version, answer cut", "version", {{"json", {{"version", "0.6.5"}}}, {"stall_ms", 20000}}, "server neodpovedal včas (Operation timed out"},
  };
  // Each case waits for the limit; they wait side by side.
  std::vector<std::future<std::string>> answers;
  std::vector<std::unique_ptr<test::OllamaSession>> sessions;
  for (const auto& c : cases) {
    auto& s = *sessions.emplace_back(std::make_unique<test::OllamaSession>());
    s.script({{"models", kModels}, {"chat", Value::array({c.spec})}, {"tags", c.spec}, {"version", c.spec}});
    core::OllamaServer server{s.url(), false, std::chrono::seconds(2)};
    std::string call = c.call;
    answers.push_back(std::async(std::launch::async, [server, call]() -> std::string {
      if (call == "chat") {
        auto r = core::ollama_chat(server, "gemma3:4b", "s", "u");
        return r ? *r : r.error().display();
      }
      if (call == "tags") {
        auto r = core::ollama_model_names(server);
        return r ? "models" : r.error().display();
      }
      auto r = core::ollama_version(server);
      return r ? *r : r.error().display();
    }));
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    std::string want = cases[i].want_prefix;
    if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, sessions[i]->url());
    std::string got = answers[i].get();
    EXPECT_TRUE(got.starts_with(want)) << cases[i].name << ": " << got;
    EXPECT_EQ(sessions[i]->problems(), "") << cases[i].name;
  }
}

// A local server that redirects to another computer must not lead the client there without the
// user's consent: the model list is refused, and the chat (whose body carries mail text) is never
// sent on by a redirect at all.
TEST_F(OllamaClient, RedirectOffThisDeviceNeedsConsent) {
  auto host = test::loopback_host_name();
  if (!host) GTEST_SKIP() << "this computer's name does not resolve to a loopback address";
  test::OllamaSession target;
  target.script({{"models", kModels}});
  std::string elsewhere = test::via_host_name(target.url(), *host);

  test::OllamaSession local;
  Value away = {{"status", 307}, {"raw", ""}, {"headers", {{"Location", elsewhere + "/api/tags"}}}};
  local.script({{"models", kModels}, {"tags", away}, {"chat", Value::array({away})}});
  auto refused = core::ollama_model_names({local.url(), false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Ollama neodpovedá: presmerovanie na " + *host + " mimo tohto zariadenia nie je povolené");
  EXPECT_EQ(target.requests().size(), 0u);
  // With the user's consent the same redirect is followed.
  auto followed = core::ollama_model_names({local.url(), true});
  ASSERT_TRUE(followed) << followed.error().display();
  EXPECT_EQ(followed->size(), 2u);
  EXPECT_EQ(target.count("/api/tags"), 1u);
  // A 307 answer to the chat is final: the mail text goes nowhere else, consent or not.
  EXPECT_FALSE(core::ollama_chat({local.url(), true}, "gemma3:4b", "s", "tajný text"));
  EXPECT_EQ(target.count("/api/chat"), 0u);
}

// ---------------------------------------------------------------- starting the server

namespace {

// Children of this process that have ended and were not reaped.
int zombie_children() {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
    if (ppid == ::getpid() && state == 'Z') ++n;
  }
  if (d) ::closedir(d);
  return n;
}

class OllamaStart : public ::testing::Test {
 protected:
  void SetUp() override { PELINAR_NEED_PEER("OLLAMA_FAKE_DIR"); }
};

}  // namespace

TEST_F(OllamaStart, StartedOnceDetachedAndThenOnlyAsked) {
  test::FakeOllama fake;
  ::setenv("FAKE_OLLAMA_SCRIPT", R"({"models":[{"name":"gemma3:4b"}]})", 1);
  ::setenv("FAKE_OLLAMA_DELAY_MS", "1200", 1);  // ready after a few of the checks
  core::OllamaServer server{fake.url(), false};
  auto started = core::ensure_ollama_running(server);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(fake.starts(), 1);
  EXPECT_EQ(zombie_children(), 0);
  // Running: one request, nothing started.
  ASSERT_TRUE(core::ensure_ollama_running(server));
  EXPECT_EQ(fake.starts(), 1);
  EXPECT_EQ(core::ollama_model_names(server).value_or(std::vector<std::string>{}), std::vector<std::string>{"gemma3:4b"});
}

TEST_F(OllamaStart, PathEntriesThatAreEmptyRelativeOrADirectoryAreSkipped) {
  test::FakeOllama fake;
  ::setenv("FAKE_OLLAMA_SCRIPT", R"({"models":[]})", 1);
  test::TempDir decoy;
  std::filesystem::create_directory(decoy.path() / "ollama");
  std::string path = "::.:" + decoy.path().string() + ":" + *test::peer("OLLAMA_FAKE_DIR");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(core::find_ollama_binary(), std::filesystem::path(*test::peer("OLLAMA_FAKE_DIR")) / "ollama");
  EXPECT_TRUE(core::ensure_ollama_running({fake.url(), false}));
  EXPECT_EQ(fake.starts(), 1);
}

TEST_F(OllamaStart, Failures) {
  for (auto fixed : {"/opt/homebrew/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama"})
    if (std::filesystem::exists(fixed)) GTEST_SKIP() << fixed << " exists on this computer";
  {
    test::FakeOllama fake;
    test::TempDir empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    auto r = core::ensure_ollama_running({fake.url(), false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Ollama nie je nainštalovaná");
  }
  {
    test::FakeOllama fake;
    std::ofstream(fake.dir() / "ollama") << "#!/bin/sh\n";  // not executable
    ::setenv("PATH", fake.dir().c_str(), 1);
    auto r = core::ensure_ollama_running({fake.url(), false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "ollama serve sa nespustil: Permission denied (os error 13)");
    EXPECT_EQ(zombie_children(), 0);
  }
  {
    test::FakeOllama fake;
    ::setenv("FAKE_OLLAMA_MODE", "never", 1);
    auto r = core::ensure_ollama_running({fake.url(), false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Ollama sa spustila, ale neodpovedá");
    EXPECT_EQ(fake.starts(), 1);
    EXPECT_EQ(zombie_children(), 0);
  }
}
