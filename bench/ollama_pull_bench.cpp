// The model download's cost on a long pull: the Ollama stand-in streams one progress line per
// millisecond; we read it with pull_model (events throttled and built as the window gets them),
// and beside it `curl -sN` drains the same stream into /dev/null. Figures: CPU time of the
// reader, its memory growth during the pull (ours, after a warm-up pull) or peak resident size
// (curl), lines read; two lengths, so flat memory shows as equal growth.
// Goal: at most twice curl's CPU, and memory that stays flat however long the pull runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "pelinar/core/http.hpp"
#include "pelinar/core/ollama_pull.hpp"

using namespace pelinar;

namespace {


// The stand-in, started once for the whole program.
struct Standin {
  pid_t pid = 0;
  std::string url;
  Standin() {
    std::string script = std::string(PELINAR_SOURCE_DIR) + "/tests/peers/ollama_standin.py";
    std::string pull = R"({"pull":{"generate":{"count":20,"interval_ms":1,"total":10000000000}}})";
    int out[2];
    if (::pipe(out) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--listen", "127.0.0.1:0", "--script", pull.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.starts_with("PORT=")) url = "http://127.0.0.1:" + line.substr(5);
  }
  ~Standin() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};
Standin& standin() {
  static Standin s;
  return s;
}

// A session of the stand-in whose pull sends `lines` progress lines, one per millisecond.
std::string session_with(int lines) {
  core::HttpAgent agent(core::HttpSettings{});
  auto made = agent.send({"POST", standin().url + "/_session", {}, std::string()});
  if (!made || made->status != 200) return "";
  std::string id = core::json::Value::parse(made->body)["id"];
  std::string url = standin().url + "/s/" + id;
  std::string script = R"({"pull":{"generate":{"count":)" + std::to_string(lines) + R"(,"interval_ms":1,"total":10000000000}}})";
  auto put = agent.send({"PUT", url + "/_script", {}, script});
  return put && put->status == 200 ? url : "";
}

double cpu_ms(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

void BM_PullModel(benchmark::State& state) {
  if (standin().url.empty()) return state.SkipWithError("the stand-in did not start");
  const int lines = static_cast<int>(state.range(0));
  std::string url = session_with(lines);
  if (url.empty()) return state.SkipWithError("no session on the stand-in");
  // Warm-up: libcurl's and OpenSSL's one-time set-up is not the download's memory.
  (void)core::pull_model({standin().url, false}, "gemma3:4b", [](const core::json::Ordered&) {});
  for (auto _ : state) {
    std::size_t events = 0;
    long rss_before = rss_kb();
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto done = core::pull_model({url, false}, "gemma3:4b", [&](const core::json::Ordered&) { ++events; });
    ::getrusage(RUSAGE_SELF, &after);
    if (!done) return state.SkipWithError(done.error().display().c_str());
    state.counters["cpu_ms"] = cpu_ms(after) - cpu_ms(before);
    state.counters["rss_growth_kb"] = static_cast<double>(rss_kb() - rss_before);
    state.counters["events"] = static_cast<double>(events);
    state.counters["lines"] = lines + 1;
  }
}
BENCHMARK(BM_PullModel)->Arg(5000)->Arg(15000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: curl reading the same stream and throwing it away.
void BM_CurlDrain(benchmark::State& state) {
  if (standin().url.empty()) return state.SkipWithError("the stand-in did not start");
  const int lines = static_cast<int>(state.range(0));
  std::string url = session_with(lines);
  if (url.empty()) return state.SkipWithError("no session on the stand-in");
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      std::string pull = url + "/api/pull";
      ::execlp("curl", "curl", "-sN", "-X", "POST", "-H", "Content-Type: application/json", "-d",
               R"({"model":"gemma3:4b","stream":true})", pull.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    rusage r{};
    ::wait4(pid, &status, 0, &r);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("curl failed");
    state.counters["cpu_ms"] = cpu_ms(r);
    state.counters["peak_rss_kb"] = static_cast<double>(r.ru_maxrss);
    state.counters["lines"] = lines + 1;
  }
}
BENCHMARK(BM_CurlDrain)->Arg(5000)->Arg(15000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
