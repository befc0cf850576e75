// The command argument reader (core::json::parse) beside nlohmann::json::parse on the same
// bytes. A message with a 25 MB attachment reaches the back end as one argument of about 35 MB,
// so the reader must keep up with nlohmann on large arguments. Four 8 MiB shapes: an
// attachment as base64 text, an attachment as an array of byte values, a long HTML body with
// Slovak letters and escapes, and a list of small records.
//
// BM_FileBytes: a file's bytes sent as an array of numbers (a call of 14 MB of text, and a 10 MB
// file), read as a call is read (parse_arguments, then the bytes through Args) beside nlohmann
// (parse, then get<std::vector<std::uint8_t>>), interleaved round by round: medians, MB/s of the
// call's text, and the peak memory each side adds, measured in a child process of its own, beside
// the call's text and the file's bytes. Goal: at least 200 MB/s, at most twice the bytes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pelinar/app/args.hpp"
#include "pelinar/core/json.hpp"

using namespace pelinar::core;

namespace {

constexpr std::size_t kSize = 8u << 20;

std::string base64_argument() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string data;
  data.reserve(kSize);
  while (data.size() < kSize) data += kAlphabet[rng() % 64];
  return R"({"draft":{"to":["jana@firma.sk"],"subject":"Zmluva","attachments":[{"name":"zmluva.pdf","mime":)"
         R"("application/pdf","data":")" +
         data + R"("}]}})";
}

std::string byte_array_argument() {
  std::mt19937 rng(2);
  std::string out = R"({"name":"zmluva.pdf","bytes":[)";
  while (out.size() < kSize) out += std::to_string(rng() % 256) + ",";
  out += "0]}";
  return out;
}

std::string html_argument() {
  std::string body;
  while (body.size() < kSize)
    body += R"(<p style=\"color:#333\">Dobrý deň, posielam zmluvu č. 42 – prosím o podpis.\nĎakujem, Ján Kováč</p>\n)"
            R"(<div>\u00e1\u017e \ud83d\ude00 \"úvodzovky\" \\ spätná lomka\t</div>)";
  return R"({"html":")" + body + R"(","text":"","flags":[true,false,null,1.5,-7]})";
}

// Many small records, as lists of messages or contacts come back from the front end.
std::string records_argument() {
  std::string out = R"({"rows":[)";
  for (int i = 0; out.size() < kSize; ++i)
    out += R"({"account_id":"b1e2c3d4-0000-4000-8000-00000000000)" + std::to_string(i % 10) +
           R"(","folder":"INBOX","uid":)" + std::to_string(i) +
           R"(,"subject":"Faktúra č. )" + std::to_string(i) +
           R"(","from_name":"Ján Kováč","from_email":"jan@firma.sk","date":"2026-12-17T08:00:00+00:00",)"
           R"("seen":true,"flagged":false,"size":48213},)";
  out.back() = ']';
  return out + "}";
}

const std::string& argument(int shape) {
  static const std::string shapes[] = {base64_argument(), byte_array_argument(), html_argument(), records_argument()};
  return shapes[shape];
}

const char* shape_name(int shape) {
  static const char* names[] = {"base64", "byte_array", "html", "records"};
  return names[shape];
}

void BM_ArgumentReader(benchmark::State& state) {
  const std::string& text = argument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(shape_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ArgumentReader)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = argument(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(shape_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Nlohmann)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A call that sends `file_bytes` bytes of a file (random, as compressed files are) as numbers.
std::string file_call(std::size_t file_bytes) {
  std::mt19937 rng(3);
  std::string out = R"({"name":"priloha.zip","bytes":[)";
  out.reserve(file_bytes * 4);
  for (std::size_t i = 0; i < file_bytes; ++i) {
    if (i) out += ',';
    out += std::to_string(rng() % 256);
  }
  return out + "]}";
}

// How many bytes of a file fill a call of `text_bytes`.
std::size_t file_bytes_for_call(std::size_t text_bytes) {
  const std::string sample = file_call(100000);
  return static_cast<std::size_t>(static_cast<double>(text_bytes) / static_cast<double>(sample.size()) * 100000);
}

long rss_kb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The high-water mark of this process's RSS (KiB).
long peak_rss_kb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The memory `work` adds at its peak, in a child process of its own (KiB): its high-water mark,
// started afresh when the work begins (the call's text is already there), less its RSS then.
long peak_growth_kb(const std::function<std::size_t()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);  // what the parent freed is no memory of this work
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again here
    const long before = rss_kb();
    work();
    const std::string line = std::to_string(peak_rss_kb() - before);
    (void)!write(fds[1], line.data(), line.size());
    _exit(0);
  }
  close(fds[1]);
  char buf[64] = {};
  (void)!read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::atol(buf);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_FileBytes(benchmark::State& state) {
  const bool by_file = state.range(0) == 1;
  const std::size_t file_bytes = by_file ? 10'000'000 : file_bytes_for_call(14'000'000);
  const std::string text = file_call(file_bytes);
  auto ours = [&]() -> std::size_t {
    auto v = json::parse_arguments(text);
    if (!v) std::abort();
    pelinar::app::CallArgs args = std::move(*v);
    auto bytes = pelinar::app::Args("send_message", args).required<std::vector<std::uint8_t>>("bytes");
    if (!bytes) std::abort();
    return bytes->size();
  };
  auto theirs = [&]() -> std::size_t {
    auto v = nlohmann::json::parse(text);
    return v["bytes"].get<std::vector<std::uint8_t>>().size();
  };
  // The thread's CPU time beside the wall time: on a loaded machine the wall time also counts the
  // waits for a core.
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  std::vector<double> t_ours, t_theirs, c_ours, c_theirs, m_ours, m_theirs;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      double c0 = cpu_now();
      if (ours() != file_bytes) std::abort();
      c_ours.push_back(cpu_now() - c0);
      t_ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      t0 = std::chrono::steady_clock::now();
      c0 = cpu_now();
      if (theirs() != file_bytes) std::abort();
      c_theirs.push_back(cpu_now() - c0);
      t_theirs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      m_ours.push_back(static_cast<double>(peak_growth_kb(ours)) * 1024);
      m_theirs.push_back(static_cast<double>(peak_growth_kb(theirs)) * 1024);
    }
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  state.counters["text_MB"] = mb;
  state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
  state.counters["ours_ms"] = median(t_ours) * 1e3;
  state.counters["ours_MB_s"] = mb / median(t_ours);
  state.counters["nlohmann_ms"] = median(t_theirs) * 1e3;
  state.counters["nlohmann_MB_s"] = mb / median(t_theirs);
  state.counters["nlohmann_over_ours"] = median(t_theirs) / median(t_ours);
  state.counters["ours_cpu_MB_s"] = mb / median(c_ours);
  state.counters["nlohmann_cpu_MB_s"] = mb / median(c_theirs);
  state.counters["ours_peak_MB"] = median(m_ours) / 1e6;
  state.counters["ours_peak_x_text"] = median(m_ours) / static_cast<double>(text.size());
  state.counters["ours_peak_x_file"] = median(m_ours) / static_cast<double>(file_bytes);
  state.counters["nlohmann_peak_MB"] = median(m_theirs) / 1e6;
  state.counters["nlohmann_peak_x_text"] = median(m_theirs) / static_cast<double>(text.size());
  double load[1] = {0};
  state.counters["load"] = getloadavg(load, 1) == 1 ? load[0] : -1;
  state.SetLabel(by_file ? "10 MB file" : "14 MB call");
}
BENCHMARK(BM_FileBytes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
