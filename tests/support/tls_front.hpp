// The peers' tls_front binary as a child process of a test: TLS (of the test's choice of
// versions and groups) in front of a plain loopback server, on the peers' test certificate.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace pelinar::test {

// Starts a program with arguments; its stdout is readable through out().
class Child {
 public:
  Child(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipefd[1], 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    out_ = ::fdopen(pipefd[0], "r");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) ::fclose(out_);
  }
  std::string read_line() {
    char buf[512];
    if (!::fgets(buf, sizeof buf, out_)) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// tls_front with the peers' certificate in front of a plain backend on 127.0.0.1.
class TlsFront {
 public:
  TlsFront(std::uint16_t backend_port, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {*peer("TLS_FRONT_BIN"), "--listen", "127.0.0.1:0", "--cert", *peer("PEERS_CERT_FILE"),
                                     "--key", *peer("PEERS_KEY_FILE"), "--backend", "127.0.0.1:" + std::to_string(backend_port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = std::make_unique<Child>(argv);
    std::string first = child_->read_line();
    if (first.rfind("PORT=", 0) != 0) throw std::runtime_error("tls_front did not start: " + first);
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(5)));
  }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace pelinar::test
