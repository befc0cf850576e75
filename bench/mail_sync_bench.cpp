// sync_all_inboxes over three accounts of 10,000 messages each on local Dovecots (implicit TLS):
// cold (nothing cached) and warm (everything cached, nothing new), wall time and peak RSS, each run
// in a child process of its own, cold and warm interleaved, medians over the rounds. The window
// is the whole inbox (limit 10,000, no mail depth), so cold reads every header. Goal: the warm run
// costs a small fraction of the cold one — known headers are not fetched again, only UID and
// flags of the window.
//
//   scripts/bench mail_sync [--messages=10000] [--rounds=5]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mail_bench_support.hpp"
#include "pelinar/core/folder_sync.hpp"

using namespace pelinar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "heslo-bench";
constexpr int kAccounts = 3;

std::string message(int i) {
  std::string m = "From: =?UTF-8?Q?Odosielate=C4=BE_" + std::to_string(i % 97) + "?= <s" + std::to_string(i % 97) +
                  "@example.test>\r\nTo: test@example.test\r\nSubject: Správa číslo " + std::to_string(i) +
                  "\r\nDate: Tue, " + std::to_string(1 + i % 28) + " Mar 2024 " + fmt::format("{:02}:{:02}:00", i % 24, i % 60) +
                  " +0100\r\nMessage-ID: <" + std::to_string(i) + ".bench@example.test>\r\n";
  if (i % 3 == 0) m += "References: <root" + std::to_string(i / 30) + "@example.test>\r\n";
  return m + (i % 10 == 0 ? "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntelo\r\n--b--\r\n"
                          : "Content-Type: text/plain\r\n\r\ntelo\r\n");
}

// One sync_all_inboxes on the store at `db` (copied from `from` first, when given).
bench::Outcome sync_once(const std::filesystem::path& db, const std::filesystem::path& from, int limit,
                         test::MemoryVault& vault) {
  return bench::in_child([&] {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix, ec);
    if (!from.empty()) std::filesystem::copy_file(from, db, ec);
    auto store = core::store_open(db);
    if (!store) return std::string("fail ") + store.error().display();
    double before = static_cast<double>(bench::rss_kb());
    imap::SessionOptions o;
    o.connect = bench::trusting_connect();
    o.vault = &vault.vault;
    auto start = Clock::now();
    auto rows = core::sync_all_inboxes(**store, static_cast<std::uint32_t>(limit), o);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!rows) return std::string("fail ") + rows.error().display();
    return fmt::format("{} {} {}", secs, rows->size(), before);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000, rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--messages=", 0) == 0) count = std::stoi(a.substr(11));
    if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(a.substr(9)));
  }
  auto certs = bench::ensure_certificates();
  std::vector<std::unique_ptr<test::DovecotInstance>> servers;
  for (int i = 0; i < kAccounts; ++i)
    servers.push_back(std::make_unique<test::DovecotInstance>(
        "mail_fsync = never\nnamespace inbox {\n  separator = /\n  inbox = yes\n}\n", kPassword));
  std::printf("mail_sync_bench: %d accounts × %d messages on local Dovecots over TLS, %d rounds, load average %s\n",
              kAccounts, count, rounds, bench::load_average().c_str());
  auto seeded = Clock::now();
  for (auto& s : servers) bench::seed_folder(s->port(), kPassword, "INBOX", count, message);
  std::printf("seeded in %.1f s\n", std::chrono::duration<double>(Clock::now() - seeded).count());

  // The accounts in a template store; each run starts from a copy of it (cold) or of the store a
  // cold run left behind (warm).
  test::TempDir work;
  test::MemoryVault vault;
  const auto empty = work.path() / "empty.sqlite";
  {
    auto store = core::store_open(empty);
    if (!store) return 1;
    for (int i = 0; i < kAccounts; ++i) {
      core::AccountInput in;
      in.email = fmt::format("ucet{}@example.test", i);
      in.imap_host = "localhost";
      in.imap_port = servers[i]->port();
      in.username = "test";
      in.password = kPassword;
      if (!core::account_insert(**store, in, vault.vault)) return 1;
    }
    // A checkpoint, so that the copy holds everything.
    (void)(*store)->with([](core::sql::Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  }
  const auto synced = work.path() / "synced.sqlite";
  // Dovecot's own caches warm up on a first run, so neither side pays for them.
  (void)sync_once(work.path() / "warmup.sqlite", empty, count, vault);
  {
    auto o = sync_once(synced, empty, count, vault);
    if (!o.ok) return 1;
    auto store = core::store_open(synced);
    (void)(*store)->with([](core::sql::Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  }

  std::vector<double> cold, warm, cold_peak, warm_peak;
  double rows = 0;
  for (int r = 0; r < rounds; ++r) {
    auto c = sync_once(work.path() / "cold.sqlite", empty, count, vault);
    auto w = sync_once(work.path() / "warm.sqlite", synced, count, vault);
    if (!c.ok || !w.ok) return 1;
    cold.push_back(c.seconds);
    warm.push_back(w.seconds);
    cold_peak.push_back(c.peak_kb / 1024.0);
    warm_peak.push_back(w.peak_kb / 1024.0);
    rows = c.count;
  }
  double mc = bench::median(cold), mw = bench::median(warm);
  std::printf("  cold (nothing cached)        %8.3f s  %8.0f msg/s  peak RSS %6.1f MB  (%0.f rows answered)\n", mc,
              kAccounts * count / mc, bench::median(cold_peak), rows);
  std::printf("  warm (cached, nothing new)   %8.3f s  %8.0f msg/s  peak RSS %6.1f MB\n", mw, kAccounts * count / mw,
              bench::median(warm_peak));
  std::printf("  warm / cold = %.2f (goal: a small fraction)\n", mw / mc);
  std::printf("load average at the end %s\n", bench::load_average().c_str());
  return 0;
}
