// The mail rules over 5,000 cached inbox rows in Dovecot, beside imapfilter with the same rules:
//   - no match: a rule that matches no sender. Ours reads the cached rows and opens no
//     connection; imapfilter asks the server (SEARCH UNSEEN FROM …).
//   - 5 % flag + 5 % move: two senders' unread mail flagged and moved to a folder of the rule.
//     Ours takes one connection per action; its time per action is set beside one bare
//     connection of our own stack carrying the action's own commands (connect, login, SELECT,
//     UID STORE or UID MOVE, logout: the floor of that design), and beside the connection alone
//     (connect + login + NOOP + logout), which shows how much of an action is the server's work
//     on the folder.
// Goals: the no-match run at least 10× faster than imapfilter's; each action within 1.5× the
// floor. imapfilter (Debian: imapfilter; scripts/bench installs it) is left out when missing.
//
// Needs Dovecot and openssl on PATH (as the test peers do) and runs as root like them:
//   scripts/bench rules_apply_now [--rounds=3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mail_bench_support.hpp"
#include "pelinar/core/mail_rules.hpp"
#include "pelinar/imap/header_sync.hpp"

using namespace pelinar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "heslo-bench";
constexpr int kRows = 5000;
constexpr const char* kFlagSender = "akcia@obchod.test";
constexpr const char* kMoveSender = "letak@reklama.test";

// Every second message is seen (seed_folder); the two rule senders write 5 % each, all unread.
std::string message(int i) {
  std::string from = i % 20 == 1 ? kFlagSender : i % 20 == 3 ? kMoveSender : fmt::format("s{}@example.test", i % 97);
  return fmt::format(
      "From: Odosielateľ <{}>\r\nTo: test@example.test\r\nSubject: Správa číslo {}\r\n"
      "Date: Tue, {} Mar 2024 {:02}:{:02}:00 +0100\r\nMessage-ID: <{}.rules@example.test>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nKrátke telo správy {}.\r\n",
      from, i, 1 + i % 28, i % 24, i % 60, i, i);
}

core::Rule rule(const std::string& name, const std::string& contains, const std::string& action) {
  return core::Rule{.id = name, .name = name, .enabled = true, .field = "from", .contains = contains, .action = action};
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The folder's rows as the window caches them.
std::vector<core::MessageRow> cache_folder(core::Store& store, std::uint16_t port, const std::string& mailbox,
                                           const imap::SessionOptions& o) {
  auto w = imap::sync_headers(bench::account(port), mailbox, kRows, 0, o);
  if (!w || !core::messages_store_window(store, "bench", mailbox, w->uidvalidity, w->rows))
    throw std::runtime_error("bench: the folder could not be cached");
  return w->rows;
}

// One bare connection per round: connect, login, NOOP, logout.
double connection_alone_seconds(std::uint16_t port) {
  std::vector<double> t;
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    auto c = imap::open_imap_connection({"localhost", port, imap::Security::Tls}, bench::trusting_connect());
    if (!c || !c->session.login("test", kPassword) || !c->session.run_command("NOOP")) throw std::runtime_error("bench: connection alone");
    (void)c->session.logout();
    t.push_back(since(start));
  }
  return bench::median(t);
}

// One bare connection per message carrying an action's commands: connect, login, SELECT `box`,
// `command` with the UID, logout; the median over `uids`.
double action_floor_seconds(std::uint16_t port, const std::string& box, const std::vector<std::uint32_t>& uids,
                            const std::string& command) {
  std::vector<double> t;
  for (std::uint32_t uid : uids) {
    auto start = Clock::now();
    auto c = imap::open_imap_connection({"localhost", port, imap::Security::Tls}, bench::trusting_connect());
    if (!c || !c->session.login("test", kPassword) || !c->session.select(box) ||
        !c->session.run_command(fmt::format(fmt::runtime(command), uid)))
      throw std::runtime_error("bench: action floor");
    (void)c->session.logout();
    t.push_back(since(start));
  }
  return bench::median(t);
}

// imapfilter over one folder with a configuration written for it; its wall time or -1.
double imapfilter_seconds(const test::TempDir& home, std::uint16_t port, const std::string& body) {
  const auto config = home.path() / "config.lua";
  std::ofstream(config) << fmt::format(
      "options.certificates = false\noptions.hostnames = false\noptions.info = false\n"
      "acc = IMAP {{ server = 'localhost', port = {}, username = 'test', password = '{}', ssl = 'auto' }}\n{}\n",
      port, kPassword, body);
  const std::string cmd = fmt::format("HOME='{}' imapfilter -c '{}' >/dev/null 2>&1 </dev/null", home.path().string(), config.string());
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  double s = since(start);
  return rc == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i)
    if (std::string a = argv[i]; a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(a.substr(9)));
  auto certs = bench::ensure_certificates();
  test::DovecotInstance dovecot("mail_fsync = never\nnamespace inbox {\n  separator = /\n  inbox = yes\n}\n", kPassword);
  test::TempDir work, home;
  auto store = core::store_open(work.path() / "bench.sqlite");
  if (!store) return 1;
  imap::SessionOptions o;
  o.connect = bench::trusting_connect();
  o.password = kPassword;
  const bool have_imapfilter = std::system("command -v imapfilter >/dev/null 2>&1") == 0;
  const core::Account acc = bench::account(dovecot.port());

  std::printf("rules_apply_now_bench: Dovecot over TLS on 127.0.0.1:%u, %d rows (half unread), %d rounds, load average %s\n",
              dovecot.port(), kRows, rounds, bench::load_average().c_str());
  const double alone = connection_alone_seconds(dovecot.port());
  std::printf("  %-44s %8.2f ms\n", "connection alone: connect + login + NOOP + logout", alone * 1e3);

  // ---------------------------------------------------------------- no match
  bench::seed_folder(dovecot.port(), kPassword, "Nic", kRows, message);
  const auto rows = cache_folder(**store, dovecot.port(), "Nic", o);
  const std::vector<core::Rule> none = {rule("Nikto", "nikto@nikde.test", "flag")};
  std::vector<double> ours_none, theirs_none;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto result = core::apply_rules(**store, acc, rows, none, o);
    ours_none.push_back(since(start));
    if (result.count != 0 || !result.notes.empty()) std::fprintf(stderr, "bench: the no-match run acted\n");
    if (have_imapfilter)
      theirs_none.push_back(imapfilter_seconds(home, dovecot.port(),
                                               "results = acc['Nic']:is_unseen() * acc['Nic']:contain_from('nikto@nikde.test')\n"
                                               "results:add_flags({'\\\\Flagged'})"));
  }
  const double on = bench::median(ours_none);
  std::printf("  %-44s %8.2f ms  (%zu rows)\n", "ours: no match", on * 1e3, rows.size());
  if (have_imapfilter) {
    const double tn = bench::median(theirs_none);
    std::printf("  %-44s %8.2f ms\n", "imapfilter: no match", tn * 1e3);
    std::printf("  imapfilter / ours = %.0fx (goal at least 10x)\n", tn / on);
  }

  // ---------------------------------------------------------------- 5 % flag + 5 % move
  const std::vector<core::Rule> acting = {rule("Akcie", kFlagSender, "flag"), rule("Letáky", kMoveSender, "move:Letaky")};
  std::vector<double> ours_act, per_action, theirs_act;
  for (int r = 0; r < rounds; ++r) {
    const std::string ours_box = fmt::format("Nase{}", r), their_box = fmt::format("Ich{}", r);
    bench::seed_folder(dovecot.port(), kPassword, ours_box, kRows, message);
    const auto act_rows = cache_folder(**store, dovecot.port(), ours_box, o);
    auto start = Clock::now();
    auto result = core::apply_rules(**store, acc, act_rows, acting, o);
    const double s = since(start);
    if (!result.notes.empty()) std::fprintf(stderr, "bench: %s\n", result.notes.front().c_str());
    ours_act.push_back(s);
    per_action.push_back(s / std::max<std::uint32_t>(1, result.count));
    if (r == 0) std::printf("  ours: %u actions per run\n", result.count);
    if (have_imapfilter) {
      bench::seed_folder(dovecot.port(), kPassword, their_box, kRows, message);
      theirs_act.push_back(imapfilter_seconds(
          home, dovecot.port(),
          fmt::format("box = acc['{0}']\nunseen = box:is_unseen()\nflag = unseen * box:contain_from('{1}')\n"
                      "flag:add_flags({{'\\\\Flagged'}})\nmove = unseen * box:contain_from('{2}')\n"
                      "move:move_messages(acc['Letaky'])",
                      their_box, kFlagSender, kMoveSender)));
    }
  }
  const double oa = bench::median(ours_act), pa = bench::median(per_action);
  std::printf("  %-44s %8.2f ms  %6.2f ms per action = %.2fx the connection alone\n", "ours: 5 % flag + 5 % move", oa * 1e3,
              pa * 1e3, pa / alone);
  if (have_imapfilter) std::printf("  %-44s %8.2f ms  (searches and acts in bulk on one connection)\n", "imapfilter: the same",
                                   bench::median(theirs_act) * 1e3);
  else std::printf("  imapfilter not installed (Debian: imapfilter): no comparison\n");

  // The same bare connection with the action's own commands, on a folder like the rules' (its
  // unread messages of the two senders, flagged or moved one connection each).
  bench::seed_folder(dovecot.port(), kPassword, "Podlaha", kRows, message);
  std::vector<std::uint32_t> flag_uids, move_uids;
  for (std::uint32_t uid = 1; uid <= kRows && move_uids.size() < 20; ++uid) {  // a new folder: UID i is message i
    if (uid % 20 == 1 && flag_uids.size() < 20) flag_uids.push_back(uid);
    if (uid % 20 == 3) move_uids.push_back(uid);
  }
  const double flag_floor = action_floor_seconds(dovecot.port(), "Podlaha", flag_uids, "UID STORE {} +FLAGS (\\Flagged)");
  const double move_floor = action_floor_seconds(dovecot.port(), "Podlaha", move_uids, "UID MOVE {} Letaky");
  const double action_floor = (flag_floor + move_floor) / 2;
  std::printf("  %-44s %8.2f ms  (flag %.2f ms, move %.2f ms)\n", "floor: bare connection with the action's commands",
              action_floor * 1e3, flag_floor * 1e3, move_floor * 1e3);
  std::printf("  ours per action = %.2fx the floor (goal at most 1.5x)\n", pa / action_floor);
  std::printf("\nload average at the end %s\n", bench::load_average().c_str());
  return 0;
}
