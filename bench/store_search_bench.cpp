// Local search and the cache writes on a realistic store.
//
// The cache holds N messages (10k, 100k) of several accounts and folders with Slovak subjects
// and senders; every message has a cached plain-text body of 2–20 KB and every second one an
// HTML body as well (the worst case: every message opened or fetched ahead). For each query shape
// the benchmark reports p50/p95 latency of messages_search and how long another store operation
// (a probe standing in for a command on the main thread) had to wait for the store lock while the
// search ran. Beside it: the same shapes on SQLite FTS5 (unicode61, remove_diacritics 2) over the
// same rows, the reference the LIKE scan is compared with. FTS5 matches tokens by prefix, the
// search matches substrings, so the reference is about speed, not identical answers.
//
//   store_search_bench --benchmark_filter=Search/10000/
//   PELINAR_BENCH_SIZES=10000 store_search_bench      (skip the 100k store)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include <time.h>

#include <fmt/format.h>

#include "pelinar/core/store.hpp"

using namespace pelinar;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------- corpus

const char* const kWords[] = {
    "faktúra", "objednávka", "stretnutie", "zmluva", "ponuka", "projekt", "termín", "porada", "rozpočet", "správa",
    "žiadosť", "potvrdenie", "dodávka", "platba", "úhrada", "reklamácia", "cenník", "prezentácia", "výkaz", "kalendár",
    "dovolenka", "školenie", "príloha", "oprava", "zľava", "návrh", "pripomienka", "schválenie", "harmonogram", "report",
    "ďakujem", "pozdravom", "prosím", "zajtra", "pondelok", "piatok", "týždeň", "mesiac", "štvrťrok", "účtovníctvo",
    "sklad", "doprava", "zákazník", "dodávateľ", "obchod", "kancelária", "Bratislava", "Košice", "Žilina", "Nitra",
    "a", "v", "na", "so", "pre", "že", "sa", "je", "to", "ako", "ale", "aj", "po", "od", "do", "pri", "za", "o", "k", "s"};
const char* const kFirst[] = {"Ján", "Mária", "Peter", "Eva", "Tomáš", "Zuzana", "Martin", "Katarína", "Michal", "Lucia",
                              "Ľubomír", "Jana", "Štefan", "Anna", "Juraj", "Veronika", "Ondrej", "Simona", "Dušan", "Žofia"};
const char* const kLast[] = {"Novák", "Horváth", "Kováč", "Varga", "Tóth", "Nagy", "Baláž", "Szabó", "Molnár", "Šimko",
                             "Lukáč", "Kráľ", "Polák", "Hudák", "Čierny", "Ďurica", "Gašpar", "Richter", "Beňo", "Štefánik"};
const char* const kDomains[] = {"firma.sk", "posta.sk", "gmail.com", "zoznam.sk", "stavby.sk", "obchod.eu", "uctaren.sk"};
const char* const kFolders[] = {"INBOX", "INBOX", "INBOX", "Sent", "Archív", "Projekty"};

struct Corpus {
  std::mt19937 rng{20261217};
  template <std::size_t N>
  const char* pick(const char* const (&a)[N]) {
    return a[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
  }
  std::string sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += (i ? " " : "") + std::string(pick(kWords));
    return s;
  }
  std::string text_body(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += sentence(12) + ".\n";
    return s;
  }
};

std::string ascii_name(std::string_view name) {
  // Addresses carry the name without accents, as they usually do.
  std::string folded = core::bezdia_text(name);
  std::string out;
  for (char c : folded)
    if ((c >= 'a' && c <= 'z') || c == '.') out += c;
  return out;
}

// A store with `n` cached messages; built once per size and kept for the process.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<core::Store> store;
  std::size_t messages = 0;
  std::size_t body_bytes = 0;
  bool fts = false;
};

std::map<std::size_t, Fixture>& fixtures() {
  static std::map<std::size_t, Fixture> m;
  return m;
}

void check(const core::Result<void>& r, const char* what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().display());
    std::abort();
  }
}

Fixture& fixture(std::size_t n) {
  auto& all = fixtures();
  if (auto it = all.find(n); it != all.end()) return it->second;
  Fixture f;
  f.dir = std::filesystem::temp_directory_path() / fmt::format("pelinar-bench-{}-{}", ::getpid(), n);
  auto store = core::store_open(f.dir / "pelinar.sqlite");
  if (!store) std::abort();
  f.store = *store;
  f.messages = n;
  Corpus c;
  auto t0 = Clock::now();
  std::vector<core::MessageRow> rows;
  const std::int64_t start = 1'640'995'200;  // 2022-01-01
  for (std::size_t i = 0; i < n; ++i) {
    core::MessageRow m;
    m.account_id = fmt::format("acc-{}", i % 3);
    m.folder = kFolders[i % std::size(kFolders)];
    m.uid = static_cast<std::uint32_t>(i + 1);
    m.subject = (i % 4 == 0 ? "Re: " : "") + c.sentence(3 + static_cast<int>(i % 5));
    std::string first = c.pick(kFirst), last = c.pick(kLast);
    m.from_name = first + " " + last;
    m.from_email = ascii_name(first) + "." + ascii_name(last) + "@" + c.pick(kDomains);
    std::time_t t = start + static_cast<std::int64_t>(i) * (4 * 365 * 86400LL / static_cast<std::int64_t>(n));
    std::tm tm{};
    gmtime_r(&t, &tm);
    m.date = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min, tm.tm_sec);
    m.seen = i % 7 != 0;
    m.flagged = i % 31 == 0;
    m.size = 2000 + static_cast<std::uint32_t>(i % 50000);
    m.has_attachments = i % 5 == 0;
    m.message_id = fmt::format("{}@{}", i, "bench.test");
    rows.push_back(std::move(m));
  }
  // One synchronisation per account and folder.
  std::map<std::pair<std::string, std::string>, std::vector<core::MessageRow>> by_folder;
  for (auto& r : rows) by_folder[{r.account_id, r.folder}].push_back(r);
  for (auto& [key, list] : by_folder) check(core::messages_upsert(*f.store, key.first, key.second, list), "upsert");

  check(f.store->with([&](core::sql::Connection& conn) {
    return conn.transaction([&](core::sql::Connection& conn) -> core::Result<void> {
      auto st = conn.prepare("INSERT INTO bodies (account_id,folder,uid,html,text,att_names) VALUES (?1,?2,?3,?4,?5,?6)");
      if (!st) return std::unexpected(st.error());
      std::uniform_int_distribution<std::size_t> size(2048, 20480);
      for (const auto& r : rows) {
        std::string text = c.text_body(size(c.rng));
        std::optional<std::string> html;
        if (r.uid % 2 == 0) html = "<html><body><div style=\"font-family:Arial\"><p>" + text + "</p></div></body></html>";
        std::string att = r.has_attachments ? fmt::format("{}_{}.pdf scan-{}.jpg", c.pick(kWords), r.uid, r.uid % 97) : "";
        f.body_bytes += text.size() + (html ? html->size() : 0);
        st->reset();
        if (auto b = st->bind_all(r.account_id, r.folder, r.uid, html, text, att); !b) return b;
        if (auto e = st->execute(); !e) return std::unexpected(e.error());
      }
      return {};
    });
  }), "bodies");
  fmt::print(stderr, "store of {} messages, {:.0f} MB of bodies, built in {:.1f} s\n", n, f.body_bytes / 1e6,
             std::chrono::duration<double>(Clock::now() - t0).count());
  return all.emplace(n, std::move(f)).first->second;
}

void ensure_fts(Fixture& f) {
  if (f.fts) return;
  auto t0 = Clock::now();
  check(f.store->with([](core::sql::Connection& c) {
    return c.execute_batch(
        "CREATE VIRTUAL TABLE fts USING fts5(subject, snippet, from_name, from_email, text, html, att_names, "
        "tokenize = 'unicode61 remove_diacritics 2');"
        "INSERT INTO fts (rowid, subject, snippet, from_name, from_email, text, html, att_names) "
        "SELECT m.rowid, m.subject, m.snippet, m.from_name, m.from_email, b.text, b.html, b.att_names "
        "FROM messages m LEFT JOIN bodies b ON b.account_id=m.account_id AND b.folder=m.folder AND b.uid=m.uid;");
  }), "fts");
  f.fts = true;
  fmt::print(stderr, "FTS5 index over {} messages built in {:.1f} s\n", f.messages,
             std::chrono::duration<double>(Clock::now() - t0).count());
}

// ---------------------------------------------------------------- query shapes

struct Shape {
  const char* name;
  core::SearchQuery query;
  // The FTS5 reference: a MATCH expression (or "" for none) and the extra conditions.
  const char* fts_match;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s = {
      {"word_common", {.words = {"faktura"}}, "faktura*"},
      {"word_rare", {.words = {"xylofon"}}, "xylofon*"},
      {"three_words", {.words = {"zmluva", "termin", "kosice"}}, "zmluva* AND termin* AND kosice*"},
      {"sender", {.sender = "stefanik"}, "{from_name from_email}: stefanik*"},
      {"dates", {.date_from = "2023-03-01", .date_to = "2023-03-31"}, ""},
      {"unread_attachments", {.unread_only = true, .with_attachments = true}, ""},
      {"word_sender_dates",
       {.sender = "novak", .words = {"objednavka"}, .date_from = "2024-01-01", .date_to = "2024-12-31"},
       "{from_name from_email}: novak* AND objednavka*"},
  };
  return s;
}

std::string fts_statement(const Shape& s) {
  std::string sql =
      "SELECT m.account_id,m.folder,m.uid,m.subject,m.from_name,m.from_email,m.date,m.seen,m.flagged,m.snippet,"
      "m.size,m.has_attachments,m.message_id,m.thread_id FROM messages m";
  if (*s.fts_match) sql += " JOIN fts ON fts.rowid = m.rowid WHERE fts MATCH ?1";
  else sql += " WHERE 1=1";
  const auto& q = s.query;
  if (q.date_from) sql += " AND substr(m.date,1,10) >= '" + *q.date_from + "'";
  if (q.date_to) sql += " AND substr(m.date,1,10) <= '" + *q.date_to + "'";
  if (q.unread_only) sql += " AND m.seen=0";
  if (q.with_attachments) sql += " AND m.has_attachments=1";
  return sql + " ORDER BY m.date DESC LIMIT 300";
}

// Repeatedly takes the store lock for an empty operation while `running`, recording the longest wait.
struct Probe {
  explicit Probe(core::Store& store) : store_(store), thread_([this] { run(); }) {}
  ~Probe() {
    stop_ = true;
    thread_.join();
  }
  double max_wait_ms() const { return max_wait_ns_.load() / 1e6; }

 private:
  void run() {
    while (!stop_) {
      auto t0 = Clock::now();
      store_.with([](core::sql::Connection&) { return 0; });
      auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
      if (waited > max_wait_ns_) max_wait_ns_ = waited;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  core::Store& store_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> max_wait_ns_{0};
  std::thread thread_;
};

// CPU time of the calling thread, in milliseconds: on a busy machine wall time mostly measures
// the other processes.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void report(benchmark::State& state, std::vector<double>& ms, std::vector<double>& cpu, std::size_t rows,
            const Probe* probe) {
  auto at = [](std::vector<double>& v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
  };
  state.counters["p50_ms"] = at(ms, 0.50);
  state.counters["p95_ms"] = at(ms, 0.95);
  state.counters["p50_cpu_ms"] = at(cpu, 0.50);
  state.counters["p95_cpu_ms"] = at(cpu, 0.95);
  state.counters["rows"] = static_cast<double>(rows);
  if (probe) state.counters["lock_wait_max_ms"] = probe->max_wait_ms();
}

void BM_Search(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  const auto& shape = shapes()[static_cast<std::size_t>(state.range(1))];
  std::vector<double> ms, cpu;
  std::size_t rows = 0;
  Probe probe(*f.store);
  for (auto _ : state) {
    auto t0 = Clock::now();
    double c0 = thread_cpu_ms();
    auto r = core::messages_search(*f.store, shape.query);
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().display().c_str());
    else rows = r->size();
    // Let the probe in between searches, so that its longest wait is one search's hold.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
  }
  report(state, ms, cpu, rows, &probe);
}

void BM_SearchFts5(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  ensure_fts(f);
  const auto& shape = shapes()[static_cast<std::size_t>(state.range(1))];
  std::string sql = fts_statement(shape);
  std::vector<double> ms, cpu;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    double c0 = thread_cpu_ms();
    auto r = f.store->with([&](core::sql::Connection& c) {
      return *shape.fts_match ? c.query(sql, core::read_message_row, std::string(shape.fts_match))
                              : c.query(sql, core::read_message_row);
    });
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().display().c_str());
    else rows = r->size();
  }
  report(state, ms, cpu, rows, nullptr);
}

std::vector<std::int64_t> sizes() {
  std::vector<std::int64_t> out = {10'000, 100'000};
  if (const char* env = std::getenv("PELINAR_BENCH_SIZES")) {
    out.clear();
    for (std::string_view s = env; !s.empty();) {
      auto comma = s.find(',');
      out.push_back(std::stoll(std::string(s.substr(0, comma))));
      s = comma == std::string_view::npos ? "" : s.substr(comma + 1);
    }
  }
  return out;
}

// One run per size and shape; fewer iterations on the big store, whose scans take seconds.
void register_searches() {
  for (auto n : sizes())
    for (auto [name, fn] : {std::pair<const char*, void (*)(benchmark::State&)>{"BM_Search", BM_Search},
                            std::pair<const char*, void (*)(benchmark::State&)>{"BM_SearchFts5", BM_SearchFts5}})
      for (std::size_t i = 0; i < shapes().size(); ++i)
        benchmark::RegisterBenchmark(fmt::format("{}/{}/{}", name, n, shapes()[i].name).c_str(), fn)
            ->Args({n, static_cast<std::int64_t>(i)})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n >= 100'000 ? 10 : 20)
            ->UseRealTime();
}

// ---------------------------------------------------------------- writes

std::vector<core::MessageRow> window(std::uint32_t first, std::uint32_t count) {
  Corpus c;
  std::vector<core::MessageRow> rows;
  for (std::uint32_t u = first; u < first + count; ++u) {
    core::MessageRow m;
    m.uid = u;
    m.subject = c.sentence(5);
    m.from_name = "Ján Novák";
    m.from_email = "jan.novak@firma.sk";
    m.date = fmt::format("2025-{:02}-{:02}T10:00:00+00:00", 1 + u % 12, 1 + u % 28);
    m.size = 4000;
    rows.push_back(std::move(m));
  }
  return rows;
}

// A synchronisation window of 1,000 new headers written in one transaction.
void BM_UpsertWindow(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("pelinar-bench-{}-upsert", ::getpid());
  auto store = *core::store_open(dir / "pelinar.sqlite");
  const bool existing = state.range(0) == 1;
  auto rows = window(1, 1000);
  std::uint32_t folder = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = existing ? "INBOX" : fmt::format("F{}", folder++);
    if (existing && folder++ == 0) check(core::messages_upsert(*store, "a", name, rows), "seed");
    state.ResumeTiming();
    check(core::messages_upsert(*store, "a", name, rows), "upsert");
  }
  state.SetLabel(existing ? "1000 cached rows again (flags)" : "1000 new rows");
  state.SetItemsProcessed(state.iterations() * 1000);
  store.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UpsertWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pruning a folder of 100,000 cached rows against a listing of 100,000 UIDs (1% gone on the
// server), and against an empty listing.
void BM_Prune(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("pelinar-bench-{}-prune", ::getpid());
  auto store = *core::store_open(dir / "pelinar.sqlite");
  auto rows = window(1, 100'000);
  std::vector<std::uint32_t> listing;
  for (std::uint32_t u = 1; u <= 100'000; ++u)
    if (u % 100 != 0) listing.push_back(u);
  const bool empty_listing = state.range(0) == 1;
  if (empty_listing) listing.clear();
  for (auto _ : state) {
    state.PauseTiming();
    check(core::messages_upsert(*store, "a", "INBOX", rows), "seed");
    state.ResumeTiming();
    check(core::messages_prune(*store, "a", "INBOX", listing, true), "prune");
  }
  state.SetLabel(empty_listing ? "empty listing" : "99,000 UIDs listed");
  store.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Prune)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The folding itself, on ASCII and on Slovak prose.
void BM_Bezdia(benchmark::State& state) {
  Corpus c;
  std::string text = state.range(0) == 0 ? std::string(64 * 1024, 'x') : c.text_body(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(core::bezdia_text(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "slovak");
}
BENCHMARK(BM_Bezdia)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  register_searches();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& [n, f] : fixtures()) {
    f.store.reset();
    std::filesystem::remove_all(f.dir);
  }
  return 0;
}
