// The settings document is not cached: every feature change reads, decodes, encodes and writes it
// whole, and get_profile runs on the main thread. These measure one load / save of a large
// document (about 1 MB: long HTML signatures and many snoozes) and the reader and writer alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"

using namespace pelinar::core;

namespace {

Profile large_profile() {
  Profile p = default_profile();
  std::string html;
  for (int i = 0; i < 400; ++i) html += "<p style=\"color:#333\">Ing. Jana Nováková — \"Pelin\" s.r.o., tel. +421 2 1234 567</p>\n";
  for (int i = 0; i < 20; ++i) p.signatures.push_back({"s" + std::to_string(i), "Podpis", "", html, html.substr(0, 2000), {"acc-1"}});
  for (int i = 0; i < 2000; ++i)
    p.snoozes.push_back({"jana@example.test", "<" + std::to_string(i) + "@mail.example.test>", "INBOX",
                         "Re: Faktúra č. " + std::to_string(i), "Peter Malý <peter@example.test>",
                         "2027-01-01T08:00:00+00:00", "2026-12-17T08:00:00.123+00:00"});
  for (int i = 0; i < 200; ++i) p.rules.push_back({"r" + std::to_string(i), "Pravidlo", true, "from", "x@y", "flag"});
  return p;
}

const Profile& sample() {
  static const Profile p = large_profile();
  return p;
}
const std::string& sample_text() {
  static const std::string t = profile_to_json(sample());
  return t;
}

void BM_ProfileWrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(profile_to_json(sample()));
  state.SetBytesProcessed(state.iterations() * sample_text().size());
  state.counters["doc_bytes"] = static_cast<double>(sample_text().size());
}
BENCHMARK(BM_ProfileWrite)->Unit(benchmark::kMicrosecond);

void BM_ProfileReadText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(profile_from_json(sample_text()));
  state.SetBytesProcessed(state.iterations() * sample_text().size());
}
BENCHMARK(BM_ProfileReadText)->Unit(benchmark::kMicrosecond);

// The command argument path: parse to the DOM, then read the record from it.
void BM_ProfileReadArgument(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(sample_text());
    benchmark::DoNotOptimize(profile_from_ipc(*v));
  }
  state.SetBytesProcessed(state.iterations() * sample_text().size());
}
BENCHMARK(BM_ProfileReadArgument)->Unit(benchmark::kMicrosecond);

struct StoreFixture {
  StoreFixture() {
    dir = std::filesystem::temp_directory_path() / ("pelinar-profile-bench-" + std::to_string(::getpid()));
    store = *store_open(dir / "pelinar.sqlite");
    (void)save_profile(*store, sample());
  }
  ~StoreFixture() {
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<Store> store;
};

void BM_LoadProfile(benchmark::State& state) {
  StoreFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(load_profile(*f.store));
}
BENCHMARK(BM_LoadProfile)->Unit(benchmark::kMicrosecond);

// One feature change: load, change one key, save, under the profile lock.
void BM_UpdateProfile(benchmark::State& state) {
  StoreFixture f;
  for (auto _ : state)
    benchmark::DoNotOptimize(update_profile(*f.store, [](Profile& p) -> Result<void> {
      p.default_account = p.default_account == "a" ? "b" : "a";
      return {};
    }));
}
BENCHMARK(BM_UpdateProfile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
