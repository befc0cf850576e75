// The local address book at 10,000 and 50,000 rows, beside the same SQL in the sqlite3 shell on a
// copy of the file, measured in turns (shell, ours, shell, ours …) in one run:
//   replace  contacts_replace_source of one source (every row new), and the longest wait of
//            another writer for the store meanwhile (the store's lock); the shell runs the same
//            DELETE and INSERT OR REPLACE statements in one transaction from a script, timed as
//            its whole process minus a shell that only opens the file;
//   search   contacts_search (limit 2000, all rows) for words of 1 to 5 letters, p50 and p95 of
//            the wall time and of the thread's CPU time; the shell runs the same SELECT with
//            ".timer on" (its wall time in whole milliseconds, its CPU time finer);
//   stall    contacts_search, which the window waits for, while a 50,000-row import runs beside it.
//
//   store_contacts_bench        (PELINAR_BENCH_SIZES=10000 to shorten)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail_bench_support.hpp"
#include "pelinar/core/store.hpp"

extern char** environ;

using namespace pelinar;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double now_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

using bench::load_average;
using bench::percentile;

// An address book as the companion sends it: people with Slovak names, addresses, phones and
// companies.
std::vector<core::ContactInput> address_book(int rows, int seed) {
  static const char* first[] = {"Ján", "Peter", "Eva", "Mária", "Jozef", "Zuzana", "Martin", "Katarína", "Tomáš", "Lucia"};
  static const char* last[] = {"Kováč", "Nováková", "Horák", "Šimková", "Baláž", "Tóth", "Varga", "Kráľová", "Molnár", "Hudec"};
  static const char* firms[] = {"Firma s.r.o.", "Stavby a.s.", "Účtovníctvo Žilina", "Pekáreň u Jána", "IT Riešenia"};
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::vector<core::ContactInput> out;
  out.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    std::string f = first[rng() % 10], l = last[rng() % 10], firm = firms[rng() % 5];
    out.push_back({"mk" + std::to_string(i), f + " " + l, "osoba" + std::to_string(i) + "@" + (rng() % 2 ? "firma.sk" : "posta.sk"),
                   "+421 9" + std::to_string(10'000'000 + rng() % 89'999'999), firm, rng() % 3 ? "" : "riaditeľ",
                   "[\"" + firm + "\"]"});
  }
  return out;
}

std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The shell's script for one replace: the statements contacts_replace_source runs.
std::string replace_script(const std::vector<core::ContactInput>& rows) {
  std::string out = "BEGIN;\nDELETE FROM contacts WHERE source = 'zorvelo';\n";
  for (const auto& k : rows)
    out += "INSERT OR REPLACE INTO contacts (id, source, name, email, phone, company, position, companies) VALUES (" +
           sql_text(k.id) + ",'zorvelo'," + sql_text(k.name) + "," + sql_text(k.email) + "," + sql_text(k.phone) + "," +
           sql_text(k.company) + "," + sql_text(k.position) + "," + sql_text(k.companies) + ");\n";
  return out + "COMMIT;\n";
}

const char* kSearch =
    "SELECT id, source, name, email, phone, company, position, companies FROM contacts WHERE (name LIKE ?1 OR "
    "email LIKE ?1 OR company LIKE ?1 OR companies LIKE ?1 OR phone LIKE ?1) ORDER BY name LIMIT 2000";

// Runs the sqlite3 shell on `file` with `script` on its standard input; answers its output and
// the process's wall time.
std::pair<std::string, double> shell(const fs::path& file, const fs::path& script) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string db = file.string();
  const char* argv[] = {"sqlite3", "-batch", db.c_str(), nullptr};
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/usr/bin/sqlite3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::printf("sqlite3 is not installed\n");
    std::exit(1);
  }
  close(out[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&actions);
  return {text, s};
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A copy of the store's file with everything in the main file (the shell opens the copy).
fs::path copy_of(core::Store& store, const fs::path& file, const fs::path& copy) {
  (void)store.with([](core::sql::Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  fs::remove(copy);
  fs::remove(copy.string() + "-wal");
  fs::remove(copy.string() + "-shm");
  fs::copy_file(file, copy);
  return copy;
}

void replace(core::Store& store, const fs::path& file, const fs::path& dir, int rows, int runs) {
  auto book_a = address_book(rows, 1), book_b = address_book(rows, 2);
  if (!core::contacts_replace_source(store, "zorvelo", book_a)) std::exit(1);
  const fs::path copy = copy_of(store, file, dir / "kopia.sqlite");
  const fs::path script_a = dir / "a.sql", script_b = dir / "b.sql", empty = dir / "prazdny.sql";
  write_file(script_a, replace_script(book_a));
  write_file(script_b, replace_script(book_b));
  write_file(empty, "SELECT 1 FROM contacts LIMIT 1;\n");

  std::vector<double> ours, ours_wait, theirs, start;
  for (int i = 0; i < runs; ++i) {
    start.push_back(shell(copy, empty).second);
    theirs.push_back(shell(copy, i % 2 ? script_a : script_b).second);
    // Another writer asks for the store every millisecond meanwhile; its longest wait is the lock
    // time a window command would see.
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread writer([&] {
      while (!done) {
        auto t0 = Clock::now();
        (void)store.with([](core::sql::Connection&) { return 0; });
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto t0 = Clock::now();
    if (!core::contacts_replace_source(store, "zorvelo", i % 2 ? book_a : book_b)) std::exit(1);
    ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    done = true;
    writer.join();
    ours_wait.push_back(longest);
  }
  std::vector<double> shell_net;
  const double startup = percentile(start, 0.5);
  for (double t : theirs) shell_net.push_back(t - startup);
  const double ref = percentile(shell_net, 0.5);
  std::printf("replace %d rows, %d runs each, load %s\n", rows, runs, load_average().c_str());
  std::printf("  sqlite3 shell (minus %.1f ms start)  p50 %7.1f ms  p95 %7.1f ms\n", startup * 1e3, ref * 1e3,
              percentile(shell_net, 0.95) * 1e3);
  std::printf("  contacts_replace_source             p50 %7.1f ms  p95 %7.1f ms  ratio %.2f; another writer waited up to %.1f ms\n",
              percentile(ours, 0.5) * 1e3, percentile(ours, 0.95) * 1e3, percentile(ours, 0.5) / ref,
              percentile(ours_wait, 1.0) * 1e3);
}

// "Run Time: real R user U sys S" lines of the shell's timer.
std::vector<std::pair<double, double>> shell_times(const std::string& output) {
  std::vector<std::pair<double, double>> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    double real = 0, user = 0, sys = 0;
    if (std::sscanf(line.c_str(), "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3)
      out.emplace_back(real, user + sys);
  }
  return out;
}

void search(core::Store& store, const fs::path& file, const fs::path& dir, int rows, int runs) {
  if (!core::contacts_replace_source(store, "zorvelo", address_book(rows, 3))) std::exit(1);
  const fs::path copy = copy_of(store, file, dir / "kopia.sqlite");
  const std::vector<std::string> words = {"a", "ov", "kov", "ová@", "horák"};
  std::string script = ".output /dev/null\n.timer on\n";
  for (int i = 0; i < runs; ++i)
    for (const auto& w : words) {
      std::string q = kSearch;
      for (auto at = q.find("?1"); at != std::string::npos; at = q.find("?1")) q.replace(at, 2, sql_text("%" + w + "%"));
      script += q + ";\n";
    }
  write_file(dir / "hladanie.sql", script);

  std::vector<double> ours_wall, ours_cpu;
  std::size_t found = 0;
  for (int i = 0; i < runs; ++i)
    for (const auto& w : words) {
      double c0 = now_cpu();
      auto t0 = Clock::now();
      auto r = core::contacts_search(store, w, 2000, true);
      ours_wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      ours_cpu.push_back(now_cpu() - c0);
      if (!r) std::exit(1);
      found += r->size();
    }
  // The timer writes to standard output whatever .output says.
  auto [output, _] = shell(copy, dir / "hladanie.sql");
  auto times = shell_times(output);
  std::vector<double> shell_wall, shell_cpu;
  for (auto [real, cpu] : times) shell_wall.push_back(real), shell_cpu.push_back(cpu);
  std::printf("search %d rows (limit 2000, all rows; words a, ov, kov, ová@, horák), %d runs each, %zu rows found on average, load %s\n",
              rows, runs, found / ours_wall.size(), load_average().c_str());
  if (times.size() != ours_wall.size()) {
    std::printf("  sqlite3 shell: %zu timer lines for %zu queries\n", times.size(), ours_wall.size());
    return;
  }
  std::printf("  sqlite3 shell     wall p50 %6.1f ms p95 %6.1f ms   CPU p50 %6.2f ms p95 %6.2f ms\n",
              percentile(shell_wall, 0.5) * 1e3, percentile(shell_wall, 0.95) * 1e3, percentile(shell_cpu, 0.5) * 1e3,
              percentile(shell_cpu, 0.95) * 1e3);
  std::printf("  contacts_search   wall p50 %6.1f ms p95 %6.1f ms   CPU p50 %6.2f ms p95 %6.2f ms   p95 ratio wall %.2f, CPU %.2f\n",
              percentile(ours_wall, 0.5) * 1e3, percentile(ours_wall, 0.95) * 1e3, percentile(ours_cpu, 0.5) * 1e3,
              percentile(ours_cpu, 0.95) * 1e3, percentile(ours_wall, 0.95) / percentile(shell_wall, 0.95),
              percentile(ours_cpu, 0.95) / percentile(shell_cpu, 0.95));
}

void stall(core::Store& store, int rows) {
  auto book = address_book(rows, 4);
  if (!core::contacts_replace_source(store, "zorvelo", address_book(rows, 5))) std::exit(1);
  std::vector<double> idle;
  for (int i = 0; i < 50; ++i) {
    auto t0 = Clock::now();
    if (!core::contacts_search(store, "kov", 2000, true)) std::exit(1);
    idle.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::atomic<bool> done{false};
  double import_s = 0;
  std::thread import([&] {
    auto t0 = Clock::now();
    if (!core::contacts_replace_source(store, "zorvelo", book)) std::exit(1);
    import_s = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
  });
  std::vector<double> during;
  while (!done) {
    auto t0 = Clock::now();
    if (!core::contacts_search(store, "kov", 2000, true)) std::exit(1);
    during.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  import.join();
  std::printf("search during a %d-row import (%.0f ms), load %s\n", rows, import_s * 1e3, load_average().c_str());
  std::printf("  alone          p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms\n", percentile(idle, 0.5) * 1e3,
              percentile(idle, 0.95) * 1e3, percentile(idle, 1.0) * 1e3);
  std::printf("  during import  p50 %6.1f ms  p95 %6.1f ms  max %6.1f ms  (%zu searches)\n", percentile(during, 0.5) * 1e3,
              percentile(during, 0.95) * 1e3, percentile(during, 1.0) * 1e3, during.size());
}

}  // namespace

int main() {
  std::vector<int> sizes = {10'000, 50'000};
  if (const char* env = std::getenv("PELINAR_BENCH_SIZES")) {
    sizes.clear();
    std::stringstream in(env);
    for (std::string n; std::getline(in, n, ',');) sizes.push_back(std::stoi(n));
  }
  const fs::path dir = fs::temp_directory_path() / ("pelinar-bench-kontakty-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "pelinar.sqlite";
  auto store = core::store_open(file);
  if (!store) {
    std::printf("store: %s\n", store.error().display().c_str());
    return 1;
  }
  for (int rows : sizes) {
    replace(**store, file, dir, rows, rows > 20'000 ? 7 : 11);
    search(**store, file, dir, rows, rows > 20'000 ? 20 : 40);
    std::fflush(stdout);
  }
  stall(**store, sizes.back());
  fs::remove_all(dir);
  return 0;
}
