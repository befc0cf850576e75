// A scripted SMTP submission server for faults a real server never gives, on our OpenSSL 3.5 so it
// can speak post-quantum TLS (implicit or after STARTTLS) or refuse a handshake with any alert.
//
// Each accepted connection follows the next `SmtpPlan` (what to offer, how to answer); a
// connection beyond the plans is recorded as "!! unexpected connection" and closed. The server
// checks every command it receives: the order (EHLO first and again after STARTTLS, AUTH only
// inside TLS, MAIL after AUTH, RCPT after MAIL, DATA after RCPT), the EHLO name, and the AUTH
// credentials; anything else is recorded with "!!" and answered 503. The transcript holds
// "C: …" lines (the message itself as "C: <message N bytes>") and "S: …" for every reply, per
// connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelinar/core/base64.hpp"
#include "test_support.hpp"

namespace pelinar::test {

// The defaults describe a well-behaved implicit-TLS server that accepts jana/heslo, so a test sets
// only the fields for the fault it wants.
struct SmtpPlan {
  enum class Tls { Implicit, StartTls, None };
  Tls tls = Tls::Implicit;
  std::string groups = "X25519MLKEM768";  // the server's key-exchange groups
  int alert = 0;                          // not 0: answer the ClientHello with this fatal alert and close
  bool offer_starttls = true;             // with Tls::StartTls
  std::string after_starttls_220;         // bytes sent right behind the 220 (an injection)
  std::string auth_user = "jana";
  std::string auth_secret = "heslo";
  std::string auth_mechanisms = "PLAIN LOGIN";
  bool accept_auth = true;
  // Sent as it stands with CRLF added, like `data_reply`, so a test can put any status code here.
  std::string noop_reply = "250 2.0.0 Ok";
  bool close_after_dot = false;  // take the message, then close without a reply
  int data_reply_delay_ms = 0;   // hold the reply to the final dot this long
  std::string data_reply = "250 2.0.0 Ok: queued";
};

// One background thread accepts and serves connections strictly one after another; the test's
// thread reads the results through the locked accessors. Connection i follows plan i, so the order
// in which clients connect decides who gets which plan.
class ScriptedSmtpServer {
 public:
  // Listens on `address` (any loopback address: its certificate names 127.0.0.1, 127.0.0.2 and
  // localhost only).
  explicit ScriptedSmtpServer(std::vector<SmtpPlan> plans, const char* address = "127.0.0.1") : plans_(std::move(plans)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0)
      throw std::runtime_error("smtp stand-in: bind/listen failed");
    // The port was left at 0 for bind, so the kernel picked a free one; getsockname reads it back
    // for port().
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, once the socket listens and every member, `mutex_` included, is initialised. A
    // client may connect before the thread reaches accept4; the listen backlog holds it.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes the blocked accept4 fail, which ends serve(). The
  // join also waits for a connection still being served, so a client left open can delay it until
  // its read times out.
  ~ScriptedSmtpServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }

  // Needs no lock: the port is written before the thread starts and never changes afterwards.
  std::uint16_t port() const { return port_; }
  std::size_t connections() {
    std::lock_guard l(mutex_);
    return accepted_;
  }
  std::size_t data_commands() {
    std::lock_guard l(mutex_);
    return data_;
  }
  std::vector<std::string> messages() {
    std::lock_guard l(mutex_);
    return messages_;
  }
  // Lines of connection i (0-based); waits up to 5 s for that connection to finish.
  std::vector<std::string> transcript(std::size_t i) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard l(mutex_);
        // Connections finish in the order they were accepted, so `finished_` > i means connection
        // i is complete: connection 0 is done once the count reaches 1. After the deadline this
        // returns whatever lines exist so far, or none if i was never accepted.
        if (finished_ > i || std::chrono::steady_clock::now() > deadline) return i < logs_.size() ? logs_[i] : std::vector<std::string>{};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Every "!!" line of every connection (empty when the client did everything right).
  std::vector<std::string> violations() {
    // Does not wait for a running connection; call transcript() for the last one first, or its
    // late "!!" lines may be missing.
    std::lock_guard l(mutex_);
    std::vector<std::string> out = unexpected_;
    for (const auto& log : logs_)
      for (const auto& line : log)
        if (line.rfind("!!", 0) == 0) out.push_back(line);
    return out;
  }
  // TLS of connection i as "TLSv1.3 X25519MLKEM768", empty for none.
  std::string tls_of(std::size_t i) {
    // Called for its wait alone, and before the lock is taken: transcript() locks the same
    // non-recursive mutex.
    transcript(i);
    std::lock_guard l(mutex_);
    return i < tls_.size() ? tls_[i] : std::string();
  }

 private:
  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    // Bytes received but not yet returned as a line. One read may bring several lines:
    // "NOOP\r\nQUI" yields "NOOP" and leaves "QUI" here for the next call.
    std::string pending;
    bool read_line(std::string& line) {
      for (;;) {
        if (auto lf = pending.find('\n'); lf != std::string::npos) {
          line = pending.substr(0, lf);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          pending.erase(0, lf + 1);
          return true;
        }
        char buf[16384];
        int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(fd, buf, sizeof buf, 0));
        // End of stream, an error and the 5 s receive timeout all end here; an unfinished line is
        // not returned.
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
      }
    }
    void send(const std::string& bytes) {
      if (ssl) SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      else ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  };

  // Takes the lock itself, so never call it while holding `mutex_`.
  void record(std::size_t i, std::string line) {
    std::lock_guard l(mutex_);
    logs_[i].push_back(std::move(line));
  }

  SSL_CTX* make_ctx(const SmtpPlan& plan) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set1_groups_list(ctx, plan.groups.c_str());
    // peer() must yield both paths, since the results are dereferenced directly.
    SSL_CTX_use_certificate_chain_file(ctx, peer("PEERS_CERT_FILE")->c_str());
    SSL_CTX_use_PrivateKey_file(ctx, peer("PEERS_KEY_FILE")->c_str(), SSL_FILETYPE_PEM);
    return ctx;
  }

  // False when the handshake failed (recorded).
  bool start_tls(std::size_t i, Conn& c, const SmtpPlan& plan, SSL_CTX* ctx) {
    if (plan.alert) {
      // The hello is read before answering because closing a socket with unread input can reset
      // the connection, and the client might then lose the alert.
      char buf[16384];
      ::recv(c.fd, buf, sizeof buf, 0);  // the ClientHello
      // A hand-built plaintext TLS record: type alert, version bytes, length 2, level fatal, then
      // the description. With `alert` = 40 the last byte is 0x28. No SSL object is involved, so
      // any code can be sent.
      unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, static_cast<unsigned char>(plan.alert)};
      ::send(c.fd, alert, sizeof alert, MSG_NOSIGNAL);
      record(i, "S: <alert " + std::to_string(plan.alert) + ">");
      return false;
    }
    c.ssl = SSL_new(ctx);
    SSL_set_fd(c.ssl, c.fd);
    if (SSL_accept(c.ssl) != 1) {
      record(i, "S: <handshake failed>");
      // The OpenSSL error queue belongs to the thread, which goes on to serve later connections;
      // stale entries could be taken for their errors.
      ERR_clear_error();
      return false;
    }
    const char* group = SSL_get0_group_name(c.ssl);
    std::lock_guard l(mutex_);
    tls_[i] = std::string(SSL_get_version(c.ssl)) + " " + (group ? group : "");
    return true;
  }

  void serve_one(std::size_t i, int fd, const SmtpPlan& plan) {
    Conn c;
    c.fd = fd;
    SSL_CTX* ctx = make_ctx(plan);
    auto reply = [&](const std::string& line) {
      c.send(line + "\r\n");
      record(i, "S: " + line);
    };
    bool secured = false;
    if (plan.tls == SmtpPlan::Tls::Implicit) {
      if (!start_tls(i, c, plan, ctx)) goto done;
      secured = true;
    }
    {
      // The braces around this block keep `state` and `line` out of scope at `done`; C++ forbids
      // the goto above to jump past their initialisation.
      reply("220 stand-in.test ESMTP");
      enum { Greeted, Helloed, Authed, Mail, Rcpt } state = Greeted;
      std::string line;
      while (c.read_line(line)) {
        // Used only to match verbs without regard to case. Arguments are taken from `line`,
        // because base64 is case-sensitive.
        std::string upper = line;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        record(i, "C: " + line);
        if (upper.rfind("EHLO ", 0) == 0) {
          if (line.size() <= 5) record(i, "!! EHLO without a name");
          // EHLO resets the state from any point, so a client that repeats it after logging in
          // must authenticate again.
          state = Helloed;
          std::string ext = "250-stand-in.test\r\n";
          if (plan.tls == SmtpPlan::Tls::StartTls && !secured && plan.offer_starttls) ext += "250-STARTTLS\r\n";
          // AUTH is offered even before TLS, so a client that would send its credentials in the
          // clear is caught below.
          ext += "250-AUTH " + plan.auth_mechanisms + "\r\n250 SMTPUTF8\r\n";
          c.send(ext);
          record(i, "S: 250 (EHLO)");
        } else if (upper == "STARTTLS") {
          if (secured || state != Helloed || !plan.offer_starttls) {
            record(i, "!! STARTTLS out of order");
            reply("503 5.5.1 Error");
            continue;
          }
          // One write carries the 220 and the extra bytes, so they reach the client as plaintext
          // ahead of the handshake. The transcript shows only the 220.
          c.send("220 2.0.0 Ready to start TLS\r\n" + plan.after_starttls_220);
          record(i, "S: 220 2.0.0 Ready to start TLS");
          if (!c.pending.empty()) record(i, "!! client sent before the handshake");
          if (!start_tls(i, c, plan, ctx)) break;
          secured = true;
          state = Greeted;  // EHLO again
        } else if (upper.rfind("AUTH ", 0) == 0) {
          if (!secured) record(i, "!! AUTH before TLS");
          if (state != Helloed) record(i, "!! AUTH out of order");
          std::string user, secret;
          if (upper.rfind("AUTH PLAIN ", 0) == 0) {
            auto raw = core::decode_base64_strict(line.substr(11));
            std::string d = raw ? *raw : "";
            // PLAIN carries two NUL separators: for "\0jana\0heslo", first = 0 and second = 5,
            // giving "jana" and "heslo". Text before the first NUL is ignored. Undecodable input
            // leaves both fields empty.
            auto first = d.find('\0'), second = d.find('\0', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
              user = d.substr(first + 1, second - first - 1);
              secret = d.substr(second + 1);
            }
          } else if (upper == "AUTH LOGIN") {
            reply("334 VXNlcm5hbWU6");
            if (!c.read_line(line)) break;
            record(i, "C: " + line);
            user = core::decode_base64_strict(line).value_or("");
            reply("334 UGFzc3dvcmQ6");
            if (!c.read_line(line)) break;
            record(i, "C: " + line);
            secret = core::decode_base64_strict(line).value_or("");
          } else {
            record(i, "!! unknown mechanism");
          }
          if (plan.accept_auth && user == plan.auth_user && secret == plan.auth_secret) {
            state = Authed;
            reply("235 2.7.0 Authentication successful");
          } else {
            // With `accept_auth` off the refusal is the plan's doing, so it is no violation. The
            // state is unchanged either way, and the client may try again.
            if (plan.accept_auth) record(i, "!! wrong credentials " + user);
            reply("535 5.7.8 Error: authentication failed");
          }
        } else if (upper == "NOOP") {
          reply(plan.noop_reply);
        } else if (upper.rfind("MAIL FROM:", 0) == 0) {
          // A misplaced MAIL is recorded but still accepted, as are RCPT and DATA. The state moves
          // on, so one slip gives one "!!" line instead of a chain of them.
          if (state != Authed) record(i, "!! MAIL out of order");
          state = Mail;
          reply("250 2.1.0 Ok");
        } else if (upper.rfind("RCPT TO:", 0) == 0) {
          if (state != Mail && state != Rcpt) record(i, "!! RCPT out of order");
          state = Rcpt;
          reply("250 2.1.5 Ok");
        } else if (upper == "DATA") {
          if (state != Rcpt) record(i, "!! DATA out of order");
          {
            // Counted before any content arrives, so data_commands() includes transfers that break
            // off.
            std::lock_guard l(mutex_);
            ++data_;
          }
          reply("354 End data with <CR><LF>.<CR><LF>");
          std::string message;
          bool ended = false;
          while (c.read_line(line)) {
            if (line == ".") {
              ended = true;
              break;
            }
            // Undoes dot-stuffing and restores the CRLF that read_line removed: the lines "Hi" and
            // "..x" become "Hi\r\n.x\r\n", 8 bytes.
            message += (line.rfind('.', 0) == 0 ? line.substr(1) : line) + "\r\n";
          }
          record(i, "C: <message " + std::to_string(message.size()) + " bytes>");
          {
            // Stored before the delay and the reply, and even when the stream ended without the
            // final dot, so a test can inspect what the server held while the client got no
            // answer.
            std::lock_guard l(mutex_);
            messages_.push_back(message);
          }
          if (!ended) break;
          if (plan.close_after_dot) {
            record(i, "S: <closed>");
            break;
          }
          if (plan.data_reply_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(plan.data_reply_delay_ms));
          reply(plan.data_reply);
          // Back to Authed, so another message may follow on this connection without a new login.
          state = Authed;
        } else if (upper == "QUIT") {
          reply("221 2.0.0 Bye");
          break;
        } else {
          record(i, "!! unexpected command");
          reply("503 5.5.1 Error");
        }
      }
    }
  // Every exit from the dialogue comes through here. SSL_set_fd does not make the SSL object own
  // the descriptor, so it is closed separately, after the TLS closing alert has been sent.
  done:
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    SSL_CTX_free(ctx);
    ::close(fd);
  }

  void serve() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // The normal way out: the destructor has shut the listening socket.
      if (fd < 0) return;
      std::size_t i;
      {
        std::lock_guard l(mutex_);
        i = accepted_++;
        // Added for unplanned connections too, so index i means the same connection in `logs_` and
        // `tls_`.
        logs_.emplace_back();
        tls_.emplace_back();
      }
      if (i >= plans_.size()) {
        {
          std::lock_guard l(mutex_);
          unexpected_.push_back("!! unexpected connection " + std::to_string(i));
          ++finished_;
        }
        ::close(fd);
        continue;
      }
      // A client that falls silent for 5 s fails the read, so it cannot hold the only server
      // thread forever.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      serve_one(i, fd, plans_[i]);
      std::lock_guard l(mutex_);
      ++finished_;
    }
  }

  std::vector<SmtpPlan> plans_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards the logs, TLS names, messages and counters below. `plans_` needs no guard, as it is not
  // changed after construction.
  std::mutex mutex_;
  std::vector<std::vector<std::string>> logs_;
  std::vector<std::string> tls_, unexpected_, messages_;
  std::size_t accepted_ = 0, finished_ = 0, data_ = 0;
};

}  // namespace pelinar::test
