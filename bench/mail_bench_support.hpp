// What the mail benchmarks share: certificates for a private Dovecot when the test peers are not
// running, fast seeding of a folder, and each measured side in a child process of its own whose
// peak RSS the parent reads (wait4), with medians and the machine's load for the report.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail_test_servers.hpp"
#include "pelinar/imap/connect.hpp"
#include "test_trust.hpp"

namespace pelinar::bench {

// A child's report: seconds of the work, the count it produced, RSS before the work (KiB), RSS
// when it began, before any warm-up (KiB; 0 when it did not say), and its peak RSS (KiB) from wait4.
struct Outcome {
  double seconds = 0;
  double count = 0;
  double rss_before_kb = 0;
  double rss_start_kb = 0;
  long peak_kb = 0;
  bool ok = false;
};

// The benchmarks' account on the local test server at `port`.
inline core::Account account(std::uint16_t port) {
  core::Account a;
  a.id = "bench";
  a.email = "test@example.test";
  a.imap_host = "localhost";
  a.imap_port = port;
  a.username = "test";
  return a;
}

inline long rss_kb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline Outcome finish_child(pid_t pid, int read_fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(read_fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(read_fd);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Outcome o;
  o.peak_kb = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "%lf %lf %lf %lf", &o.seconds, &o.count, &o.rss_before_kb, &o.rss_start_kb) >= 3;
  if (!o.ok) std::fprintf(stderr, "bench: a measured side failed: %s\n", text.c_str());
  return o;
}

// Runs `work` in a forked child; it answers "seconds count rss_before_kb [rss_start_kb]" (or an
// error text).
inline Outcome in_child(const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string line = work();
    (void)!write(fds[1], line.data(), line.size());
    _exit(0);
  }
  close(fds[1]);
  return finish_child(pid, fds[0]);
}

// Starts `argv` with its standard output on `fds[1]`; the parent keeps `fds[0]` to read.
inline pid_t spawn_into_pipe(const std::vector<std::string>& argv, int fds[2]) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  return pid;
}

// Runs a program that prints "seconds count rss_before_kb" on stdout.
inline Outcome run_program(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = spawn_into_pipe(argv, fds);
  return finish_child(pid, fds[0]);
}

// Runs a program, counting the bytes it writes to stdout; seconds are the wall time from the
// start of the process to its end.
inline Outcome run_counting(const std::vector<std::string>& argv, std::string* tail = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = spawn_into_pipe(argv, fds);
  std::size_t bytes = 0;
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    bytes += static_cast<std::size_t>(n);
    if (tail) *tail = (tail->size() > 512 ? tail->substr(tail->size() - 512) : *tail) + std::string(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.count = static_cast<double>(bytes);
  o.peak_kb = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!o.ok) std::fprintf(stderr, "bench: %s failed (status %d)\n", argv[0].c_str(), status);
  return o;
}

// Seconds of one call of `f`.
template <class F>
double seconds_of(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The value below which the share `p` (0 to 1) of the values lie; 1 gives the largest.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The test peers' certificate material, or a fresh CA and server certificate for localhost when
// the bench runs without tests/peers/start (test::peers_trust_anchors reads PEERS_CA_FILE).
inline std::unique_ptr<test::TempDir> ensure_certificates() {
  if (test::peer("PEERS_CERT_FILE") && test::peer("PEERS_KEY_FILE") && test::peer("PEERS_CA_FILE")) return nullptr;
  auto dir = std::make_unique<test::TempDir>();
  std::string d = dir->path().string();
  std::string cmd =
      "cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca "
      "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
      ">/dev/null 2>&1 && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
      "-keyout server.key -out server.csr >/dev/null 2>&1 && "
      "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out server.pem "
      ">/dev/null 2>&1";
  if (test::run_shell(cmd) != 0) throw std::runtime_error("openssl could not make the bench certificates");
  ::setenv("PEERS_CA_FILE", (d + "/ca.pem").c_str(), 1);
  ::setenv("PEERS_CERT_FILE", (d + "/server.pem").c_str(), 1);
  ::setenv("PEERS_KEY_FILE", (d + "/server.key").c_str(), 1);
  return dir;
}

// Connections that trust the certificates above, as the tests' services do.
inline imap::ConnectOptions trusting_connect() {
  imap::ConnectOptions o;
  o.trust = test::peers_trust_anchors();
  return o;
}

// Creates `mailbox` and appends the messages with MULTIAPPEND (LITERAL+), 500 per command; every
// second message is seen.
inline void seed_folder(std::uint16_t port, const std::string& password, const std::string& mailbox, int count,
                        const std::function<std::string(int)>& message) {
  auto c = imap::open_imap_connection({"localhost", port, imap::Security::Tls}, trusting_connect());
  if (!c || !c->session.login("test", password)) throw std::runtime_error("seed: login failed");
  if (mailbox != "INBOX" && !c->session.create(mailbox)) throw std::runtime_error("seed: create failed");
  for (int at = 1; at <= count; at += 500) {
    std::string cmd = "APPEND \"" + mailbox + "\"";
    for (int i = at; i < std::min(count + 1, at + 500); ++i) {
      std::string m = message(i);
      cmd += (i % 2 ? " ()" : " (\\Seen)") + std::string(" {") + std::to_string(m.size()) + "+}\r\n" + m;
    }
    if (!c->session.run_command(cmd)) throw std::runtime_error("seed: append failed");
  }
  (void)c->session.logout();
}

}  // namespace pelinar::bench
