// A scheduler cycle over an outbox of ten 25 MB rows that are not yet due, beside the sqlite3
// program reading the same table's small columns (id, send_at, status, pokusy): the goal is at
// most 1.2× its time, because a row that is not due is never read whole nor parsed. Both run as
// fresh processes on the same file (open, read, exit), so the peak memory of each is its own
// (peak_rss_MB, from wait4). For scale, reading every row whole as outbox_all does, in process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pelinar/core/outgoing.hpp"
#include "pelinar/core/scheduler.hpp"
#include "pelinar/core/store.hpp"

extern char** environ;

using namespace pelinar;

namespace {

constexpr int kRows = 10;
constexpr std::size_t kAttachmentBytes = 25u << 20;
constexpr const char* kCycleTime = "2026-12-17T10:00:00+00:00";

std::filesystem::path make_outbox() {
  auto dir = std::filesystem::temp_directory_path() / ("pelinar-bench-planovac-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto store = core::store_open(dir / "pelinar.sqlite");
  if (!store) std::abort();
  core::Outgoing m;
  m.to = {"Peter <peter@example.test>"};
  m.subject = "Zmluva na podpis";
  m.html = "<p>V prílohe posielam zmluvu.</p>";
  m.attachments.push_back({"zmluva.pdf", "application/pdf", std::string(kAttachmentBytes / 4 * 4, 'A')});
  const std::string text = core::outgoing_to_json(m);
  for (int i = 0; i < kRows; ++i)
    if (!core::outbox_insert(**store, "ucet", text, std::nullopt, "2099-01-0" + std::to_string(i % 9 + 1) + "T08:00:00+00:00"))
      std::abort();
  std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                               ("pelinar-bench-planovac-" + std::to_string(::getpid()))); });
  return dir / "pelinar.sqlite";
}

const std::filesystem::path& outbox_file() {
  static const std::filesystem::path file = make_outbox();
  return file;
}

// Waits for a child; answers its peak resident memory in MB.
double reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) std::abort();
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CycleNothingDue(benchmark::State& state) {
  const auto& file = outbox_file();
  double peak = 0;
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto store = core::store_open(file);
      if (!store) ::_exit(2);
      bool activity = core::scheduler_cycle(**store, kCycleTime, [](std::string_view, const core::json::Value&) {});
      ::_exit(activity ? 1 : 0);
    }
    peak = reap(pid);
  }
  state.counters["peak_rss_MB"] = peak;
}
BENCHMARK(BM_CycleNothingDue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3SmallColumns(benchmark::State& state) {
  const std::string file = outbox_file().string();
  const char* argv[] = {"sqlite3", file.c_str(), "SELECT id, send_at, status, pokusy FROM outbox ORDER BY send_at", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  double peak = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/usr/bin/sqlite3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("sqlite3 is not installed");
      break;
    }
    peak = reap(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["peak_rss_MB"] = peak;
}
BENCHMARK(BM_Sqlite3SmallColumns)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a cycle would cost if it read every row whole.
void BM_ReadingEveryRowWhole(benchmark::State& state) {
  auto store = core::store_open(outbox_file());
  if (!store) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(core::outbox_all(**store));
}
BENCHMARK(BM_ReadingEveryRowWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
