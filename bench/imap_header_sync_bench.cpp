// Header synchronisation of 10,000 and 50,000 messages from a local Dovecot over TLS, side by side
// with two references on the same folder in the same run:
//   - curl's IMAP (the curl program) sending the same FETCH after the same SELECT, in pieces of 100
//     messages, its output only counted; the floor is its runs after the TLS handshake: LOGIN,
//     SELECT and the FETCH over TLS without any parsing (see curl_fetch);
//   - Python's imaplib with email.parser reading the same header fields into rows: what a script
//     user would write.
// Ours is sync_headers (fetch, parse, rows newest first) and the rows written to a store with the
// UIDVALIDITY check (messages_store_window), as a synchronisation does.
//
// Each side runs in a child process of its own, interleaved (ours, curl, Python, ours, …), so the
// machine's load moves all three alike; the figures are medians over the rounds. Peak RSS is the
// child's high-water mark. Per cached row it is (peak − RSS before the sync) / rows, where "before"
// is taken after a synchronisation of one message in the same child: a running program has
// loaded its TLS trust anchors and paged in the code of its libraries (OpenSSL, GMime, ICU) once,
// and those pages are no cost of the rows. The cold figure, from the child's start, is printed
// beside it.
// Goals: at most 1.5× curl's time, at least 5× faster than imaplib, at most 1 KB per cached row.
//
// Needs Dovecot and openssl on PATH (as the test peers do) and runs as root like them:
//   scripts/bench imap_header_sync [--counts=10000,50000] [--rounds=5]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mail_bench_support.hpp"
#include "pelinar/imap/header_sync.hpp"

using namespace pelinar;
using bench::Outcome;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "heslo-bench";

std::string message(int i) {
  // Headers of ordinary mail: an encoded name, a long subject now and then, threads, attachments.
  std::string m = "Return-Path: <s" + std::to_string(i % 97) + "@example.test>\r\nReceived: from mx.example.test by "
                  "imap.example.test with LMTP; Tue, 5 Mar 2024 14:30:00 +0100\r\n"
                  "From: =?UTF-8?Q?Odosielate=C4=BE_" + std::to_string(i % 97) + "?= <s" + std::to_string(i % 97) +
                  "@example.test>\r\nTo: test@example.test\r\nSubject: " +
                  (i % 7 == 0 ? "=?UTF-8?B?UmU6IMWga29sZW5pZSBvIGJlenBlxI1ub3N0aSBhIG5vdsOpIHByYXZpZGzDoQ==?=" : "Správa číslo " + std::to_string(i)) +
                  "\r\nDate: Tue, " + std::to_string(1 + i % 28) + " Mar 2024 " + fmt::format("{:02}:{:02}:00", i % 24, i % 60) +
                  " +0100\r\nMessage-ID: <" + std::to_string(i) + ".bench@example.test>\r\n";
  if (i % 3 == 0)
    m += "In-Reply-To: <" + std::to_string(i - 1) + ".bench@example.test>\r\nReferences: <root" + std::to_string(i / 30) +
         "@example.test> <" + std::to_string(i - 1) + ".bench@example.test>\r\n";
  m += i % 10 == 0 ? "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntelo\r\n--b--\r\n"
                   : "Content-Type: text/plain; charset=utf-8\r\n\r\nKrátke telo správy " + std::to_string(i) + ".\r\n";
  return m;
}

// Ours: the whole synchronisation of the window into a store.
Outcome ours(std::uint16_t port, const std::string& mailbox, int count, const std::filesystem::path& db) {
  return bench::in_child([&] {
    std::filesystem::remove(db);
    auto store = core::store_open(db);
    if (!store) return std::string("fail");
    const double at_start = static_cast<double>(bench::rss_kb());
    imap::SessionOptions o;
    o.connect = bench::trusting_connect();
    o.password = kPassword;
    if (auto warm = imap::sync_headers(bench::account(port), mailbox, 1, 0, o); !warm)
      return std::string("fail ") + warm.error().display();
    const double before = static_cast<double>(bench::rss_kb());
    auto start = Clock::now();
    auto w = imap::sync_headers(bench::account(port), mailbox, static_cast<std::uint32_t>(count), 0, o);
    if (!w) return std::string("fail ") + w.error().display();
    if (!core::messages_store_window(**store, "bench", mailbox, w->uidvalidity, w->rows)) return std::string("fail");
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return fmt::format("{} {} {} {}", secs, w->rows.size(), before, at_start);
  });
}

// curl: SELECT and the same FETCH through curl's IMAP (the curl program), the answer only counted.
// curl (7.88) keeps a custom command's untagged answer as response headers and refuses more than
// 300 KB of them, counted over all lines read so far (a few hundred header records already
// exceed it), also over the transfers of a reused connection; so the range goes out in pieces of
// 100 messages, one curl run each. A run also costs a process start and a TLS handshake; curl
// reports when the handshake was done (time_appconnect), so `floor_seconds` sums each run from
// there on: LOGIN, SELECT and the FETCH over TLS without any parsing (its FETCH alone cannot be
// told apart: curl leaves time_pretransfer at 0 for a custom command's answer).
constexpr int kCurlPiece = 100;

struct CurlOutcome {
  Outcome run;
  double floor_seconds = 0;
};

CurlOutcome curl_fetch(std::uint16_t port, const std::string& mailbox, int count) {
  CurlOutcome all;
  all.run.ok = true;
  for (int first = 1; first <= count && all.run.ok; first += kCurlPiece) {
    std::string tail;
    Outcome piece = bench::run_counting(
        {"curl", "-sS", "--cacert", *test::peer("PEERS_CA_FILE"), "--user", std::string("test:") + kPassword,
         fmt::format("imaps://localhost:{}/{}", port, mailbox), "-X",
         fmt::format("FETCH {}:{} {}", first, std::min(count, first + kCurlPiece - 1), imap::kHeaderFetchItems), "-w",
         "\ncurl-times %{time_appconnect} %{time_total}\n"},
        &tail);
    double handshake = 0, total = 0;
    auto at = tail.rfind("\ncurl-times ");
    all.run.ok = piece.ok && at != std::string::npos &&
                 std::sscanf(tail.c_str() + at, "\ncurl-times %lf %lf", &handshake, &total) == 2;
    all.run.seconds += piece.seconds;
    all.run.count += piece.count;
    all.run.peak_kb = std::max(all.run.peak_kb, piece.peak_kb);
    all.floor_seconds += total - handshake;
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {10000, 50000};
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--counts=", 0) == 0) {
      counts.clear();
      for (std::size_t at = 9; at < a.size();) {
        auto comma = a.find(',', at);
        counts.push_back(std::stoi(a.substr(at, comma - at)));
        at = comma == std::string::npos ? a.size() : comma + 1;
      }
    } else if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::stoi(a.substr(9)));
    }
  }
  auto certs = bench::ensure_certificates();
  const int largest = *std::max_element(counts.begin(), counts.end());
  test::DovecotInstance dovecot(
      fmt::format("mail_fsync = never\nimap_max_line_length = {}\nnamespace inbox {{\n  separator = /\n  inbox = yes\n}}\n",
                  std::max(65536, largest * 8)),
      kPassword);
  test::TempDir work;
  const std::string python = std::string(PELINAR_SOURCE_DIR) + "/bench/imap_header_sync_imaplib.py";

  std::printf("imap_header_sync_bench: Dovecot over TLS on 127.0.0.1:%u, %d rounds, load average %s\n", dovecot.port(),
              rounds, bench::load_average().c_str());
  for (int count : counts) {
    std::string mailbox = fmt::format("Bench{}", count);
    auto seeded = Clock::now();
    bench::seed_folder(dovecot.port(), kPassword, mailbox, count, message);
    std::printf("\n%d messages seeded in %.1f s\n", count, std::chrono::duration<double>(Clock::now() - seeded).count());
    // A first read of each kind warms Dovecot's cache of these fields, so no side pays for it.
    (void)ours(dovecot.port(), mailbox, count, work.path() / "warm.sqlite");

    std::vector<double> t_ours, t_curl, t_floor, t_py, per_row, per_row_cold, peak_ours, peak_curl, peak_py;
    double rows = 0, bytes = 0, py_rows = 0;
    for (int r = 0; r < rounds; ++r) {
      Outcome a = ours(dovecot.port(), mailbox, count, work.path() / "bench.sqlite");
      CurlOutcome curl = curl_fetch(dovecot.port(), mailbox, count);
      const Outcome& b = curl.run;
      Outcome c = bench::run_program({"python3", python, "localhost", std::to_string(dovecot.port()), "test", kPassword, mailbox,
                               std::to_string(count), *test::peer("PEERS_CA_FILE")});
      if (!a.ok || !b.ok || !c.ok) {
        std::fprintf(stderr, "imap_header_sync_bench: a side failed in round %d\n", r + 1);
        return 1;
      }
      t_ours.push_back(a.seconds);
      t_curl.push_back(b.seconds);
      t_floor.push_back(curl.floor_seconds);
      t_py.push_back(c.seconds);
      rows = a.count;
      bytes = b.count;
      py_rows = c.count;
      per_row.push_back((a.peak_kb - a.rss_before_kb) * 1024.0 / std::max(1.0, a.count));
      per_row_cold.push_back((a.peak_kb - a.rss_start_kb) * 1024.0 / std::max(1.0, a.count));
      peak_ours.push_back(a.peak_kb / 1024.0);
      peak_curl.push_back(b.peak_kb / 1024.0);
      peak_py.push_back(c.peak_kb / 1024.0);
    }
    double mo = bench::median(t_ours), mc = bench::median(t_curl), mp = bench::median(t_py);
    std::printf("  %-34s %8.3f s  %9.0f msg/s  peak RSS %6.1f MB  %6.0f B per cached row (%0.f rows)\n",
                "ours: sync_headers + store", mo, rows / mo, bench::median(peak_ours), bench::median(per_row), rows);
    std::printf("  %-34s %8.3f s  %9.0f msg/s  peak RSS %6.1f MB  (%.1f MB answer, no parsing)\n",
                "curl (IMAP, same FETCH by 100)", mc, count / mc, bench::median(peak_curl), bytes / 1e6);
    const double floor = bench::median(t_floor);
    std::printf("  %-34s %8.3f s  %9.0f msg/s  (its runs after the handshake)\n", "curl floor: TLS and transfer", floor,
                count / floor);
    std::printf("  %-34s %8.3f s  %9.0f msg/s  peak RSS %6.1f MB  (%0.f rows)\n", "Python imaplib + email.parser", mp,
                py_rows / mp, bench::median(peak_py), py_rows);
    std::printf("  ours / curl = %.2fx, ours / curl floor = %.2fx (goal at most 1.5x); imaplib / ours = %.1fx "
                "(goal at least 5x); %.0f B per cached row (goal at most 1024; %.0f B from a cold process)\n",
                mo / mc, mo / floor, mp / mo, bench::median(per_row), bench::median(per_row_cold));
  }
  std::printf("\nload average at the end %s\n", bench::load_average().c_str());
  return 0;
}
