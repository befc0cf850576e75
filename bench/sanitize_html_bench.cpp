// Sanitize throughput on a 60 KB newsletter-style mail (bench/data/newsletter.html) and on 64
// snippets of about 1 KB (replies with quotes, signatures, Outlook and marketing fragments,
// bench/data/snippets.json), with both policies; and the cost on hostile nesting.
//
// Beside ours, in the same run: DOMPurify on jsdom in Node, configured with the display policy's
// allow-lists, on the same inputs (bench/dompurify; `npm ci` there first). Its rows are
// DOMPurify/... with the time Node measured per call; the run ends with the ratio. Goal: at
// least 5x DOMPurify's throughput. Without node or its packages the DOMPurify rows are skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelinar/core/sanitize.hpp"

namespace {

// PELINAR_BENCH_DIR is a macro the build must define as a string literal, so the data files are
// found whatever the working directory.
std::string bench_dir() { return PELINAR_BENCH_DIR; }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, with no error.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Read from disk on the first call and kept for the whole run, so later iterations do no file
// work.
const std::string& newsletter() {
  static const std::string s = read(bench_dir() + "/data/newsletter.html");
  return s;
}

const std::vector<std::string>& snippets() {
  // The file must be a JSON array of strings. Anything else, an empty read included, throws here.
  static const std::vector<std::string> v = nlohmann::json::parse(read(bench_dir() + "/data/snippets.json"));
  return v;
}

std::size_t bytes_of(const std::vector<std::string>& v) {
  std::size_t n = 0;
  for (const auto& s : v) n += s.size();
  return n;
}

// Plain concatenation: repeat("<div>", 100000) gives 500,000 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The policy is a template argument, so each instantiation is a benchmark of its own. A function
// fits only if it takes a string_view and returns a std::string.
template <std::string (*Sanitize)(std::string_view)>
void BM_Newsletter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Sanitize(newsletter()));
  // The library wants the total over all iterations and divides by the time itself.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * newsletter().size()));
  state.SetItemsProcessed(state.iterations());
}

// One iteration is a pass over every snippet, so the time shown is per pass, while items count
// single snippets: 10 passes over 64 snippets give 640 items.
template <std::string (*Sanitize)(std::string_view)>
void BM_Snippets(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& s : snippets()) benchmark::DoNotOptimize(Sanitize(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(snippets())));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * snippets().size()));
}

BENCHMARK(BM_Newsletter<pelinar::core::sanitize_html_keep_style>)->Name("Sanitize/display/newsletter")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Snippets<pelinar::core::sanitize_html_keep_style>)->Name("Sanitize/display/snippets1k")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Newsletter<pelinar::core::sanitize_signature_html>)->Name("Sanitize/signature/newsletter")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Snippets<pelinar::core::sanitize_signature_html>)->Name("Sanitize/signature/snippets1k")->Unit(benchmark::kMicrosecond);

// One round without the fixed-point check: what the check costs.
void BM_OneRound(benchmark::State& state) {
  // Same input and unit as Sanitize/display/newsletter; the gap between the two rows is the figure
  // wanted.
  for (auto _ : state) benchmark::DoNotOptimize(pelinar::core::sanitize_detail::sanitize_once(newsletter(), false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * newsletter().size()));
}
BENCHMARK(BM_OneRound)->Name("Sanitize/display/newsletter-one-round")->Unit(benchmark::kMicrosecond);

// Hostile nesting: bounded, not quadratic.
void BM_Hostile(benchmark::State& state, std::string html) {
  // The input is a parameter, built before this loop starts, so only the sanitizing is timed.
  for (auto _ : state) benchmark::DoNotOptimize(pelinar::core::sanitize_html_keep_style(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK_CAPTURE(BM_Hostile, div_100k_deep, repeat("<div>", 100000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, b_100k_deep, repeat("<b>", 100000))->Unit(benchmark::kMillisecond);
// By the HTML parsing rules each </p> with no open p looks through the open elements first. With
// 50,000 spans open, a plain walk per end tag would take 50,000 × 50,000 = 2.5 billion steps.
BENCHMARK_CAPTURE(BM_Hostile, span_then_end_p, repeat("<span>", 50000) + repeat("</p>", 50000))->Unit(benchmark::kMillisecond);
// Each <p> closes the one before it, and the HTML rules then open the b, i and u again. They keep
// at most three identical entries of each, so the repeated ids hold that list to 9.
BENCHMARK_CAPTURE(BM_Hostile, formatting_reconstruction, repeat("<p><b id=x1><i id=x2><u id=x3>", 30000))->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- DOMPurify beside it

struct NodeResult {
  // The zero defaults count: main looks results up with operator[], so a name Node did not report
  // gives a ratio of 0.0x.
  double ns_per_round = 0;
  double bytes_per_round = 0;
  double calls_per_round = 0;
};

// Runs Node once on both inputs and returns its figures by input name. An empty map is the sign
// for "no DOMPurify rows", and main then leaves out the ratio line too.
std::map<std::string, NodeResult> run_dompurify() {
  std::map<std::string, NodeResult> out;
  std::string dir = bench_dir() + "/dompurify";
  if (!std::ifstream(dir + "/node_modules/dompurify/package.json")) {
    std::fprintf(stderr, "sanitize_html_bench: %s/node_modules missing (npm ci there): DOMPurify rows skipped\n", dir.c_str());
    return out;
  }
  std::string cmd = "node '" + dir + "/run.mjs' '" + bench_dir() + "/data/newsletter.html' '" + bench_dir() +
                    "/data/snippets.json' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  // Any status but 0 drops the output, including the shell's own failure when node is not
  // installed.
  if (pclose(p) != 0) {
    std::fprintf(stderr, "sanitize_html_bench: node failed: DOMPurify rows skipped\n");
    return out;
  }
  // With exceptions off, text that is not JSON comes back as a discarded value.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return out;
  // Every entry needs all three fields as numbers; get throws on a missing one.
  for (auto& [k, v] : j.items())
    out[k] = {v["ns_per_round"].get<double>(), v["bytes_per_round"].get<double>(), v["calls_per_round"].get<double>()};
  return out;
}

// Our time per round of the same inputs, measured plainly for the ratio line.
double our_ns_per_round(const std::vector<std::string>& inputs) {
  using Clock = std::chrono::steady_clock;
  // One pass outside the clock, to warm caches and load the inputs.
  for (const auto& s : inputs) benchmark::DoNotOptimize(pelinar::core::sanitize_html_keep_style(s));
  int rounds = 0;
  auto start = Clock::now();
  // Runs for at least 800 ms and at least 3 rounds: 50 ms rounds give about 16 of them, 500 ms
  // rounds give 3.
  while (Clock::now() - start < std::chrono::milliseconds(800) || rounds < 3) {
    for (const auto& s : inputs) benchmark::DoNotOptimize(pelinar::core::sanitize_html_keep_style(s));
    ++rounds;
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Node runs before the benchmarks do, because its rows have to be registered before
  // RunSpecifiedBenchmarks.
  auto node = run_dompurify();
  for (const auto& [name, r] : node) {
    // Renamed to match the ending of our own row, so the two can be read side by side.
    std::string row = "DOMPurify/display/" + std::string(name == "snippets" ? "snippets1k" : name);
    NodeResult res = r;
    benchmark::RegisterBenchmark(row.c_str(), [res](benchmark::State& state) {
      // No work happens here: the single iteration reports Node's measured time, in seconds.
      // 12,000,000 ns becomes 0.012 s and shows as 12,000 us.
      for (auto _ : state) state.SetIterationTime(res.ns_per_round / 1e9);
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * res.bytes_per_round));
      state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * res.calls_per_round));
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  if (!node.empty()) {
    // Their time over ours, so higher is better for us: 10 ms against 2 ms prints 5.0x. Ours is
    // measured afresh here, whatever benchmark filter was given.
    double news = node["newsletter"].ns_per_round / our_ns_per_round({newsletter()});
    double snip = node["snippets"].ns_per_round / our_ns_per_round(snippets());
    std::printf("sanitize vs DOMPurify on jsdom (display policy, same inputs): newsletter %.1fx, 1 KB snippets %.1fx "
                "(goal: at least 5x)\n",
                news, snip);
  }
  benchmark::Shutdown();
  return 0;
}
