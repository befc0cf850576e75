// Byte streams and TCP connections.
//
// Owns: the `Stream` interface that every protocol layer (IMAP, SMTP, probes) reads and writes
// through, the plain TCP stream with its time-outs, and the system's texts for OS errors.
// The TLS stacks (tls.hpp, system_tls.hpp) wrap a connected `TcpStream` and are `Stream`s
// themselves, so protocol code never knows which stack carries it and tests run it over memory.
//
// Time-outs: connecting gives up after 30 s, a read or a write that makes no progress for 120 s
// fails. Without them a server that stops answering would hold a command forever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"

namespace pelinar::core {

// What the own TLS library said when it ended a connection, for callers that choose a fall-back
// by it: the alert the peer sent, or that the peer shares no protocol version, key-exchange group
// or cipher suite with our configuration.
struct TlsRefusal {
  int alert = -1;  // the TLS alert received from the peer (40 handshake_failure, …), -1 when none
  bool incompatible = false;
  bool operator==(const TlsRefusal&) const = default;
};

// A failed read or write, with the text the user sees (the system's message, the TLS library's
// message, or our own time-out text).
struct IoError {
  std::string message;
  // Set when the own TLS library raised the failure (not its transport).
  std::optional<TlsRefusal> own_tls;
  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// A connected, bidirectional byte stream.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at least one byte and at most out.size(); 0 means the peer closed the stream.
  // A read interrupted by a signal is repeated inside.
  virtual IoResult<std::size_t> read(std::span<char> out) = 0;
  // Writes all bytes or fails.
  virtual IoResult<void> write_all(std::string_view bytes) = 0;
};

struct Timeouts {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds io{120'000};
};

// The Rust-style text of an OS error: "Connection refused (os error 111)".
std::string os_error_text(int errnum);

// The text of a read or write that made no progress within the time-out.
std::string io_timeout_text(std::chrono::milliseconds limit);

// The text of a failed getaddrinfo (`gai`, with the errno saved right after it for EAI_SYSTEM): a
// name with no address, or a resolver that could not be asked, is said in Slovak before the
// resolver's text; other failures are the resolver's text.
std::string resolver_failure_text(int gai, int saved_errno);

// The text of a failed connect: a refused connection or a time-out is said in Slovak before the
// OS text, any other error is the OS text.
std::string connect_failure_text(int errnum);

// A connected TCP socket. Owns the descriptor; moving hands it on.
class TcpStream final : public Stream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  TcpStream(TcpStream&& o) noexcept : fd_(o.fd_), io_timeout_(o.io_timeout_) { o.fd_ = -1; }
  TcpStream& operator=(TcpStream&& o) noexcept;
  ~TcpStream() override;

  IoResult<std::size_t> read(std::span<char> out) override;
  IoResult<void> write_all(std::string_view bytes) override;

  int fd() const { return fd_; }
  // Hands the descriptor to a TLS stack; this object no longer closes it.
  int release();
  void close();
  std::chrono::milliseconds io_timeout() const { return io_timeout_; }

 private:
  friend Result<TcpStream> connect_tcp(std::string_view host, std::uint16_t port, const Timeouts& timeouts);
  int fd_ = -1;
  std::chrono::milliseconds io_timeout_{120'000};
};

// Resolves host and port with the system resolver and tries the addresses in the order
// returned, each with the connect time-out, until one connects. Failures are the OS I/O
// error form: CoreError Other "súbor: {}" with the resolver's failure or the last connect
// error (resolver_failure_text, connect_failure_text). The socket gets the read/write time-out
// of `timeouts`.
Result<TcpStream> connect_tcp(std::string_view host, std::uint16_t port, const Timeouts& timeouts = {});

// CoreError Other "súbor: {}" for an OS I/O failure.
CoreError io_core_error(std::string_view message);

// Reads one line (up to and including LF) from a stream through a caller-owned buffer that
// keeps bytes read past the line. Used by plain-text exchanges before TLS (STARTTLS); the
// buffer and whatever it holds are thrown away with it.
class LineReader {
 public:
  explicit LineReader(Stream& stream, std::size_t capacity = 8192) : stream_(stream), capacity_(capacity) {}
  // Appends the next line to `line` (without clearing it). Ok(0): end of stream before any byte.
  IoResult<std::size_t> read_line(std::string& line);

 private:
  Stream& stream_;
  std::size_t capacity_;
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace pelinar::core
