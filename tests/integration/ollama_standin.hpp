// A test's own session on the Ollama stand-in of the peers (tests/peers/ollama_standin.py): its
// base URL, its script, and the requests it received with the problems the stand-in found in
// them. Also: a fake `ollama` program's environment and the servers it started.
#pragma once

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pelinar/core/http.hpp"
#include "pelinar/core/json.hpp"
#include "test_support.hpp"

namespace pelinar::test {

class OllamaSession {
 public:
  // A new session on the stand-in at `root` (OLLAMA_URL or OLLAMA_TLS_URL; both reach one server).
  explicit OllamaSession(std::string root = peer("OLLAMA_URL").value_or("")) : root_(std::move(root)) {
    auto r = send("POST", root_ + "/_session", "");
    id_ = (*core::json::parse(r))["id"].get<std::string>();
  }

  // The base URL a client is given: every request under it belongs to this session.
  std::string url() const { return root_ + "/s/" + id_; }
  // The same session reached through another root (the TLS front of the same stand-in).
  std::string url_via(const std::string& root) const { return root + "/s/" + id_; }

  void script(const core::json::Value& s) const { send("PUT", url() + "/_script", s.dump()); }

  // Every request of the session, oldest first.
  core::json::Value requests() const { return *core::json::parse(send("GET", url() + "/_requests", "")); }
  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : requests())
      if (r["path"] == path) ++n;
    return n;
  }
  // The requests the stand-in found fault with; a test expects none.
  std::string problems() const {
    std::string out;
    for (const auto& r : requests())
      for (const auto& p : r["problems"]) out += r["path"].get<std::string>() + ": " + p.get<std::string>() + "\n";
    return out;
  }

 private:
  static std::string send(const std::string& method, const std::string& url, const std::string& body) {
    core::HttpSettings s;
    s.total_timeout = std::chrono::seconds(10);
    core::HttpRequest req{method, url, {}, std::nullopt};
    if (method != "GET") req.body = body;
    auto r = core::HttpAgent(s).send(req);
    EXPECT_TRUE(r.has_value() && r->status == 200) << method << " " << url << ": " << (r ? std::to_string(r->status) : r.error().message);
    return r ? r->body : std::string("{}");
  }

  std::string root_;
  std::string id_;
};

// A TCP port nobody listens on right now (the kernel's pick, released again).
inline std::uint16_t unused_port() {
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

// This computer's own name when it resolves to a loopback address: a host the consent rule counts
// as another computer although a request to it reaches the stand-in.
inline std::optional<std::string> loopback_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  std::string n = name;
  if (n.empty() || n == "localhost" || n.ends_with(".localhost")) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0) return std::nullopt;
  bool loopback = (ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  ::freeaddrinfo(res);
  return loopback ? std::optional(n) : std::nullopt;
}

// The stand-in's session reached under this computer's name instead of 127.0.0.1.
inline std::string via_host_name(const std::string& session_url, const std::string& host) {
  auto scheme = session_url.find("://") + 3;
  auto colon = session_url.find(':', scheme);
  return session_url.substr(0, scheme) + host + session_url.substr(colon);
}

// The environment of the fake `ollama` program (tests/peers/fake_ollama): PATH leads to it, and
// every server it starts is stopped when the object goes.
class FakeOllama {
 public:
  FakeOllama() : port_(unused_port()) {
    log_ = dir_.path() / "starts.log";
    pids_ = dir_.path() / "pids";
    ::setenv("FAKE_OLLAMA_LOG", log_.c_str(), 1);
    ::setenv("FAKE_OLLAMA_PIDFILE", pids_.c_str(), 1);
    ::setenv("FAKE_OLLAMA_PORT", std::to_string(port_).c_str(), 1);
    ::unsetenv("FAKE_OLLAMA_MODE");
    ::unsetenv("FAKE_OLLAMA_DELAY_MS");
    ::unsetenv("FAKE_OLLAMA_SCRIPT");
    path_before_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", peer("OLLAMA_FAKE_DIR").value_or("").c_str(), 1);
  }
  ~FakeOllama() {
    std::ifstream in(pids_);
    for (pid_t pid; in >> pid;) ::kill(pid, SIGTERM);
    ::setenv("PATH", path_before_.c_str(), 1);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // How many times `ollama serve` ran.
  int starts() const {
    std::ifstream in(log_);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  TempDir dir_;
  std::uint16_t port_;
  std::filesystem::path log_, pids_;
  std::string path_before_;
};

}  // namespace pelinar::test
