// A scripted HTTP/1.1 server on loopback for what a real server cannot be made to do: redirect
// chains, odd statuses, oversized, slow or stalled answers. Each connection reads one request
// (head and a Content-Length body), records its exact bytes, answers with whatever the handler
// returns (raw bytes, so a test can send anything) and closes, after holding the connection open
// silently for `hold_open` when the test asks (an answer that promises more than it sends then
// stalls the client).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelinar::test {

struct HttpRecorded {
  std::string raw;      // the whole request as received
  std::string method;   // first word of the request line
  std::string target;   // second word
  std::string body;
  // The value of the first header of that name (ASCII case ignored), "" when absent.
  std::string header(std::string_view name) const {
    std::size_t pos = raw.find("\r\n");
    std::size_t end = raw.find("\r\n\r\n");
    while (pos != std::string::npos && pos < end) {
      std::size_t next = raw.find("\r\n", pos + 2);
      std::string_view line(raw.data() + pos + 2, next - pos - 2);
      auto colon = line.find(':');
      if (colon != std::string_view::npos && colon == name.size() &&
          std::equal(name.begin(), name.end(), line.begin(),
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        return std::string(v);
      }
      pos = next;
    }
    return {};
  }
  bool has_header(std::string_view name) const {
    std::string lower_raw;
    for (char c : raw.substr(0, raw.find("\r\n\r\n") + 2)) lower_raw += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string needle = "\r\n";
    for (char c : name) needle += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    needle += ":";
    return lower_raw.find(needle) != std::string::npos;
  }
};

// An answer with Content-Length and Connection: close.
inline std::string http_answer(int status, std::string_view reason, const std::vector<std::string>& headers,
                               std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

class HttpTestServer {
 public:
  // `handler` gets every request in turn and answers the bytes to send; an empty answer closes
  // the connection without one.
  using Handler = std::function<std::string(const HttpRecorded&)>;

  explicit HttpTestServer(Handler handler, std::chrono::milliseconds hold_open = {})
      : handler_(std::move(handler)), hold_open_(hold_open) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("http test server: bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpTestServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpRecorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      HttpRecorded req;
      if (read_request(fd, req)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(req);
        }
        std::string answer = handler_(req);
        std::size_t off = 0;
        while (off < answer.size()) {
          ssize_t n = ::send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<std::size_t>(n);
        }
        auto until = std::chrono::steady_clock::now() + hold_open_;
        while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::shutdown(fd, SHUT_WR);
      char drain[256];
      pollfd q{fd, POLLIN, 0};
      while (::poll(&q, 1, 200) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
      }
      ::close(fd);
    }
  }

  static bool read_request(int fd, HttpRecorded& req) {
    std::string buf;
    char chunk[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = buf.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        req.raw = buf;
        std::string cl = HttpRecorded{buf.substr(0, head_end + 4)}.header("Content-Length");
        want = head_end + 4 + (cl.empty() ? 0 : std::stoul(cl));
      }
      if (buf.size() >= want) {
        req.raw = buf.substr(0, want);
        req.body = buf.substr(head_end + 4, want - head_end - 4);
        auto sp1 = buf.find(' ');
        auto sp2 = buf.find(' ', sp1 + 1);
        req.method = buf.substr(0, sp1);
        req.target = buf.substr(sp1 + 1, sp2 - sp1 - 1);
        return true;
      }
    }
    return false;
  }

  Handler handler_;
  std::chrono::milliseconds hold_open_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<HttpRecorded> requests_;
};

}  // namespace pelinar::test
