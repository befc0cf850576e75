/*
 * Opens TCP connections with time limits and words system errors for the user. connect_tcp
 * resolves the name, tries its addresses in turn through connect_one and returns a blocking
 * TcpStream that owns the descriptor. The I/O limit is set on the socket itself, and io_timeout_
 * repeats it only for the message, so the two must agree. LineReader cuts the bytes of a stream
 * into lines.
 */
#include "pelinar/core/net.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pelinar/core/failure_text.hpp"

namespace pelinar::core {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message (possibly not in buf).
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, errnum);
}

// Whole seconds, rounded down: 1500 ms reads as 1 s.
std::string io_timeout_text(std::chrono::milliseconds limit) {
  return fmt::format("server neodpovedal do {} s", limit.count() / 1000);
}

// saved_errno counts only for EAI_SYSTEM and must be taken before another call changes errno.
std::string resolver_failure_text(int gai, int saved_errno) {
  switch (gai) {
    case EAI_SYSTEM: return os_error_text(saved_errno);
    // No such name, a name without an address, or no answer from the resolver (offline).
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_AGAIN:
    case EAI_FAIL: return said_in_slovak(CommonFailure::NameNotFound, gai_strerror(gai));
    default: return gai_strerror(gai);
  }
}

std::string connect_failure_text(int errnum) {
  if (auto common = errno_common_failure(errnum)) return said_in_slovak(*common, os_error_text(errnum));
  return os_error_text(errnum);
}

CoreError io_core_error(std::string_view message) { return CoreError::other(fmt::format("súbor: {}", message)); }

// The old descriptor is closed first, and the source is left with -1 so that its destructor does
// not close the one taken over.
TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    io_timeout_ = o.io_timeout_;
    o.fd_ = -1;
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The caller must close the descriptor from now on; later reads and writes here answer EBADF.
int TcpStream::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// A result of 0 for a non-empty buffer means that the peer has closed its side. The socket blocks,
// so EAGAIN means that the time limit ran out.
IoResult<std::size_t> TcpStream::read(std::span<char> out) {
  if (fd_ < 0) return std::unexpected(IoError{os_error_text(EBADF)});
  for (;;) {
    ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(IoError{io_timeout_text(io_timeout_)});
    return std::unexpected(IoError{os_error_text(errno)});
  }
}

// send may take only a part, so the rest is sent again. The limit holds for each send, not for the
// whole text, and after a failure some bytes may already be out.
IoResult<void> TcpStream::write_all(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(IoError{os_error_text(EBADF)});
  while (!bytes.empty()) {
    // Without the flag, writing to a closed connection would raise SIGPIPE, which by default ends
    // the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(IoError{io_timeout_text(io_timeout_)});
      return std::unexpected(IoError{os_error_text(errno)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

void set_io_timeout(int fd, std::chrono::milliseconds t) {
  // 2500 ms becomes 2 s and 500000 µs. For these options zero means no limit.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects one address within the time-out; answers 0 or the errno of the failure.
int connect_one(int fd, const sockaddr* addr, socklen_t len, std::chrono::milliseconds limit) {
  // A non-blocking connect lets poll enforce the limit. The flags are restored only on success,
  // since connect_tcp closes the descriptor after a failure.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, addr, len);
  if (rc != 0 && errno != EINPROGRESS) return errno;
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Computed anew each round, so signals that interrupt poll do not lengthen the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      int pr = ::poll(&p, 1, static_cast<int>(left.count()));
      if (pr < 0 && errno == EINTR) continue;
      if (pr < 0) return errno;
      if (pr == 0) return ETIMEDOUT;
      break;
    }
    // Being writable only shows that the attempt has ended; SO_ERROR tells how.
    int err = 0;
    socklen_t elen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return errno;
    if (err != 0) return err;
  }
  ::fcntl(fd, F_SETFL, flags);
  return 0;
}

}  // namespace

Result<TcpStream> connect_tcp(std::string_view host, std::uint16_t port, const Timeouts& timeouts) {
  // getaddrinfo reads the name up to a NUL: "imap.gmail.com\0.evil.sk" would reach another host.
  if (host.find('\0') != std::string_view::npos) return std::unexpected(io_core_error("neplatný názov servera"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Leaves out address families for which this machine has no address.
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  std::string h(host);
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(h.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) return std::unexpected(io_core_error(resolver_failure_text(gai, errno)));
  int last_err = 0;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_err = errno;
      continue;
    }
    // Every address gets the full limit, so with 10 s two silent addresses take 20 s. Only the
    // last failure is reported.
    int err = connect_one(fd, ai->ai_addr, ai->ai_addrlen, timeouts.connect);
    if (err == 0) {
      ::freeaddrinfo(list);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      set_io_timeout(fd, timeouts.io);
      TcpStream s(fd);
      s.io_timeout_ = timeouts.io;
      return s;
    }
    last_err = err;
    ::close(fd);
  }
  ::freeaddrinfo(list);
  // A resolver that answers without an address leaves nothing to connect to.
  if (last_err == 0) return std::unexpected(io_core_error(said_in_slovak(CommonFailure::NameNotFound, "")));
  if (last_err == ETIMEDOUT)
    return std::unexpected(io_core_error(fmt::format("spojenie sa nenadviazalo do {} s", timeouts.connect.count() / 1000)));
  return std::unexpected(io_core_error(connect_failure_text(last_err)));
}

// Appends to `line` up to and including the LF and returns the number of bytes added; 0 means the
// end of the stream. With "ab\ncd" buffered, the first call adds "ab\n" and returns 3, and the
// next takes "cd" and reads on. A last line without LF is returned as it is.
IoResult<std::size_t> LineReader::read_line(std::string& line) {
  std::size_t appended = 0;
  for (;;) {
    if (pos_ < buf_.size()) {
      std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
      auto lf = rest.find('\n');
      std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
      line.append(rest.substr(0, take));
      appended += take;
      pos_ += take;
      if (lf != std::string_view::npos) return appended;
    }
    buf_.resize(capacity_);
    pos_ = 0;
    auto n = stream_.read(std::span<char>(buf_.data(), buf_.size()));
    if (!n) {
      // Without this the zero bytes from resize would pass for input on the next call. What was
      // already appended stays in `line`.
      buf_.clear();
      return std::unexpected(n.error());
    }
    buf_.resize(*n);
    if (*n == 0) return appended;
  }
}

}  // namespace pelinar::core
