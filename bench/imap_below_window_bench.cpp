// What asking for mail deleted elsewhere below the window costs: sync_headers of a folder whose
// cache holds every message (nothing new, the window 1,000 of N), with the question below the
// window (UID SEARCH UID 1:{lowest-1}, the server's answer lists the UIDs it holds there) beside
// the same synchronisation without it. Both sides in one process, interleaved, medians and ratio,
// and the bytes of the command and of its answer.
//
//   scripts/bench imap_below_window [--messages=50000] [--rounds=9]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mail_bench_support.hpp"
#include "pelinar/imap/header_sync.hpp"

using namespace pelinar;

namespace {

constexpr const char* kPassword = "heslo-bench";

std::string message(int i) {
  return "From: s" + std::to_string(i % 97) + "@example.test\r\nSubject: Sprava " + std::to_string(i) +
         "\r\nDate: Tue, 5 Mar 2024 10:00:00 +0100\r\nMessage-ID: <" + std::to_string(i) + ".bench@example.test>\r\n\r\ntelo\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  int count = 50000, rounds = 9;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--messages=", 0) == 0) count = std::stoi(a.substr(11));
    if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(a.substr(9)));
  }
  auto certs = bench::ensure_certificates();
  test::DovecotInstance server("mail_fsync = never\nnamespace inbox {\n  separator = /\n  inbox = yes\n}\n", kPassword);
  std::printf("imap_below_window_bench: %d messages, window 1000, on a local Dovecot over TLS, %d rounds, load average %s\n",
              count, rounds, bench::load_average().c_str());
  bench::seed_folder(server.port(), kPassword, "Projekt", count, message);

  core::Account account = bench::account(server.port());
  imap::SessionOptions o;
  o.connect = bench::trusting_connect();
  o.password = core::SecretText(kPassword);

  // Everything cached, as a first synchronisation of the whole folder leaves it.
  auto all = imap::sync_headers(account, "Projekt", static_cast<std::uint32_t>(count), 0, o);
  if (!all || all->size() != static_cast<std::size_t>(count)) {
    std::fprintf(stderr, "bench: the first synchronisation failed\n");
    return 1;
  }
  imap::KnownMessages known;
  known.uidvalidity = all->uidvalidity;
  for (const auto& r : all->rows) known.messages.push_back({r.uid, r.seen, r.flagged});
  imap::KnownMessages without = known;
  known.lowest_uid = 1;

  std::vector<double> asked, plain;
  std::size_t below = 0, window = 0;
  for (int r = 0; r < rounds; ++r) {
    for (bool ask : {true, false}) {
      std::optional<core::Result<imap::HeaderWindow>> w;
      double s = bench::seconds_of([&] { w = imap::sync_headers(account, "Projekt", 1000, 0, o, ask ? &known : &without); });
      if (!*w) {
        std::fprintf(stderr, "bench: %s\n", (*w).error().display().c_str());
        return 1;
      }
      (ask ? asked : plain).push_back(s);
      if (ask) below = (*w)->below ? (*w)->below->size() : 0;
      window = (*w)->size();
    }
  }
  // The command as it goes out, and the answer's bytes: "* SEARCH" and one " uid" per message.
  std::string command = fmt::format("a3 UID SEARCH UID 1:{}\r\n", count - static_cast<int>(window));
  std::size_t answer = 10;
  for (std::size_t uid = 1; uid <= below; ++uid) answer += 1 + std::to_string(uid).size();
  double ma = bench::median(asked), mp = bench::median(plain);
  std::printf("  window %zu rows, %zu cached below it, all still on the server\n", window, below);
  std::printf("  with the question below the window   %8.1f ms\n", ma * 1000);
  std::printf("  without it (the window alone)        %8.1f ms\n", mp * 1000);
  std::printf("  ratio %.2f; the question costs %.1f ms: a command of %zu bytes, an answer of about %zu KB\n", ma / mp,
              (ma - mp) * 1000, command.size(), answer / 1024);
  std::printf("load average at the end %s\n", bench::load_average().c_str());
  return 0;
}
