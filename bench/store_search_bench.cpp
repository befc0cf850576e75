// Local search on a realistic cache: the indexed search beside the LIKE scan it replaces and a
// plain FTS5 (unicode61) index as the reference, in one run, interleaved query by query.
//
// The cache holds N messages (10k, 100k) of three accounts and six folders with Slovak subjects
// and senders; every message has a cached plain-text body of 2–20 KB and every second one an
// HTML body as well (the worst case: every message opened or fetched ahead). The words follow a
// Zipf mix of the common business words, inflected Slovak-like forms and English words, so that
// common, rare and absent words behave as in real mail.
//
// Reported per query kind: p50/p95 of the indexed search, of the scan (fewer runs: a scan takes
// seconds at 100k) and of the FTS5 reference; for a random mix of a few hundred queries (words of
// 1–8 characters, senders, days, switches): p50, p95 and the slowest, and whether the indexed rows
// equal the scan's on a sample; the local search's ladder when it finds nothing; the index size
// beside the folded text it covers; and the cost per written message with and without the index.
// The FTS5 reference matches tokens by prefix, the search matches substrings: it is about speed,
// not identical answers.
//
//   store_search_bench --benchmark_filter=/10000/
//   PELINAR_BENCH_SIZES=10000 store_search_bench      (skip the 100k store)
//   PELINAR_BENCH_KEEP=/var/tmp/search-stores store_search_bench
//       keeps each store in that directory after the run and uses it again in the next one (the
//       100k store takes many minutes to write); a store written by another version of the index
//       is indexed again when it is opened
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include "pelinar/core/local_search.hpp"
#include "pelinar/core/store.hpp"

using namespace pelinar;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------- corpus

const char* const kCommon[] = {
    "faktúra", "objednávka", "stretnutie", "zmluva", "ponuka", "projekt", "termín", "porada", "rozpočet", "správa",
    "žiadosť", "potvrdenie", "dodávka", "platba", "úhrada", "reklamácia", "cenník", "prezentácia", "výkaz", "kalendár",
    "dovolenka", "školenie", "príloha", "oprava", "zľava", "návrh", "pripomienka", "schválenie", "harmonogram", "report",
    "ďakujem", "pozdravom", "prosím", "zajtra", "pondelok", "piatok", "týždeň", "mesiac", "štvrťrok", "účtovníctvo",
    "sklad", "doprava", "zákazník", "dodávateľ", "obchod", "kancelária", "Bratislava", "Košice", "Žilina", "Nitra",
    "a", "v", "na", "so", "pre", "že", "sa", "je", "to", "ako", "ale", "aj", "po", "od", "do", "pri", "za", "o", "k", "s"};
const char* const kSyllables[] = {"ka", "to", "va", "ne", "pri", "zo", "sta", "mi", "re", "lo", "ná", "že", "ši", "ľu", "čo",
                                  "dz", "ov", "ťa", "bra", "kra", "sk", "po", "de", "ja", "ú", "ý", "ra", "ve", "li", "mo"};
const char* const kEndings[] = {"a", "y", "e", "u", "ou", "ami", "ách", "ov", "om", "ia", "ie", "í", "iam", "ej", "ými", "ému"};
const char* const kFirst[] = {"Ján", "Mária", "Peter", "Eva", "Tomáš", "Zuzana", "Martin", "Katarína", "Michal", "Lucia",
                              "Ľubomír", "Jana", "Štefan", "Anna", "Juraj", "Veronika", "Ondrej", "Simona", "Dušan", "Žofia"};
const char* const kLast[] = {"Novák", "Horváth", "Kováč", "Varga", "Tóth", "Nagy", "Baláž", "Szabó", "Molnár", "Šimko",
                             "Lukáč", "Kráľ", "Polák", "Hudák", "Čierny", "Ďurica", "Gašpar", "Richter", "Beňo", "Štefánik"};
const char* const kDomains[] = {"firma.sk", "posta.sk", "gmail.com", "zoznam.sk", "stavby.sk", "obchod.eu", "uctaren.sk"};
// INBOX stands three times because the folder is chosen by position: half of the messages land in
// it and a sixth in each of the others.
const char* const kFolders[] = {"INBOX", "INBOX", "INBOX", "Sent", "Archív", "Projekty"};

// Source of the words, names and random numbers for the stores and the queries. Both seeds are
// fixed, so each new Corpus has the same vocabulary and repeats the same sequence of draws.
// Adding, removing or reordering a draw changes what every later draw returns, and with it the
// text of the whole store.
struct Corpus {
  std::mt19937 rng{20261217};
  // The position is the Zipf rank: 70 common words first, then 6,000 inflected forms, then 1,500
  // letter words, 7,570 in all. Inserting words at the front shifts the ranks behind them,
  // including the one rare_word() takes.
  std::vector<std::string> vocabulary;
  std::discrete_distribution<std::size_t> zipf;

  Corpus() {
    for (const char* w : kCommon) vocabulary.emplace_back(w);
    // An engine of its own for the vocabulary, so that building it leaves rng at its starting
    // point.
    std::mt19937 gen(7);
    auto pick_from = [&](auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(gen)]; };
    for (int i = 0; i < 3000; ++i) {
      std::string stem;
      for (int s = std::uniform_int_distribution<int>(1, 3)(gen); s > 0; --s) stem += pick_from(kSyllables);
      // Two forms of one stem stand next to each other, so they share their first trigrams. Both
      // endings are drawn independently and may be equal, in which case the word is in the list
      // twice.
      vocabulary.push_back(stem + pick_from(kEndings));
      vocabulary.push_back(stem + pick_from(kEndings));
    }
    for (int i = 0; i < 1500; ++i) {
      std::string w;
      // The string holds 24 letters, q and x being left out, so the indexes 0 to 23 stay clear of
      // its terminating zero.
      for (int n = std::uniform_int_distribution<int>(3, 9)(gen); n > 0; --n)
        w += "abcdefghijklmnoprstuvwyz"[std::uniform_int_distribution<int>(0, 23)(gen)];
      vocabulary.push_back(w);
    }
    std::vector<double> weights;
    // The first word weighs 1, the 70th about 0.0115 and the 5,001st about 0.00013. The
    // distribution normalises the weights itself, so they need not add up to 1.
    for (std::size_t i = 0; i < vocabulary.size(); ++i) weights.push_back(1.0 / std::pow(static_cast<double>(i + 1), 1.05));
    zipf = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  // Takes the array by reference so that its length is deduced; a pointer would lose it.
  template <std::size_t N>
  const char* pick(const char* const (&a)[N]) {
    return a[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
  }
  // The reference points into the vocabulary and is valid as long as this Corpus.
  const std::string& word() { return vocabulary[zipf(rng)]; }
  std::string sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += (i ? " " : "") + word();
    return s;
  }
  // Adds whole sentences until the size is reached, so the result has at least the given number of
  // bytes and may run over by part of a sentence. Each sentence ends with a line break, which
  // make_body() uses to cut paragraphs.
  std::string text_body(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += sentence(12) + ".\n";
    return s;
  }
};

// Whatever the folding does not turn into a–z or a dot is dropped, so the result can go straight
// into an address.
std::string ascii_name(std::string_view name) {
  // Addresses carry the name without accents, as they usually do.
  std::string folded = core::bezdia_text(name);
  std::string out;
  for (char c : folded)
    if ((c >= 'a' && c <= 'z') || c == '.') out += c;
  return out;
}

// For steps whose failure would leave a benchmark measuring the wrong data: it ends the whole
// process. The search benchmarks report a failed search with SkipWithError instead, and the others
// go on.
void check(const core::Result<void>& r, const char* what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().display());
    std::abort();
  }
}

// UTC, whatever the time zone of the machine, so the same message gets the same date everywhere:
// 1640995200 gives 2022-01-01T00:00:00+00:00. The fixed width makes text order equal time order,
// and the first ten characters are the day that the date filters compare.
std::string date_text(std::int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

struct Body {
  std::optional<std::string> html;
  std::string text;
  std::string att;
};

// Draws from the caller's Corpus, so the content depends on how many draws came before as well as
// on the uid. The uid decides only whether there is HTML (even ones) and the numbers in the
// attachment names.
Body make_body(Corpus& c, std::uint32_t uid, bool attachments) {
  Body b;
  b.text = c.text_body(std::uniform_int_distribution<std::size_t>(2048, 20480)(c.rng));
  if (uid % 2 == 0) {
    std::string html = "<html><head><style>p{margin:0 0 8px}</style></head><body><div style=\"font-family:Arial\">";
    // One paragraph per line of the text. After the last line break `at` equals the size and the
    // loop ends, so no empty paragraph follows; a last line without a break is taken up to the
    // end.
    for (std::size_t at = 0; at < b.text.size();) {
      auto end = b.text.find('\n', at);
      html += "<p>" + b.text.substr(at, end - at) + "</p>\n";
      at = end == std::string::npos ? b.text.size() : end + 1;
    }
    b.html = html + "</div></body></html>";
  }
  if (attachments) b.att = fmt::format("{}_{}.pdf scan-{}.jpg", c.word(), uid, uid % 97);
  return b;
}

// A store with `n` cached messages; built once per size and kept for the process.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<core::Store> store;
  std::size_t messages = 0;
  // Bytes of the text and HTML bodies as written, before any folding.
  std::size_t body_bytes = 0;
  // Seconds for making up the messages as well as writing and indexing them. For a kept store it
  // is the time of the run that wrote it.
  double build_s = 0;
  // Whether the reference table is already in this store, so that it is created once however many
  // benchmarks ask for it.
  bool fts = false;
  bool kept = false;  // lives in PELINAR_BENCH_KEEP: not removed at the end
};

// First column of the first row, or -1 when the query fails. A failure therefore shows up as a
// negative size in the report and does not stop the run.
std::int64_t query_i64(core::Store& store, const std::string& sql) {
  auto r = store.with([&](core::sql::Connection& c) { return c.query_row(sql, [](const core::sql::Row& r) { return r.i64(0); }); });
  return r ? *r : -1;
}

// A std::map does not move its elements when others are added, so the references that fixture()
// hands out stay valid when another size is built.
std::map<std::size_t, Fixture>& fixtures() {
  static std::map<std::size_t, Fixture> m;
  return m;
}

// Returns the store of the given size and builds it on the first call. The benchmarks call it
// before their loop, so the minutes of building are not in their times. A kept store is recognised
// by its size alone: after a change to the corpus or to the message fields its directory has to be
// removed, or the queries run on the old content.
Fixture& fixture(std::size_t n) {
  auto& all = fixtures();
  if (auto it = all.find(n); it != all.end()) return it->second;
  Fixture f;
  const char* keep = std::getenv("PELINAR_BENCH_KEEP");
  f.kept = keep && *keep;
  // The process id keeps the temporary stores of two runs at the same time apart. A kept store has
  // no such number, because the next run must find it under the same name.
  f.dir = f.kept ? std::filesystem::path(keep) / fmt::format("store-{}", n)
                 : std::filesystem::temp_directory_path() / fmt::format("pelinar-bench-{}-{}", ::getpid(), n);
  // A kept store is complete once its description is written, after the last body.
  const auto description = f.dir / "written.txt";
  // Has to happen before the store is opened. Without the description an earlier run stopped
  // halfway, and writing the same messages again would run into its rows.
  if (f.kept && !std::filesystem::exists(description)) std::filesystem::remove_all(f.dir);
  // Covers the opening itself, so an index rebuilt while opening is part of the time printed
  // below.
  auto t_open = Clock::now();
  auto store = core::store_open(f.dir / "pelinar.sqlite");
  if (!store) std::abort();
  f.store = *store;
  f.messages = n;
  if (f.kept && std::filesystem::exists(description)) {
    std::ifstream in(description);
    in >> f.body_bytes >> f.build_s;
    // The reference table is created after the description is written, so only the schema can tell
    // whether an earlier run got that far. Creating it a second time would fail.
    f.fts = query_i64(*f.store, "SELECT count(*) FROM sqlite_master WHERE name = 'fts'") == 1;
    fmt::print(stderr, "store of {} messages, {:.0f} MB of bodies, kept from an earlier run (opened in {:.1f} s)\n", n,
               f.body_bytes / 1e6, std::chrono::duration<double>(Clock::now() - t_open).count());
    return all.emplace(n, std::move(f)).first->second;
  }
  Corpus c;
  auto t0 = Clock::now();
  std::vector<core::MessageRow> rows;
  const std::int64_t start = 1'640'995'200;  // 2022-01-01
  for (std::size_t i = 0; i < n; ++i) {
    core::MessageRow m;
    // Account and folder both follow from i modulo 6, which gives six pairs. The accounts acc-0,
    // acc-1 and acc-2 each have an INBOX, and acc-0 also has Sent (i = 3), acc-1 Archív (i = 4)
    // and acc-2 Projekty (i = 5).
    m.account_id = fmt::format("acc-{}", i % 3);
    m.folder = kFolders[i % std::size(kFolders)];
    // Unique across the whole store and not just within a folder. Being i + 1, it also makes every
    // second message one with HTML in make_body().
    m.uid = static_cast<std::uint32_t>(i + 1);
    m.subject = (i % 4 == 0 ? "Re: " : "") + c.sentence(3 + static_cast<int>(i % 5));
    std::string first = c.pick(kFirst), last = c.pick(kLast);
    m.from_name = first + " " + last;
    m.from_email = ascii_name(first) + "." + ascii_name(last) + "@" + c.pick(kDomains);
    // Spreads the messages evenly over four years, with dates rising with the uid. The step is a
    // whole number of seconds: 126,144,000 / 10,000 = 12,614, about three and a half hours, and
    // 1,261 at 100,000 messages. The last date stays within 2025, the last year random_mix() asks
    // for.
    m.date = date_text(start + static_cast<std::int64_t>(i) * (4 * 365 * 86400LL / static_cast<std::int64_t>(n)));
    m.seen = i % 7 != 0;
    m.flagged = i % 31 == 0;
    m.size = 2000 + static_cast<std::uint32_t>(i % 50000);
    // The same flag decides below whether the body gets attachment names, so the switch and the
    // names agree.
    m.has_attachments = i % 5 == 0;
    m.message_id = fmt::format("{}@{}", i, "bench.test");
    rows.push_back(std::move(m));
  }
  // One synchronisation per account and folder.
  std::map<std::pair<std::string, std::string>, std::vector<core::MessageRow>> by_folder;
  // Copies the rows, because the loop over the bodies still needs them in their original order.
  for (auto& r : rows) by_folder[{r.account_id, r.folder}].push_back(r);
  for (auto& [key, list] : by_folder) check(core::messages_upsert(*f.store, key.first, key.second, list), "upsert");

  // The bodies, a transaction per thousand.
  for (std::size_t from = 0; from < rows.size(); from += 1000) {
    check(f.store->with([&](core::sql::Connection& conn) {
      return conn.transaction([&](core::sql::Connection& conn) -> core::Result<void> {
        // Prepared once per transaction and used again for each row, which saves parsing the SQL a
        // thousand times.
        auto st = conn.prepare("INSERT INTO bodies (account_id,folder,uid,html,text,att_names) VALUES (?1,?2,?3,?4,?5,?6)");
        if (!st) return std::unexpected(st.error());
        // The upper bound cuts the last batch short: 2,500 rows go in as 1,000, 1,000 and 500.
        for (std::size_t i = from; i < std::min(rows.size(), from + 1000); ++i) {
          const auto& r = rows[i];
          Body b = make_body(c, r.uid, r.has_attachments);
          f.body_bytes += b.text.size() + (b.html ? b.html->size() : 0);
          // SQLite refuses new values on a statement that has been stepped and not reset, so this
          // comes before the binding.
          st->reset();
          if (auto e = st->bind_all(r.account_id, r.folder, r.uid, b.html, b.text, b.att); !e) return e;
          if (auto e = st->execute(); !e) return std::unexpected(e.error());
        }
        return {};
      });
    }), "bodies");
  }
  f.build_s = std::chrono::duration<double>(Clock::now() - t0).count();
  fmt::print(stderr, "store of {} messages, {:.0f} MB of bodies, written and indexed in {:.1f} s\n", n, f.body_bytes / 1e6,
             f.build_s);
  // Must stay the last step of the build, since the file's existence is what marks the store as
  // complete. The two numbers are read back in the same order.
  if (f.kept) std::ofstream(description) << f.body_bytes << ' ' << f.build_s << '\n';
  return all.emplace(n, std::move(f)).first->second;
}

// Builds the reference index on first use. Its time is printed on its own and does not enter
// build_s. In a kept store the table stays for the next run.
void ensure_fts(Fixture& f) {
  if (f.fts) return;
  auto t0 = Clock::now();
  // Each entry takes the rowid of its message, and fts_statement() joins on that. The LEFT JOIN
  // keeps messages without a body. The tokenizer strips accents, which is why the MATCH texts in
  // kinds() are written without them.
  check(f.store->with([](core::sql::Connection& c) {
    return c.execute_batch(
        "CREATE VIRTUAL TABLE fts USING fts5(subject, snippet, from_name, from_email, text, html, att_names, "
        "tokenize = 'unicode61 remove_diacritics 2');"
        "INSERT INTO fts (rowid, subject, snippet, from_name, from_email, text, html, att_names) "
        "SELECT m.rowid, m.subject, m.snippet, m.from_name, m.from_email, b.text, b.html, b.att_names "
        "FROM messages m LEFT JOIN bodies b ON b.account_id=m.account_id AND b.folder=m.folder AND b.uid=m.uid;");
  }), "fts");
  f.fts = true;
  fmt::print(stderr, "FTS5 reference index over {} messages built in {:.1f} s\n", f.messages,
             std::chrono::duration<double>(Clock::now() - t0).count());
}

// ---------------------------------------------------------------- measuring

double elapsed_ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Value at the nearest rank, on a sorted copy. With 20 runs p95 is 0.95 * 19 + 0.5 = 18.55, index
// 18, the second slowest; with 3 scans it is index 2, the slowest. p = 1.0 gives the maximum, and
// an empty list gives 0.
double at(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// The one-minute load average, or -1 when the system gives none. It stands beside the times to
// show whether the machine was busy with other work.
double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// From this size on the benchmarks run fewer scans: 3 instead of 8 per query kind, and 20 instead
// of 60 checked queries in the random mix.
bool big(std::size_t n) { return n >= 100'000; }

// ---------------------------------------------------------------- query kinds

struct Kind {
  const char* name;
  core::SearchQuery query;
  // Not owned: it points to a literal or to the static string of rare_match(), so it stays valid
  // as long as the list of kinds is used.
  const char* fts_match;  // the FTS5 reference's MATCH ("" for none)
};

// A word far down the Zipf list (a few dozen messages), folded as the index holds it.
const std::string& rare_word() {
  // Position 5,000 falls among the inflected forms, as the first form of stem number 2,465 (70 + 2
  // * 2,465). A new Corpus has the same vocabulary as the one that filled the store, so the word
  // is one that the messages can hold.
  static const std::string w = core::bezdia_text(Corpus().vocabulary[5000]);
  return w;
}
// Static because kinds() keeps only the pointer to its characters.
const std::string& rare_match() {
  static const std::string m = rare_word() + "*";
  return m;
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"word_common", {.words = {"faktura"}}, "faktura*"},
      {"word_rare", {.words = {rare_word()}}, rare_match().c_str()},
      // Five common syllables: longer than any word of the corpus, every trigram common.
      {"word_absent", {.words = {"pristanekalo"}}, "pristanekalo*"},
      // An inflection of the commonest word that no message holds: every trigram in every message.
      {"word_absent_inflected", {.words = {"faktúrami"}}, "fakturami*"},
      {"two_words_absent", {.words = {"objednávkami", "zmluvami"}}, "objednavkami* AND zmluvami*"},
      {"three_words", {.words = {"zmluva", "termin", "kosice"}}, "zmluva* AND termin* AND kosice*"},
      {"two_letters_and_longer", {.words = {"na", "objednavka"}}, "na* AND objednavka*"},
      {"two_letters_rare", {.words = {"qz"}}, "qz*"},
      {"sender", {.sender = "stefanik"}, "{from_name from_email}: stefanik*"},
      {"dates", {.date_from = "2023-03-01", .date_to = "2023-03-31"}, ""},
      {"word_sender_dates",
       {.sender = "novak", .words = {"objednavka"}, .date_from = "2024-01-01", .date_to = "2024-12-31"},
       "{from_name from_email}: novak* AND objednavka*"},
  };
  return k;
}

// The reference's query for one kind. The columns have to stay in the order that
// core::read_message_row reads them.
std::string fts_statement(const Kind& k) {
  std::string sql =
      "SELECT m.account_id,m.folder,m.uid,m.subject,m.from_name,m.from_email,m.date,m.seen,m.flagged,m.snippet,"
      "m.size,m.has_attachments,m.message_id,m.thread_id FROM messages m";
  // The placeholder is there only when the kind has a MATCH text, and BM_Kind binds a value under
  // the same condition. The other branch starts with a condition that is always true, so that the
  // filters below can simply add their AND.
  if (*k.fts_match) sql += " JOIN fts ON fts.rowid = m.rowid WHERE fts MATCH ?1";
  else sql += " WHERE 1=1";
  // Words and sender come in through the MATCH text alone. A kind that changes them in its query
  // has to change fts_match too, or the two sides measure different questions.
  const auto& q = k.query;
  if (q.date_from) sql += " AND substr(m.date,1,10) >= '" + *q.date_from + "'";
  // Comparing only the day keeps the last day in: 2023-03-31T18:00:00 is cut to 2023-03-31 and
  // passes, while the full text would sort after the limit and drop out.
  if (q.date_to) sql += " AND substr(m.date,1,10) <= '" + *q.date_to + "'";
  if (q.unread_only) sql += " AND m.seen=0";
  if (q.with_attachments) sql += " AND m.has_attachments=1";
  return sql + " ORDER BY m.date DESC LIMIT 300";
}

// One kind: the indexed search, the scan and the reference, interleaved run by run.
void BM_Kind(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  ensure_fts(f);
  // The second argument is the position in kinds(), as register_searches() passes it.
  const auto& kind = kinds()[static_cast<std::size_t>(state.range(1))];
  // Only the first runs include a scan; the indexed search and the reference do all twenty.
  // Interleaving them means that a slow spell of the machine touches all three.
  const int runs = 20, scan_runs = big(f.messages) ? 3 : 8;
  std::string sql = fts_statement(kind);
  std::vector<double> indexed, scanned, reference;
  std::size_t rows = 0;
  bool same = true;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto a = core::messages_search(*f.store, kind.query);
      indexed.push_back(elapsed_ms(t0));
      if (!a) return state.SkipWithError(a.error().display().c_str());
      rows = a->size();
      if (i < scan_runs) {
        t0 = Clock::now();
        auto b = core::messages_search_scan(*f.store, kind.query);
        scanned.push_back(elapsed_ms(t0));
        if (!b) return state.SkipWithError(b.error().display().c_str());
        // Compares the whole results, order included, and one difference in any run keeps it
        // false.
        same = same && *a == *b;
      }
      t0 = Clock::now();
      auto r = f.store->with([&](core::sql::Connection& c) {
        return *kind.fts_match ? c.query(sql, core::read_message_row, std::string(kind.fts_match))
                               : c.query(sql, core::read_message_row);
      });
      reference.push_back(elapsed_ms(t0));
      if (!r) return state.SkipWithError(r.error().display().c_str());
    }
  }
  state.counters["idx_p50_ms"] = at(indexed, 0.5);
  state.counters["idx_p95_ms"] = at(indexed, 0.95);
  state.counters["scan_p50_ms"] = at(scanned, 0.5);
  state.counters["scan_p95_ms"] = at(scanned, 0.95);
  state.counters["fts5_p50_ms"] = at(reference, 0.5);
  state.counters["fts5_p95_ms"] = at(reference, 0.95);
  // Ratio of the medians. The lower limit of a microsecond avoids a division by zero when the
  // indexed search is too fast for the clock.
  state.counters["scan_over_idx"] = at(scanned, 0.5) / std::max(at(indexed, 0.5), 1e-3);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["same_rows"] = same;
  state.counters["load"] = load_average();
}

// ---------------------------------------------------------------- the random mix

// Queries as a user or the AI writes them: one to three words of 1–8 characters cut out of the
// cached text (in their own case and accents), sometimes a sender, days, the two switches.
std::vector<core::SearchQuery> random_mix(std::size_t count) {
  // A fresh Corpus and a fixed seed give the same queries for each store size and each run, so
  // their times can be compared.
  Corpus c;
  std::mt19937 rng(4105);
  auto piece = [&](const std::string& text) {
    // Byte offsets where a UTF-8 character starts; continuation bytes (binary 10xxxxxx) are
    // skipped, so a cut never splits a letter. "úhrada" gives 0, 2, 3, 4, 5, 6 and the end, 7. Two
    // characters from the first one are bytes 0 to 3, "úh".
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(text.size());
    std::size_t chars = starts.size() - 1;
    // A text shorter than the drawn length is limited to what it has, so "a" always gives one
    // character. That also keeps chars - len below from going under zero.
    std::size_t len = std::min<std::size_t>(chars, std::uniform_int_distribution<std::size_t>(1, 8)(rng));
    std::size_t first = std::uniform_int_distribution<std::size_t>(0, chars - len)(rng);
    return text.substr(starts[first], starts[first + len] - starts[first]);
  };
  std::vector<core::SearchQuery> out;
  for (std::size_t i = 0; i < count; ++i) {
    core::SearchQuery q;
    // A quarter of the pieces come from two words, so a piece may contain the space between them.
    for (int w = std::uniform_int_distribution<int>(1, 3)(rng); w > 0; --w)
      q.words.push_back(piece(rng() % 4 == 0 ? c.sentence(2) : c.word()));
    if (rng() % 5 == 0) q.sender = piece(std::string(c.pick(kLast)));
    if (rng() % 6 == 0) {
      int y = 2022 + static_cast<int>(rng() % 4), m = 1 + static_cast<int>(rng() % 12);
      q.date_from = fmt::format("{:04}-{:02}-01", y, m);
      // The 28th exists in every month, so no calendar is needed.
      q.date_to = fmt::format("{:04}-{:02}-28", y, m);
    }
    q.unread_only = rng() % 8 == 0;
    q.with_attachments = rng() % 8 == 0;
    q.limit = rng() % 4 == 0 ? 100 : 300;
    out.push_back(std::move(q));
  }
  return out;
}

// PELINAR_BENCH_SLOW_MS=100 prints every query of the mix that took longer.
double slow_ms() {
  // Read once. Without the variable, or when its text is not a number, it is 0 and nothing is
  // printed.
  static const double ms = std::getenv("PELINAR_BENCH_SLOW_MS") ? std::atof(std::getenv("PELINAR_BENCH_SLOW_MS")) : 0;
  return ms;
}

// The brackets make a space at the edge of a piece visible in the printed line.
std::string describe(const core::SearchQuery& q) {
  std::string s = "words";
  for (const auto& w : q.words) s += " [" + w + "]";
  if (q.sender) s += " sender [" + *q.sender + "]";
  if (q.date_from) s += " days " + *q.date_from + ".." + q.date_to.value_or("");
  if (q.unread_only) s += " unread";
  if (q.with_attachments) s += " attachments";
  return s + fmt::format(" limit {}", q.limit);
}

void BM_RandomMix(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  const auto queries = random_mix(300);
  // Only the first queries of the mix are compared with the scan, which would otherwise take up
  // nearly all of the run.
  const std::size_t sample = big(f.messages) ? 20 : 60;
  std::vector<double> ms;
  std::size_t over_500 = 0, differ = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      auto t0 = Clock::now();
      auto a = core::messages_search(*f.store, queries[i]);
      ms.push_back(elapsed_ms(t0));
      if (!a) return state.SkipWithError(a.error().display().c_str());
      over_500 += ms.back() > 500;
      if (slow_ms() > 0 && ms.back() > slow_ms()) fmt::print(stderr, "{:.0f} ms: {}\n", ms.back(), describe(queries[i]));
      // The check runs after the time has been taken, so the scan is not part of the query's
      // measured time.
      if (i < sample) {
        auto b = core::messages_search_scan(*f.store, queries[i]);
        if (!b) return state.SkipWithError(b.error().display().c_str());
        differ += *a != *b;
      }
    }
  }
  // Each query runs once, so these percentiles are over the 300 different queries and not over
  // repeats of one.
  state.counters["p50_ms"] = at(ms, 0.5);
  state.counters["p95_ms"] = at(ms, 0.95);
  state.counters["max_ms"] = at(ms, 1.0);
  state.counters["over_500ms"] = static_cast<double>(over_500);
  state.counters["checked_vs_scan"] = static_cast<double>(sample);
  state.counters["differ_from_scan"] = static_cast<double>(differ);
  state.counters["load"] = load_average();
}

// The local search's ladder when nothing matches: the words, the words without days, each word,
// their beginnings (words made of common syllables, so that every piece is a common trigram).
void BM_LadderNothingFound(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  core::AiFilter filter{.slova = {"ýúčoskrami", "ťaýdzovemi"}, .od_datumu = "2024-01-01", .do_datumu = "2024-06-30"};
  std::vector<double> ms;
  std::string note;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      auto t0 = Clock::now();
      auto a = core::search_cached_mail(*f.store, filter);
      ms.push_back(elapsed_ms(t0));
      if (!a) return state.SkipWithError(a.error().display().c_str());
      // Only the note of the last run is kept, and it becomes the benchmark's label, showing what
      // the search reported.
      note = a->note;
    }
  }
  state.SetLabel(note);
  state.counters["p50_ms"] = at(ms, 0.5);
  // With ten runs this is index 9, the slowest of them.
  state.counters["p95_ms"] = at(ms, 0.95);
  state.counters["load"] = load_average();
}

// ---------------------------------------------------------------- size

void BM_IndexSize(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  // Without the reference table its size would be reported as zero. The table also counts towards
  // the size of the file.
  ensure_fts(f);
  // Bytes of the database pages of the tables and indexes whose names match, or 0 when none does.
  // It needs an SQLite built with the dbstat table; without it query_i64() gives -1. The closing %
  // in a pattern takes in the tables that a virtual table keeps its data in.
  auto pages = [&](const char* pattern) {
    return query_i64(*f.store, fmt::format("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE '{}'", pattern));
  };
  std::int64_t folded = 0, text = 0, grams = 0, keys = 0, date_index = 0, reference = 0, file = 0;
  for (auto _ : state) {
    // The cast to BLOB makes length() count bytes; on text it counts characters, and the sum could
    // not be set against page sizes.
    folded = query_i64(*f.store,
                      "SELECT sum(length(CAST(search_fold(m.subject) AS BLOB)) + length(CAST(search_fold(m.snippet) AS BLOB)) + "
                      "length(CAST(search_fold(m.from_name) AS BLOB)) + length(CAST(search_fold(m.from_email) AS BLOB)) + "
                      "length(CAST(search_fold(b.text) AS BLOB)) + length(CAST(search_fold(b.html) AS BLOB)) + "
                      "length(CAST(search_fold(b.att_names) AS BLOB))) FROM messages m LEFT JOIN bodies b ON "
                      "b.account_id=m.account_id AND b.folder=m.folder AND b.uid=m.uid");
    text = pages("search_text%");
    grams = pages("search_grams%");
    // SQLite names the indexes it creates for a table's own constraints sqlite_autoindex_ and the
    // table name, so they need a pattern of their own.
    keys = pages("search_keys") + pages("sqlite_autoindex_search_keys%");
    date_index = pages("idx_messages_newest");
    reference = pages("fts%");
    file = pages("%");
  }
  const double mb = 1e6;
  state.counters["folded_MB"] = folded / mb;
  state.counters["trigram_MB"] = text / mb;
  state.counters["short_MB"] = grams / mb;
  state.counters["keys_MB"] = keys / mb;
  state.counters["date_index_MB"] = date_index / mb;
  // Trigram, short and key tables against the folded text. The date index is left out and has its
  // own counter.
  state.counters["index_over_folded"] = static_cast<double>(text + grams + keys) / static_cast<double>(folded);
  state.counters["fts5_ref_MB"] = reference / mb;
  state.counters["file_MB"] = file / mb;
  state.counters["build_s"] = f.build_s;
}

// ---------------------------------------------------------------- writes

// Messages with bodies written in transactions of 100, into a store with the index and into one
// without it (its triggers dropped), batch by batch in turn: milliseconds per message.
void BM_InsertCost(benchmark::State& state) {
  auto base = std::filesystem::temp_directory_path() / fmt::format("pelinar-bench-{}-insert", ::getpid());
  auto indexed = *core::store_open(base / "indexed" / "pelinar.sqlite");
  auto bare = *core::store_open(base / "bare" / "pelinar.sqlite");
  // The search index is kept up by these triggers, so without them the same inserts measure the
  // bare tables. The list has to match the triggers in the store's schema: a name that does not
  // exist fails the batch and check() ends the run.
  check(bare->with([](core::sql::Connection& c) {
    return c.execute_batch(
        "DROP TRIGGER search_messages_insert; DROP TRIGGER search_messages_delete; DROP TRIGGER search_messages_update;"
        "DROP TRIGGER search_bodies_insert; DROP TRIGGER search_bodies_delete; DROP TRIGGER search_bodies_update;"
        "DROP TRIGGER search_messages_switches;");
  }), "bare store");
  Corpus c;
  std::vector<double> with_ms, without_ms;
  std::uint32_t uid = 0;
  // Writes one batch and returns the milliseconds per message. Headers and bodies are both timed;
  // making up the rows is done before the clock starts.
  auto write = [&](core::Store& store, std::uint32_t first, const std::vector<Body>& bodies) {
    std::vector<core::MessageRow> rows;
    for (std::uint32_t i = 0; i < bodies.size(); ++i) {
      core::MessageRow m;
      m.uid = first + i;
      m.subject = c.sentence(5);
      m.from_name = "Ján Novák";
      m.from_email = "jan.novak@firma.sk";
      m.date = date_text(1'700'000'000 + first + i);
      rows.push_back(std::move(m));
    }
    auto t0 = Clock::now();
    check(core::messages_upsert(store, "a", "INBOX", rows), "upsert");
    check(store.with([&](core::sql::Connection& conn) {
      return conn.transaction([&](core::sql::Connection& conn) -> core::Result<void> {
        for (std::uint32_t i = 0; i < bodies.size(); ++i) {
          auto r = conn.execute("INSERT INTO bodies (account_id,folder,uid,html,text,att_names) VALUES ('a','INBOX',?1,?2,?3,?4)",
                                first + i, bodies[i].html, bodies[i].text, bodies[i].att);
          if (!r) return std::unexpected(r.error());
        }
        return {};
      });
    }), "bodies");
    return elapsed_ms(t0) / static_cast<double>(bodies.size());
  };
  for (auto _ : state) {
    for (int batch = 0; batch < 10; ++batch) {
      std::vector<Body> bodies;
      // Made once per batch, outside the timing, and given to both stores, so that they write
      // identical bodies.
      for (int i = 0; i < 100; ++i) bodies.push_back(make_body(c, uid + static_cast<std::uint32_t>(i), i % 5 == 0));
      with_ms.push_back(write(*indexed, uid, bodies));
      without_ms.push_back(write(*bare, uid, bodies));
      // Moves on to unused uids, so the next batch again inserts new rows in both stores.
      uid += 100;
    }
  }
  state.counters["ms_per_msg_indexed"] = at(with_ms, 0.5);
  state.counters["ms_per_msg_without"] = at(without_ms, 0.5);
  state.counters["load"] = load_average();
  // Both stores are let go before their directory is removed.
  indexed.reset();
  bare.reset();
  std::filesystem::remove_all(base);
}
// One iteration already writes 1,000 messages into each store, in ten batches whose median is
// reported.
BENCHMARK(BM_InsertCost)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The sizes to register, from a comma-separated list when the variable is set: "1000,50000" gives
// two. A trailing comma is harmless, but each piece has to start with a number, or std::stoll
// throws. A variable set to nothing leaves the list empty, and no search benchmark is registered.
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

// Registered while running and not with the BENCHMARK macro, because the sizes come from the
// environment and the names from kinds(). One iteration is enough, since the functions repeat the
// queries themselves and report their own percentiles; the time column covers all of that
// together.
void register_searches() {
  for (auto n : sizes()) {
    for (std::size_t i = 0; i < kinds().size(); ++i)
      benchmark::RegisterBenchmark(fmt::format("BM_Kind/{}/{}", n, kinds()[i].name).c_str(), BM_Kind)
          ->Args({n, static_cast<std::int64_t>(i)})
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
    // The library appends the argument to the name, so the size appears twice. With something
    // always following the first one, a filter such as /10000/ matches these benchmarks as well as
    // the query kinds.
    benchmark::RegisterBenchmark(fmt::format("BM_RandomMix/{}", n).c_str(), BM_RandomMix)
        ->Args({n})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark(fmt::format("BM_LadderNothingFound/{}", n).c_str(), BM_LadderNothingFound)
        ->Args({n})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark(fmt::format("BM_IndexSize/{}", n).c_str(), BM_IndexSize)
        ->Args({n})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
  }
}

// A synchronisation window of 1,000 new headers written in one transaction.
std::vector<core::MessageRow> window(std::uint32_t first, std::uint32_t count) {
  // A fresh Corpus on each call, so the same range gives the same rows.
  Corpus c;
  std::vector<core::MessageRow> rows;
  for (std::uint32_t u = first; u < first + count; ++u) {
    core::MessageRow m;
    m.uid = u;
    m.subject = c.sentence(5);
    m.from_name = "Ján Novák";
    m.from_email = "jan.novak@firma.sk";
    // Days stop at 28 to be valid in any month: uid 1000 gives month 1 + 4 and day 1 + 20, so
    // 2025-05-21.
    m.date = fmt::format("2025-{:02}-{:02}T10:00:00+00:00", 1 + u % 12, 1 + u % 28);
    m.size = 4000;
    rows.push_back(std::move(m));
  }
  return rows;
}

void BM_UpsertWindow(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("pelinar-bench-{}-upsert", ::getpid());
  auto store = *core::store_open(dir / "pelinar.sqlite");
  // Argument 0 writes each window into a new folder; argument 1 writes the same rows over those
  // already cached.
  const bool existing = state.range(0) == 1;
  auto rows = window(1, 1000);
  // Counts in one mode only: for new rows it numbers the folders, so each iteration inserts and
  // never updates; for existing rows it singles out the first iteration, which seeds INBOX with
  // the timing paused.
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
  // The library may call this function several times with more iterations. Removing the directory
  // at the end lets each call start with an empty store and count folders from F0 again.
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
  // Leaves out every hundredth uid, so 99,000 are listed and 1,000 of the cached rows are missing
  // from the listing.
  std::vector<std::uint32_t> listing;
  for (std::uint32_t u = 1; u <= 100'000; ++u)
    if (u % 100 != 0) listing.push_back(u);
  const bool empty_listing = state.range(0) == 1;
  if (empty_listing) listing.clear();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a full folder again, since the previous one pruned it. The timing is
    // paused, because writing 100,000 rows is not what is measured.
    check(core::messages_upsert(*store, "a", "INBOX", rows), "seed");
    state.ResumeTiming();
    check(core::messages_prune(*store, "a", "INBOX", listing, true), "prune");
  }
  state.SetLabel(empty_listing ? "empty listing" : "99,000 UIDs listed");
  store.reset();
  std::filesystem::remove_all(dir);
}
// Fixed at three iterations: the unmeasured seeding is long, and left to itself the library would
// repeat it until enough measured time had gathered.
BENCHMARK(BM_Prune)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The folding itself, on ASCII and on Slovak prose.
void BM_Bezdia(benchmark::State& state) {
  Corpus c;
  // Exactly 65,536 bytes of one letter against at least that many of prose. The throughput below
  // therefore uses the real size of the text.
  std::string text = state.range(0) == 0 ? std::string(64 * 1024, 'x') : c.text_body(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(core::bezdia_text(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "slovak");
}
BENCHMARK(BM_Bezdia)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the benchmarks are run, or the searches would not be among them.
  register_searches();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The stores are shared by the benchmarks, so none of them can clean up; that is done here,
  // after the last one. Each store is let go before its directory is removed, and the kept ones
  // stay for the next run.
  for (auto& [n, f] : fixtures()) {
    f.store.reset();
    if (!f.kept) std::filesystem::remove_all(f.dir);
  }
  return 0;
}
