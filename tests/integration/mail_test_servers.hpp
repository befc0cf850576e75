// Servers for the IMAP session and folder tests:
//   - ScriptedImapServer: a plain-TCP IMAP stand-in on loopback that plays one script per
//     connection (lines it sends, lines it expects, a close) and records the whole exchange, for
//     what Dovecot cannot be made to do (a refused first XOAUTH2 token, STARTTLS refusals);
//   - TlsFront: the peers' tls_front binary in front of such a stand-in (implicit TLS);
//   - DovecotInstance: an own Dovecot with a namespace layout of the test's choice (the shared
//     peer has one layout only), on the peers' test certificate.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/google_token.hpp"
#include "pelinar/core/vault.hpp"
#include "test_support.hpp"
#include "tls_front.hpp"
#include "tool_runner.hpp"

namespace pelinar::test {

// ---------------------------------------------------------------- vault and Google tokens

// Keychain items in memory, for a Vault of the test's own.
class MemoryKeychain final : public core::Keychain {
 public:
  explicit MemoryKeychain(std::shared_ptr<std::map<std::string, std::string>> items) : items_(std::move(items)) {}
  core::Result<core::SecretText> read(std::string_view account) override {
    auto it = items_->find(std::string(account));
    if (it == items_->end()) return std::unexpected(core::CoreError(core::KeyringError{}));
    return core::SecretText(it->second);
  }
  core::Result<void> write(std::string_view account, std::string_view secret) override {
    (*items_)[std::string(account)] = std::string(secret);
    return {};
  }
  core::Result<void> remove(std::string_view account) override {
    items_->erase(std::string(account));
    return {};
  }

 private:
  std::shared_ptr<std::map<std::string, std::string>> items_;
};

// A vault over MemoryKeychain; `secrets()` reads the stored item back.
struct MemoryVault {
  std::shared_ptr<std::map<std::string, std::string>> items = std::make_shared<std::map<std::string, std::string>>();
  core::Vault vault{std::make_unique<MemoryKeychain>(items)};
  core::VaultMap secrets() {
    vault.forget_cache();
    auto m = vault.load();
    return m ? *m : core::VaultMap{};
  }
};

// Hands out the listed tokens in turn (an error when they run out) and records each request; like
// the real provider it caches the token it hands out in the vault under "gtok:{id}".
class FakeTokens final : public core::GoogleTokenProvider {
 public:
  FakeTokens(std::vector<std::string> tokens, core::Vault* vault = nullptr) : tokens_(std::move(tokens)), vault_(vault) {}
  core::Result<std::string> access_token(const core::Account& account) override {
    requests.push_back(account.id);
    if (next_ >= tokens_.size()) return std::unexpected(core::CoreError::other("Zorvelo: token sa nepodarilo získať"));
    if (vault_) (void)vault_->set(core::google_token_key(account.id), tokens_[next_]);
    return tokens_[next_++];
  }
  std::vector<std::string> requests;

 private:
  std::vector<std::string> tokens_;
  core::Vault* vault_;
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------- scripted IMAP server

struct ScriptStep {
  enum Kind { Send, Expect, Close } kind;
  std::string line;  // without CR LF
};
inline ScriptStep S(std::string line) { return {ScriptStep::Send, std::move(line)}; }
inline ScriptStep C(std::string line) { return {ScriptStep::Expect, std::move(line)}; }
inline ScriptStep Close() { return {ScriptStep::Close, {}}; }

// Serves the scripts one connection after another. The transcript holds "S: …" for every line
// sent and "C: …" for every line received (expected or not); a line that differs from the
// script is recorded and the connection is closed. After a script ends, anything more the
// client sends is recorded until it closes (or 3 s pass).
class ScriptedImapServer {
 public:
  explicit ScriptedImapServer(std::vector<std::vector<ScriptStep>> scripts) : scripts_(std::move(scripts)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0)
      throw std::runtime_error("scripted server: bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedImapServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }
  // Waits until every script has been played (at most 10 s) and answers the transcript.
  std::vector<std::string> transcript() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard l(mutex_);
        if (done_) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard l(mutex_);
    return log_;
  }
  std::size_t connections() {
    std::lock_guard l(mutex_);
    return accepted_;
  }

 private:
  void record(std::string line) {
    std::lock_guard l(mutex_);
    log_.push_back(std::move(line));
  }

  // One line without CR LF; false at end of stream or time-out.
  static bool read_line(int fd, std::string& pending, std::string& line) {
    for (;;) {
      if (auto lf = pending.find('\n'); lf != std::string::npos) {
        line = pending.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, lf + 1);
        return true;
      }
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  void serve() {
    for (auto& script : scripts_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      {
        std::lock_guard l(mutex_);
        ++accepted_;
      }
      timeval tv{3, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string pending, line;
      bool open = true;
      for (const auto& step : script) {
        if (step.kind == ScriptStep::Send) {
          std::string out = step.line + "\r\n";
          ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
          record("S: " + step.line);
        } else if (step.kind == ScriptStep::Expect) {
          if (!read_line(fd, pending, line)) {
            record("C: <closed>");
            open = false;
            break;
          }
          record("C: " + line);
          if (line != step.line) {
            record("!! expected: " + step.line);
            open = false;
            break;
          }
        } else {
          open = false;
          break;
        }
      }
      if (open) {
        while (read_line(fd, pending, line)) record("C: " + line);
      }
      ::close(fd);
    }
    std::lock_guard l(mutex_);
    done_ = true;
  }

  std::vector<std::vector<ScriptStep>> scripts_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::size_t accepted_ = 0;
  bool done_ = false;
};

// ---------------------------------------------------------------- token introspection

// The OAuth token introspection endpoint (RFC 7662) that Dovecot's oauth2 passdb asks: accepts
// "POST /introspect" with a form body "token=…" and answers {"active":true,"username":…} for the
// tokens it knows, {"active":false} for others. Every request line and body is recorded; a
// request of another shape is answered 400 and recorded with "!!".
class IntrospectionServer {
 public:
  explicit IntrospectionServer(std::map<std::string, std::string> token_to_user) : tokens_(std::move(token_to_user)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0)
      throw std::runtime_error("introspection server: bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~IntrospectionServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/introspect"; }
  std::vector<std::string> requests() {
    std::lock_guard l(mutex_);
    return log_;
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      handle(fd);
      ::close(fd);
    }
  }
  void handle(int fd) {
    std::string req;
    char buf[4096];
    std::size_t header_end = std::string::npos;
    while ((header_end = req.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = req.substr(0, header_end), lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
    std::string body = req.substr(header_end + 4);
    while (body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    std::string request_line = head.substr(0, head.find("\r\n"));
    bool form = lower.find("content-type: application/x-www-form-urlencoded") != std::string::npos;
    // The form's "token" field (Dovecot adds empty client_id and client_secret fields).
    std::optional<std::string> token;
    for (std::size_t at = 0; at <= body.size();) {
      std::size_t amp = body.find('&', at);
      std::string field = body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      if (field.rfind("token=", 0) == 0) token = field.substr(6);
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
    std::string status = "200 OK", answer = R"({"active":false})";
    if (request_line.rfind("POST /introspect ", 0) != 0 || !form || !token) {
      status = "400 Bad Request";
      answer = R"({"error":"invalid_request"})";
      record("!! " + request_line + " " + body);
    } else {
      record(request_line + " token=" + *token);
      if (auto it = tokens_.find(*token); it != tokens_.end())
        answer = R"({"active":true,"username":")" + it->second + R"("})";
    }
    std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }
  void record(std::string line) {
    std::lock_guard l(mutex_);
    log_.push_back(std::move(line));
  }

  std::map<std::string, std::string> tokens_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// ---------------------------------------------------------------- child processes

// ---------------------------------------------------------------- own Dovecot

// A port that was free a moment ago on 127.0.0.1.
inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline int run_shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Dovecot on 127.0.0.1 (implicit TLS only) with one user "test" and the namespace block given;
// with an OAuth token, XOAUTH2 accepts that token as well. Tests that log in with wrong
// credentials use an instance of their own: Dovecot slows every later login from the same
// address after a refusal, which would hold up other tests on the shared peer.
class DovecotInstance {
 public:
  // With an introspection URL, XOAUTH2 tokens are checked by Dovecot's oauth2 passdb instead,
  // which POSTs each token to that URL.
  DovecotInstance(const std::string& namespace_block, const std::string& password, const std::string& oauth_token = {},
                  const std::string& introspection_url = {})
      : dir_(std::filesystem::temp_directory_path() /
             ("pelinar-dovecot-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::create_directories(dir_ / "state");
    std::filesystem::create_directories(dir_ / "home");
    run_shell("chown nobody:nogroup '" + (dir_ / "home").string() + "'");
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    port_ = free_port();
    std::ofstream(dir_ / "users") << "test:{PLAIN}" << password << "::::::\n";
    std::ofstream(dir_ / "tokens") << "test:{PLAIN}" << oauth_token << "::::::\n";
    std::ofstream(dir_ / "oauth2.conf") << "introspection_url = " << introspection_url << "\n"
                                        << "introspection_mode = post\nforce_introspection = yes\n"
                                        << "username_attribute = username\nactive_attribute = active\nactive_value = true\n";
    const bool xoauth2 = !oauth_token.empty() || !introspection_url.empty();
    std::string oauth_passdb;
    if (!introspection_url.empty())
      oauth_passdb = "passdb {\n  driver = oauth2\n  mechanisms = xoauth2\n  args = " + (dir_ / "oauth2.conf").string() + "\n}\n";
    else if (!oauth_token.empty())
      oauth_passdb = "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + (dir_ / "tokens").string() +
                     "\n  mechanisms = xoauth2\n}\n";
    std::ofstream conf(dir_ / "dovecot.conf");
    conf << "instance_name = pelinar-session-test-" << ::getpid() << "-" << port_ << "\n"
         << "base_dir = " << (dir_ / "run").string() << "\n"
         << "state_dir = " << (dir_ / "state").string() << "\n"
         << "log_path = " << (dir_ / "dovecot.log").string() << "\n"
         << "protocols = imap\n"
         << "listen = 127.0.0.1\n"
         << "ssl = required\n"
         << "ssl_cert = <" << *peer("PEERS_CERT_FILE") << "\n"
         << "ssl_key = <" << *peer("PEERS_KEY_FILE") << "\n"
         << "ssl_dh = </usr/share/dovecot/dh.pem\n"
         << "ssl_min_protocol = TLSv1.2\n"
         << "auth_mechanisms = plain login" << (xoauth2 ? " xoauth2" : "") << "\n"
         << "auth_failure_delay = 0\nauth_verbose = yes\n"
         << "mail_location = maildir:~/Maildir\n"
         << "mail_uid = nobody\nmail_gid = nogroup\nfirst_valid_uid = 65534\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << (dir_ / "users").string()
         << "\n  mechanisms = plain login\n}\n"
         << oauth_passdb
         << "userdb {\n  driver = passwd-file\n  args = " << (dir_ / "users").string()
         << "\n  default_fields = home=" << (dir_ / "home").string() << "/%u\n}\n"
         << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
         << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n"
         << namespace_block << "\n";
    conf.close();
    if (run_shell("dovecot -c '" + conf_path() + "' </dev/null >'" + (dir_ / "start.log").string() + "' 2>&1") != 0)
      throw std::runtime_error("dovecot did not start (see " + (dir_ / "start.log").string() + ")");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) break;
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("dovecot does not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~DovecotInstance() {
    std::ifstream pidf(dir_ / "run" / "master.pid");
    pid_t pid = 0;
    if (pidf >> pid && pid > 0) {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 200; ++i) {
        std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
        std::string a, b, state;
        if (!(st >> a >> b >> state) || state == "Z") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::uint16_t port() const { return port_; }
  // The server's log so far (for failure messages).
  std::string log() const {
    std::ifstream f(dir_ / "dovecot.log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string conf_path() const { return (dir_ / "dovecot.conf").string(); }
  // doveadm against this instance; true on success.
  bool doveadm(const std::string& args) const {
    return run_shell("doveadm -c '" + conf_path() + "' " + args + " >/dev/null 2>&1") == 0;
  }
  bool create_mailbox(const std::string& utf8_name) const { return doveadm("mailbox create -u test '" + utf8_name + "'"); }
  // Stores a small message; seen or not.
  bool save(const std::string& utf8_mailbox, const std::string& subject, bool seen) const {
    auto file = dir_ / ("msg-" + std::to_string(counter()++) + ".eml");
    std::ofstream(file) << "From: a@example.test\r\nTo: test@example.test\r\nSubject: " << subject
                        << "\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\n\r\nbody\r\n";
    std::string cmd = "doveadm -c '" + conf_path() + "' save -u test -m '" + utf8_mailbox + "' <'" + file.string() +
                      "' >/dev/null 2>&1";
    if (run_shell(cmd) != 0) return false;
    if (!seen) return true;
    return doveadm("flags add -u test '\\Seen' mailbox '" + utf8_mailbox + "' subject '" + subject + "'");
  }
  // What doveadm against this instance prints (its errors dropped).
  std::string doveadm_output(const std::string& args) const {
    return run_shell_line("doveadm -c '" + conf_path() + "' " + args).out;
  }
  // The user's mailboxes (UTF-8 names), or only the subscribed ones.
  std::vector<std::string> mailboxes(bool subscribed_only = false) const {
    return lines_of(doveadm_output(std::string("mailbox list ") + (subscribed_only ? "-s " : "") + "-u test"));
  }
  // "uid flags|" of every message of a mailbox as Dovecot reports them, the flags sorted and
  // \Recent (that session's news) left out: "1 \Seen|2 |".
  std::string uid_flags(const std::string& utf8_mailbox) const {
    std::string out;
    for (const auto& line : lines_of(doveadm_output("-f flow fetch -u test 'uid flags' mailbox '" + utf8_mailbox + "'"))) {
      // "uid=1 flags=\Seen \Recent"
      std::vector<std::string> flags;
      std::istringstream words(line.substr(line.find("flags=") + 6));
      for (std::string f; words >> f;)
        if (f != "\\Recent") flags.push_back(f);
      std::sort(flags.begin(), flags.end());
      out += line.substr(4, line.find(' ') - 4) + " ";
      for (std::size_t i = 0; i < flags.size(); ++i) out += (i ? " " : "") + flags[i];
      out += "|";
    }
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
};

}  // namespace pelinar::test
