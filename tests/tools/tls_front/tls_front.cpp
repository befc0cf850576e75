// tls_front: a TLS test server on our OpenSSL 3.5. It accepts TLS with the groups and versions
// it is told to and relays the plain bytes both ways to a backend, or echoes them back.
//
//   tls_front --listen HOST:PORT --cert FILE --key FILE (--backend HOST:PORT | --echo)
//             [--groups LIST] [--tls13-only | --tls12-only] [--alpn P1,P2]
//   tls_front --listen HOST:PORT --echo          (no --cert: a plain TCP echo server)
//
// PORT 0 picks a free port. Once listening it prints "PORT=<port>" on stdout (one line, flushed)
// and logs one line per connection to stderr: the peer, the negotiated version, group and cipher,
// or why the handshake failed. A thread serves each connection; SIGTERM/SIGINT end the process.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both parts stay text because getaddrinfo takes them that way; an IPv6 host is held without its
// brackets.
struct HostPort {
  std::string host;
  std::string port;
};

// Filled by parse_args before the first connection and only read afterwards, so the connection
// threads share it without a lock.
struct Options {
  HostPort listen;
  std::optional<HostPort> backend;
  bool echo = false;
  // Both empty means plain TCP, which parse_args allows only together with echo.
  std::string cert, key;
  // Handed to OpenSSL as written; empty keeps the library's default groups.
  std::string groups;
  bool tls13_only = false, tls12_only = false;
  std::vector<unsigned char> alpn;  // wire format
};

// Held for a whole line, so that lines from different connection threads do not mix on stderr.
std::mutex log_mutex;
std::atomic<unsigned long> next_id{1};

void log_line(const std::string& s) {
  std::lock_guard lock(log_mutex);
  std::fprintf(stderr, "tls_front: %s\n", s.c_str());
  std::fflush(stderr);
}

// Ends the process with status 2, so callers need no path for bad arguments; --help comes through
// here too.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "tls_front: %s\n"
               "usage: tls_front --listen HOST:PORT [--cert FILE --key FILE] (--backend HOST:PORT | --echo)\n"
               "                 [--groups LIST] [--tls13-only | --tls12-only] [--alpn P1,P2]\n",
               why);
  std::exit(2);
}

// Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8443" gives host "::1" and
// port "8443". An empty host (":8443") or an empty port ("host:") ends in usage.
HostPort split_host_port(const std::string& s) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) usage(("bad HOST:PORT: " + s).c_str());
  std::string host = s.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, s.substr(colon + 1)};
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, joined with "; ". Since
// reading removes the entries, a second call right after reports "no OpenSSL error".
std::string ssl_errors() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "no OpenSSL error" : out;
}

// An address family other than IPv4 and IPv6 comes out as "?:0".
std::string peer_name(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Tries the resolved addresses in order and keeps the first that connects. The caller owns the
// descriptor and must close it; -1 means that the name did not resolve or no address answered.
int connect_to(const HostPort& hp) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    close(fd);
    // Without this reset, a failure on the last address would return the number of a descriptor
    // already closed.
    fd = -1;
  }
  freeaddrinfo(res);
  return fd;
}

// send may take only part of the buffer, so the rest is sent again from where it stopped.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ssl_write_all(SSL* ssl, const char* p, std::size_t n) {
  while (n > 0) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl, p, n, &written) != 1) return false;
    p += written;
    n -= written;
  }
  return true;
}

// The limit applies to each single receive or send, not to their sum; 0 seconds means no limit.
void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Plain echo: bytes in, same bytes out, until the client closes.
void serve_plain_echo(int fd) {
  char buf[16384];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !write_all(fd, buf, static_cast<std::size_t>(r))) break;
  }
}

// Moves bytes between the TLS client and the backend socket (or echoes when backend < 0).
// One thread does both directions: OpenSSL objects must not be used from two threads at once.
void relay(SSL* ssl, int client, int backend) {
  char buf[16384];
  // In echo mode backend_open starts false, and the client alone keeps the loop going.
  bool client_open = true, backend_open = backend >= 0;
  while (client_open || (backend >= 0 && backend_open)) {
    // Bytes that OpenSSL has already read from the socket and decrypted are invisible to poll. If
    // a record holds more than one read takes, waiting in poll here could hang with data at hand,
    // so pending bytes skip the poll.
    bool client_ready = client_open && SSL_pending(ssl) > 0;
    if (!client_ready) {
      // A closed side asks for no events. In echo mode the second entry holds descriptor -1 and is
      // left out by the count of 1.
      pollfd p[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                     {backend, static_cast<short>(backend_open ? POLLIN : 0), 0}};
      int n = poll(p, backend >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      client_ready = client_open && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
      if (backend >= 0 && backend_open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t r = recv(backend, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          backend_open = false;
          return;  // the backend is done: close towards the client
        }
        // The backend's bytes are written out in full before the client branch below reuses the
        // same buffer.
        if (!ssl_write_all(ssl, buf, static_cast<std::size_t>(r))) return;
      }
    }
    if (client_ready) {
      std::size_t got = 0;
      if (SSL_read_ex(ssl, buf, sizeof buf, &got) != 1) {
        // SSL_read_ex reports every failure as 0, hence the fixed 0. A readable socket need not
        // hold application data: it may be a TLS 1.3 key update, and then a "want" result only
        // means going back to wait.
        int err = SSL_get_error(ssl, 0);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
        // A proper TLS close and a broken connection are treated alike. With a backend the loop
        // then runs on in one direction, until the backend closes or a write to the client fails.
        client_open = false;
        if (backend < 0) return;
        shutdown(backend, SHUT_WR);  // let the backend finish its answer
        continue;
      }
      bool ok = backend >= 0 ? write_all(backend, buf, got) : ssl_write_all(ssl, buf, got);
      if (!ok) return;
    }
  }
}

void serve_tls(SSL_CTX* ctx, const Options& opt, int client, const std::string& who, unsigned long id) {
  // SSL_set_fd does not hand over the socket: SSL_free leaves it open, and the thread started in
  // main closes it after this function returns.
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, client);
  set_timeout(client, 15);  // a client that stalls the handshake does not hold a thread forever
  if (SSL_accept(ssl) != 1) {
    log_line("#" + std::to_string(id) + " " + who + ": handshake failed: " + ssl_errors());
    SSL_free(ssl);
    return;
  }
  // Lifts the handshake limit, as a relayed connection may stay quiet for longer than 15 seconds.
  set_timeout(client, 0);
  const char* group = SSL_get0_group_name(ssl);
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  log_line("#" + std::to_string(id) + " " + who + ": " + SSL_get_version(ssl) + " group=" + (group ? group : "none") +
           " cipher=" + SSL_get_cipher_name(ssl) +
           (alpn_len ? " alpn=" + std::string(reinterpret_cast<const char*>(alpn), alpn_len) : std::string()));
  int backend = -1;
  // The backend is contacted only after a successful handshake, so a refused client never shows up
  // there.
  if (opt.backend) {
    backend = connect_to(*opt.backend);
    if (backend < 0) {
      log_line("#" + std::to_string(id) + " backend " + opt.backend->host + ":" + opt.backend->port +
               " unreachable: " + std::strerror(errno));
      SSL_free(ssl);
      return;
    }
  }
  relay(ssl, client, backend);
  // A single call sends our close_notify and does not wait for the client's.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  if (backend >= 0) close(backend);
}

// Our list goes in first, so its order decides: with "h2,http/1.1" here and a client offering
// http/1.1 before h2, the answer is h2. With no protocol in common the handshake fails with an
// alert. OpenSSL does not call this for a client that sends no ALPN.
int alpn_select(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen, void* arg) {
  auto* wanted = static_cast<std::vector<unsigned char>*>(arg);
  unsigned char* sel = nullptr;
  if (SSL_select_next_proto(&sel, outlen, wanted->data(), static_cast<unsigned>(wanted->size()), in, inlen) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}

// Null means only that the context could not be created; bad certificate files end the process
// with 1, unknown groups with 2. The context keeps a pointer to opt.alpn, so opt must outlive it.
SSL_CTX* make_ctx(Options& opt) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  // TLS 1.2 is the floor unless 1.3 is demanded; together with the ceiling below, --tls12-only
  // leaves exactly 1.2.
  SSL_CTX_set_min_proto_version(ctx, opt.tls13_only ? TLS1_3_VERSION : TLS1_2_VERSION);
  if (opt.tls12_only) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, opt.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, opt.key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    std::fprintf(stderr, "tls_front: cannot load %s / %s: %s\n", opt.cert.c_str(), opt.key.c_str(), ssl_errors().c_str());
    std::exit(1);
  }
  if (!opt.groups.empty() && SSL_CTX_set1_groups_list(ctx, opt.groups.c_str()) != 1) {
    std::fprintf(stderr, "tls_front: unknown groups '%s': %s\n", opt.groups.c_str(), ssl_errors().c_str());
    std::exit(2);
  }
  if (!opt.alpn.empty()) SSL_CTX_set_alpn_select_cb(ctx, alpn_select, &opt.alpn);
  return ctx;
}

// A repeated option replaces its earlier value, except --alpn, which adds to the list. The checks
// on combinations come after the loop, so the order of options does not matter.
Options parse_args(int argc, char** argv) {
  Options o;
  bool have_listen = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like, and moves i past it so that the loop does
    // not read it as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--listen") o.listen = split_host_port(value()), have_listen = true;
    else if (a == "--backend") o.backend = split_host_port(value());
    else if (a == "--echo") o.echo = true;
    else if (a == "--cert") o.cert = value();
    else if (a == "--key") o.key = value();
    else if (a == "--groups") o.groups = value();
    else if (a == "--tls13-only") o.tls13_only = true;
    else if (a == "--tls12-only") o.tls12_only = true;
    else if (a == "--alpn") {
      std::string list = value();
      std::size_t start = 0;
      // Each name is stored behind one length byte, hence the limit of 255: "h2,http/1.1" becomes
      // 2, "h2", 8, "http/1.1", 12 bytes in all. The <= lets a trailing comma reach the check as
      // an empty name and be refused.
      while (start <= list.size()) {
        auto comma = list.find(',', start);
        std::string p = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (p.empty() || p.size() > 255) usage("bad --alpn list");
        o.alpn.push_back(static_cast<unsigned char>(p.size()));
        o.alpn.insert(o.alpn.end(), p.begin(), p.end());
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--help" || a == "-h") usage("TLS test server");
    else usage(("unknown option " + a).c_str());
  }
  if (!have_listen) usage("--listen is required");
  // Equal values mean both were given or neither.
  if (o.echo == o.backend.has_value()) usage("give exactly one of --backend and --echo");
  if (o.cert.empty() != o.key.empty()) usage("--cert and --key go together");
  if (o.cert.empty() && !o.echo) usage("a relay needs --cert and --key");
  if (o.tls13_only && o.tls12_only) usage("--tls13-only and --tls12-only exclude each other");
  return o;
}

// Binds the first resolved address only, and the port must be a number. Failure ends the process.
int listen_on(const HostPort& hp) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &res);
  if (rc != 0) {
    std::fprintf(stderr, "tls_front: cannot resolve %s: %s\n", hp.host.c_str(), gai_strerror(rc));
    std::exit(1);
  }
  int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, 128) != 0) {
    std::fprintf(stderr, "tls_front: cannot listen on %s:%s: %s\n", hp.host.c_str(), hp.port.c_str(), std::strerror(errno));
    std::exit(1);
  }
  freeaddrinfo(res);
  return fd;
}

// Asks the kernel for the port, since with PORT 0 the real number exists only after bind.
unsigned bound_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse_args(argc, argv);
  // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that closes early would
  // otherwise end the whole server.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = opt.cert.empty() ? nullptr : make_ctx(opt);
  if (!opt.cert.empty() && !ctx) {
    std::fprintf(stderr, "tls_front: SSL_CTX_new failed: %s\n", ssl_errors().c_str());
    return 1;
  }
  int lfd = listen_on(opt.listen);
  // Printed only once the socket listens, so whoever reads this line can connect at once. The
  // flush matters when stdout is a pipe, which is otherwise buffered.
  std::printf("PORT=%u\n", bound_port(lfd));
  std::fflush(stdout);
  log_line("listening on " + opt.listen.host + ":" + std::to_string(bound_port(lfd)) + " (" +
           (ctx ? std::string(opt.tls13_only ? "TLS 1.3" : opt.tls12_only ? "TLS 1.2" : "TLS 1.2-1.3") +
                      (opt.groups.empty() ? "" : ", groups " + opt.groups)
                : std::string("plain")) +
           (opt.echo ? ", echo)" : ", backend " + opt.backend->host + ":" + opt.backend->port + ")"));
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int c = accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // With no descriptors left, the waiting connection stays queued and accept fails again at
        // once; the 10 ms pause gives running threads time to close theirs.
        if (errno == EMFILE || errno == ENFILE) usleep(10000);
        continue;
      }
      std::fprintf(stderr, "tls_front: accept: %s\n", std::strerror(errno));
      return 1;
    }
    int one = 1;
    // Sends small writes at once instead of holding them back to be merged.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Numbered here in the accepting thread, so the ids follow the order of acceptance.
    unsigned long id = next_id++;
    std::string who = peer_name(ss);
    // The thread owns c and closes it on every path. c, who and id are copied because the next
    // accept replaces them.
    std::thread([ctx, &opt, c, who, id] {
      if (ctx) serve_tls(ctx, opt, c, who, id);
      else serve_plain_echo(c);
      close(c);
    }).detach();
  }
}
