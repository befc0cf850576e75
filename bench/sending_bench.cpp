// Sending figures for a message with a 25 MB attachment:
//   - Build: build_message alone (time; the process's peak RSS over the attachment's size);
//   - SendVsMsmtp: build + send to the peers' Postfix (STARTTLS port) beside msmtp sending the
//     same bytes to the same Postfix, interleaved (ours, msmtp, ours, …), medians and ratio;
//   - AppendVsCurl: our Sent APPEND beside `curl --upload-file` into the same Dovecot folder,
//     interleaved the same way;
//   - HtmlToPlainText: the plain-text walk over 1 MB of HTML.
// The peer benchmarks need the coordinates of tests/peers/start in the environment (set -a; .
// <(tests/peers/start dovecot postfix)); without them they are skipped. The machine's load
// average is printed with the figures. Goals: build ≤ 0.5 s, send ≤ 1.3× msmtp, append ≤ 1.3×
// curl, peak RSS ≤ 4× the attachment.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pelinar/core/html_to_text.hpp"
#include "pelinar/core/message_building.hpp"
#include "pelinar/core/sending.hpp"
#include "pelinar/core/tls.hpp"
#include "pelinar/imap/messages.hpp"
#include "test_trust.hpp"

// posix_spawnp takes the child's environment as an argument; run passes this one on unchanged.
extern char** environ;

using namespace pelinar;

namespace {

// The size before base64. The text made from it is 26,214,400 / 3 × 4 = 34,952,532 characters, in
// whole groups of four, so no padding is needed.
constexpr std::size_t kAttachment = 25 * 1024 * 1024;
// Pairs of ours and theirs within one benchmark iteration; the medians are taken over these.
constexpr int kRounds = 5;

// Canonical base64 of random bytes, made directly (no raw copy is ever held).
const core::Outgoing& big_message() {
  // Built on the first call and shared by the three message benchmarks. Each of them calls it
  // before its timed loop, so making the data is never timed.
  static const core::Outgoing m = [] {
    core::Outgoing o;
    o.to = {"Druhý Tester <test2@example.test>"};
    o.subject = "Veľká príloha";
    o.html = "<p>Posielam <b>zmluvu</b> v prílohe.</p>";
    // A fixed seed, so every run sends the same bytes.
    std::mt19937 rng(25);
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data(kAttachment / 3 * 4, 'A');
    // The alphabet has 64 letters and 64 divides the generator's 2^32 values, so each letter is
    // equally likely.
    for (auto& c : data) c = k[rng() % 64];
    // Moved, because a second copy of about 35 MB would show in the peak RSS that Build reports.
    o.attachments.push_back({"zmluva.pdf", "application/pdf", std::move(data)});
    return o;
  }();
  return m;
}

// Linux gives ru_maxrss in KB. It is the highest value since the process started and never falls,
// so whatever ran earlier is included.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

const char* env(const char* key) { return std::getenv(key); }

// Takes a copy, so the caller's order stays. An even count gives the upper of the middle two: 1,
// 2, 3, 4 gives 3. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall time, because both sides spend much of it waiting for the server, and a child's CPU time
// would not show in ours.
template <class F>
double seconds_of(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program with stdin from a file; true when it exits 0.
bool run(const std::vector<std::string>& argv, const std::string& stdin_path = "/dev/null") {
  // No shell is involved: each argument reaches the program as it is, and the program is looked up
  // in PATH. Its stdout is dropped, while stderr stays visible for error messages.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // These point into argv's own strings, which outlive the spawn; the cast is there only for the C
  // signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  // Released before rc is looked at, so both outcomes free it. When the spawn failed there is no
  // child to wait for.
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as a failure too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The vault holds the peers' password in memory only.
class MemoryKeychain final : public core::Keychain {
 public:
  // The transparent std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> items;
  core::Result<core::SecretText> read(std::string_view account) override {
    auto it = items.find(account);
    // A missing account is an error, not an empty secret.
    if (it == items.end()) return std::unexpected(core::CoreError(core::KeyringError{}));
    return core::SecretText(it->second);
  }
  core::Result<void> write(std::string_view account, std::string_view secret) override {
    items[std::string(account)] = std::string(secret);
    return {};
  }
  core::Result<void> remove(std::string_view account) override {
    items.erase(std::string(account));
    return {};
  }
};

struct Peers {
  core::Account account;
  // The options of both peer benchmarks hold a bare pointer to this vault, so the Peers value must
  // outlive every send and append.
  std::unique_ptr<core::Vault> vault;
  std::string password, ca, dir;
};

std::optional<Peers> peers() {
  // All five must be set, so the env calls below never hand a null pointer to std::string or atoi.
  for (const char* k : {"SMTP_PORT_STARTTLS", "IMAP_PORT_TLS", "MAIL_PASSWORD", "PEERS_CA_FILE", "PEERS_DIR"})
    if (!env(k)) return std::nullopt;
  Peers p;
  p.password = env("MAIL_PASSWORD");
  p.ca = env("PEERS_CA_FILE");
  p.dir = env("PEERS_DIR");
  p.account.id = "bench";
  p.account.name = "Testovací Účet";
  p.account.email = "test@example.test";
  p.account.username = "test";
  p.account.imap_host = "localhost";
  p.account.imap_port = static_cast<std::uint16_t>(std::atoi(env("IMAP_PORT_TLS")));
  p.account.smtp_host = "localhost";
  p.account.smtp_port = static_cast<std::uint16_t>(std::atoi(env("SMTP_PORT_STARTTLS")));
  p.account.smtp_security = core::Security::Starttls;
  auto keychain = std::make_unique<MemoryKeychain>();
  // The stored item maps account ids to passwords; the key "bench" has to stay equal to account.id
  // above.
  keychain->items["vault"] = "{\"bench\":\"" + p.password + "\"}";
  p.vault = std::make_unique<core::Vault>(std::move(keychain));
  return p;
}

void Build(benchmark::State& state) {
  const auto& m = big_message();
  for (auto _ : state) {
    auto built = core::build_message("Testovací Účet", "test@example.test", m);
    if (!built) state.SkipWithError(built.error().display().c_str());
    benchmark::DoNotOptimize(built);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
  // Measured against the 25 MB before base64, so a peak of 100 MB gives 4.0, the limit of the
  // goal.
  state.counters["peak_over_attachment"] = peak_rss_mb() / (kAttachment / 1024.0 / 1024.0);
  state.SetLabel("load " + load_average());
}
// First, so that the peak RSS is the build's.
BENCHMARK(Build)->Unit(benchmark::kMillisecond)->Iterations(5);

void SendVsMsmtp(benchmark::State& state) {
  auto p = peers();
  if (!p) {
    state.SkipWithError("no peers: set -a; . <(tests/peers/start dovecot postfix)");
    return;
  }
  core::install_default_tls_provider();
  core::SendingOptions o;
  o.vault = p->vault.get();
  o.smtp.transport.trust = test::peers_trust_anchors();
  const auto& m = big_message();
  // Built once outside the clock for msmtp, which gets a finished file. Our side builds the
  // message again in each timed send, so its figure includes that work.
  auto built = core::build_message(p->account.name, p->account.email, m);
  std::string file = p->dir + "/bench-message.eml", conf = p->dir + "/bench-msmtprc";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // msmtp reads it.
  std::ofstream(file, std::ios::binary) << built->bytes;
  std::ofstream(conf) << "account bench\nhost localhost\nport " << p->account.smtp_port
                      << "\ntls on\ntls_starttls on\ntls_trust_file " << p->ca
                      << "\nauth on\nuser test\npassword " << p->password
                      << "\nfrom test@example.test\naccount default : bench\n";
  // The file holds the password, so only its owner may read or write it.
  std::filesystem::permissions(conf, std::filesystem::perms(0600));
  (void)core::build_and_send_message(p->account, m, o);  // warm up: the endpoint's TLS path is learned
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    // Taking turns spreads a change in the machine's load over both sides, so the ratio suffers
    // less than it would with two separate blocks.
    for (int i = 0; i < kRounds; ++i) {
      ours.push_back(seconds_of([&] {
        if (!core::build_and_send_message(p->account, m, o)) state.SkipWithError("our send failed");
      }));
      theirs.push_back(seconds_of([&] {
        if (!run({"msmtp", "-C", conf, "test2@example.test"}, file)) state.SkipWithError("msmtp failed");
      }));
    }
  }
  state.counters["ours_ms"] = median(ours) * 1000;
  state.counters["msmtp_ms"] = median(theirs) * 1000;
  // Below 1 we are faster; 1300 ms against 1000 ms gives 1.3, the limit of the goal.
  state.counters["ratio"] = median(ours) / median(theirs);
  state.SetLabel("load " + load_average());
}
// One iteration already holds all the rounds. The library's own time column covers both programs
// together, so read the counters instead.
BENCHMARK(SendVsMsmtp)->Unit(benchmark::kMillisecond)->Iterations(1);

void AppendVsCurl(benchmark::State& state) {
  auto p = peers();
  if (!p) {
    state.SkipWithError("no peers: set -a; . <(tests/peers/start dovecot postfix)");
    return;
  }
  core::install_default_tls_provider();
  // Built before the clock starts: unlike the send, only the append is timed, and curl uploads the
  // same bytes from the file.
  auto built = core::build_message(p->account.name, p->account.email, big_message());
  std::string file = p->dir + "/bench-message.eml";
  std::ofstream(file, std::ios::binary) << built->bytes;
  imap::SessionOptions o;
  o.vault = p->vault.get();
  o.connect.trust = test::peers_trust_anchors();
  // The same folder as our append. Each round adds one message from either side, so both meet a
  // folder growing at the same pace.
  std::string url = "imaps://localhost:" + std::to_string(p->account.imap_port) + "/Sent";
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      ours.push_back(seconds_of([&] {
        if (!imap::imap_append_message(p->account, "Sent", built->bytes, o)) state.SkipWithError("our append failed");
      }));
      theirs.push_back(seconds_of([&] {
        if (!run({"curl", "-sS", "--cacert", p->ca, "--user", "test:" + p->password, "--upload-file", file, url}))
          state.SkipWithError("curl failed");
      }));
    }
  }
  state.counters["ours_ms"] = median(ours) * 1000;
  state.counters["curl_ms"] = median(theirs) * 1000;
  state.counters["ratio"] = median(ours) / median(theirs);
  state.SetLabel("load " + load_average());
}
BENCHMARK(AppendVsCurl)->Unit(benchmark::kMillisecond)->Iterations(1);

void HtmlToPlainText(benchmark::State& state) {
  std::string html;
  while (html.size() < 1024 * 1024) html += "<div><p>Dobrý deň, <b>posielam</b> ponuku &amp; cenník &#x1F600;</p><br></div>\n";
  for (auto _ : state) benchmark::DoNotOptimize(core::html_to_plain_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(HtmlToPlainText)->Unit(benchmark::kMillisecond);

}  // namespace
