// The security overview: endpoints, the probe handshake and the grades.
#include "pelinar/core/security_overview.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "pelinar/core/net.hpp"
#include "pelinar/core/tls.hpp"

namespace pelinar::core {

// ---------------------------------------------------------------- endpoints

std::optional<std::pair<std::string, std::uint16_t>> url_host(std::string_view url) {
  std::string_view s = url;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) {
    s.remove_prefix(scheme + 3);
    if (auto again = s.find("://"); again != std::string_view::npos) s = s.substr(0, again);
  }
  // The path goes before the "@" search, so an "@" inside a path is not taken for the end of user
  // information. The last "@" counts, as a user name may be a mail address itself.
  if (auto slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  if (s.empty()) return std::nullopt;
  if (auto colon = s.rfind(':'); colon != std::string_view::npos) {
    std::string_view digits = s.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Five digits reach at most 99999, so the sum cannot overflow. "host:70000" passes here but
    // fails the 65535 check, and the whole text becomes the host with port 443.
    bool ok = !digits.empty() && digits.size() <= 5;
    std::uint32_t port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (ok && port <= 65535) return std::pair{std::string(s.substr(0, colon)), static_cast<std::uint16_t>(port)};
  }
  return std::pair{std::string(s), std::uint16_t{443}};
}

// The order of the pushes is the order of the rows the user sees. Mail and DAV endpoints share one
// set of seen keys, whose first letter keeps the kinds apart; the own servers bypass it. When two
// accounts use the same server, the row carries the first one's email.
std::vector<ProbeTarget> security_targets(const Profile& profile, std::span<const Account> accounts,
                                          const OwnServers& own_servers) {
  std::vector<ProbeTarget> targets;
  const std::string own = "Naše servery";
  auto own_target = [&](const std::string& nazov, const std::string& url) {
    // The built-in addresses carry no port: 443.
    auto hp = url_host(url);
    if (hp) targets.push_back({own, nazov, hp->first, hp->second, ProbeKind::OwnServer});
  };
  own_target("Pelinar Sync (synchronizácia)", own_servers.sync_url);
  own_target("Aktualizácie", own_servers.update_manifest);
  if (auto hp = url_host(profile.zorvelo.url)) targets.push_back({own, "Zorvelo", hp->first, hp->second, ProbeKind::OwnServer});

  std::set<std::string, std::less<>> seen;
  for (const auto& a : accounts) {
    if (seen.insert(fmt::format("i{}:{}", a.imap_host, a.imap_port)).second)
      targets.push_back({"Pošta", fmt::format("Prijímanie (IMAP) · {}", a.email), a.imap_host, a.imap_port, ProbeKind::Imap});
    if (seen.insert(fmt::format("s{}:{}", a.smtp_host, a.smtp_port)).second)
      targets.push_back(
          {"Pošta", fmt::format("Odosielanie (SMTP) · {}", a.email), a.smtp_host, a.smtp_port, ProbeKind::Smtp});
  }
  for (const auto& d : profile.dav) {
    // CardDAV and CalDAV on the same host and port make one row, because both use the "d" key.
    for (const std::string* url : {&d.carddav_url, &d.caldav_url}) {
      auto hp = url_host(*url);
      if (!hp) continue;
      if (seen.insert(fmt::format("d{}:{}", hp->first, hp->second)).second)
        targets.push_back({"Kontakty a kalendáre", d.name, hp->first, hp->second, ProbeKind::Dav});
    }
  }
  return targets;
}

// ---------------------------------------------------------------- the probe

namespace {

constexpr auto kProbeConnectTimeout = std::chrono::seconds(6);
constexpr auto kProbeReadTimeout = std::chrono::seconds(8);

// The probe's socket: reads time out after 8 s; every failure is the system's text.
class ProbeSocket final : public Stream {
 public:
  // Takes ownership of the descriptor; the destructor closes it.
  explicit ProbeSocket(int fd) : fd_(fd) {}
  ~ProbeSocket() override { ::close(fd_); }
  IoResult<std::size_t> read(std::span<char> out) override {
    for (;;) {
      ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
      // Zero means the peer closed the connection and is passed on as zero bytes, not as an error.
      // An expired receive time-out comes back as -1 and ends in the error text below.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return std::unexpected(IoError{os_error_text(errno)});
    }
  }
  IoResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // end the whole process. One send may take only part of the bytes, hence the loop.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError{os_error_text(errno)});
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

// Connects to the first address of (host, port) within the connect time-out.
std::expected<int, std::string> probe_connect(const std::string& host, std::uint16_t port) {
  if (host.find('\0') != std::string::npos) return std::unexpected("neplatný názov servera");  // getaddrinfo would cut it
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Asks only for address families this machine has configured, which matters because just the
  // first address is tried.
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // A failed look-up is the resolver's message; a look-up that yields nothing is ours.
  if (gai != 0) return std::unexpected(resolver_failure_text(gai, errno));
  if (!list) return std::unexpected("server nemá adresu");
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, ::freeaddrinfo);

  // Non-blocking, so that connect returns at once and poll can limit the wait; a blocking connect
  // would follow the system's own, longer time-out.
  int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, list->ai_protocol);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // Every failure after the socket exists must leave through here, or the descriptor leaks. The
  // error code arrives by value, so close cannot change it.
  auto fail = [&](int err) -> std::expected<int, std::string> {
    ::close(fd);
    return std::unexpected(connect_failure_text(err));
  };
  if (::connect(fd, list->ai_addr, list->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(errno);
    pollfd p{fd, POLLOUT, 0};
    // The deadline is fixed once and the remainder recomputed on each turn: a signal after 2 s
    // leaves 4 s to wait, not a fresh 6.
    auto deadline = std::chrono::steady_clock::now() + kProbeConnectTimeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(ETIMEDOUT);
      int pr = ::poll(&p, 1, static_cast<int>(left.count()));
      if (pr < 0 && errno == EINTR) continue;
      if (pr < 0) return fail(errno);
      if (pr == 0) return fail(ETIMEDOUT);
      break;
    }
    // A socket also becomes writable when the connection was refused; SO_ERROR tells which of the
    // two happened.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno);
    if (err != 0) return fail(err);
  }
  // Back to blocking mode, because ProbeSocket treats "no data yet" as a failure and the receive
  // time-out below only has meaning for a read that waits.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = kProbeReadTimeout.count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Small handshake messages go out at once instead of waiting to be merged with later data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The caller now owns the open descriptor.
  return fd;
}

}  // namespace

ProbeResult tls_handshake_probe(const std::string& host, std::uint16_t port, const ExtraTrustAnchors& trust) {
  // Checked before any look-up, so a malformed name causes no network traffic.
  if (!is_ip_literal(host) && !is_valid_dns_name(host)) return std::unexpected("invalid dns name");
  auto config = shared_tls_config(trust);
  if (!config) return std::unexpected(config.error().display());
  auto fd = probe_connect(host, port);
  if (!fd) return std::unexpected(fd.error());
  // From here the ProbeSocket owns the descriptor, and it is closed with the stream, also when the
  // handshake fails.
  auto tls = tls_connect(std::make_unique<ProbeSocket>(*fd), host, *config);
  if (!tls) return std::unexpected(tls.error().message);
  // Read before the reset below, which destroys the connection object.
  NegotiatedTls out{(*tls)->group(), (*tls)->version()};
  tls->reset();  // one close_notify, then the socket closes
  return out;
}

// ---------------------------------------------------------------- grades

namespace {

// The hybrid of X25519 and ML-KEM-768, the only group graded "pq". The comparison is exact, so the
// spelling must match the one the TLS layer reports.
constexpr std::string_view kPq = "X25519MLKEM768";

// "TLSv1_3" becomes "TLS 1.3". The replacement is as long as the text it replaces, so continuing
// at `at + 5` lands on its final dot and cannot match it again.
std::string shown_version(std::string_view version) {
  std::string out(version);
  for (std::size_t at = out.find("TLSv1_"); at != std::string::npos; at = out.find("TLSv1_", at + 5))
    out.replace(at, 6, "TLS 1.");
  return out;
}

std::string values(const NegotiatedTls& n) { return fmt::format("{} · {}", n.group, shown_version(n.version)); }
std::string offered(const NegotiatedTls& n) { return fmt::format("server ponúka {} · {}", n.group, shown_version(n.version)); }

// On these mail ports the conversation starts in plain text and is upgraded later, so a bare TLS
// handshake would not get an answer it understands.
bool starttls_port(std::uint16_t port) { return port == 25 || port == 143 || port == 587; }

// Grades a mail endpoint from values that came from the cache or from a probe. Without the
// post-quantum group IMAP becomes "klasicke", while SMTP becomes "system" and its detail is worded
// as what the server offers.
void grade_mail(SecurityRow& row, ProbeKind kind, const NegotiatedTls& n) {
  if (n.group == kPq) {
    row.uroven = "pq";
    row.popis = "Server to vie a Pelinar to využíva";
    row.detail = values(n);
  } else if (kind == ProbeKind::Imap) {
    row.uroven = "klasicke";
    row.popis = "Server post-kvantové zatiaľ nevie";
    row.detail = values(n);
  } else {
    row.uroven = "system";
    row.popis = "Server post-kvantové zatiaľ nevie";
    row.detail = offered(n);
  }
}

}  // namespace

// Own and DAV servers are always probed. Mail servers go through a fixed order: a cached
// system-library connection, a cached own connection with a known group, the STARTTLS answer, and
// only then a probe. Level and description are set on every path; the detail may stay empty.
SecurityRow probe_host_tls(const ProbeTarget& target, const ProbeFn& probe, const StatusLookupFn& lookup) {
  SecurityRow row{target.skupina, target.nazov, fmt::format("{}:{}", target.host, target.port), {}, {}, {}};
  switch (target.kind) {
    case ProbeKind::OwnServer: {
      auto r = probe(target.host, target.port);
      if (!r) {
        row.uroven = "chyba";
        row.popis = "Nedostupný";
        row.detail = r.error();
      } else if (r->group == kPq) {
        row.uroven = "pq";
        row.popis = "Náš server — iné ako post-kvantové spojenie Pelinar nepustí";
        row.detail = values(*r);
      } else {
        // The handshake succeeded, yet for an own server any other group counts as an error; the
        // same result for a DAV server is only "klasicke".
        row.uroven = "chyba";
        row.popis = "Server neponúkol post-kvantové spojenie — Pelinar sa k nemu nepripojí";
        row.detail = values(*r);
      }
      return row;
    }
    case ProbeKind::Dav: {
      auto r = probe(target.host, target.port);
      if (!r) {
        row.uroven = "chyba";
        row.popis = "Nepodarilo sa overiť";
        row.detail = r.error();
      } else if (r->group == kPq) {
        row.uroven = "pq";
        row.popis = "Server to vie a Pelinar to využíva";
        row.detail = values(*r);
      } else {
        row.uroven = "klasicke";
        row.popis = "Server post-kvantové zatiaľ nevie";
        row.detail = values(*r);
      }
      return row;
    }
    case ProbeKind::Imap:
    case ProbeKind::Smtp:
      break;
  }

  bool imap = target.kind == ProbeKind::Imap;
  auto cached = lookup(imap ? imap_tls_key(target.host, target.port) : smtp_tls_key(target.host, target.port));
  bool via_system = cached && cached->path == kTlsPathSystem;
  // Answered without a probe, so the detail stays empty. This covers IMAP on any port, but SMTP
  // only on the STARTTLS ports.
  if (via_system && (imap || starttls_port(target.port))) {
    row.uroven = "system";
    row.popis = imap ? "Server nevie moderné TLS — ide systémovou knižnicou"
                     : "Server post-kvantové nevie — pošta odchádza systémovou knižnicou (klasické TLS)";
    return row;
  }
  if (via_system) {  // SMTP on an implicit-TLS port: show what the server offers
    row.uroven = "system";
    row.popis = "Server post-kvantové nevie — pošta odchádza systémovou knižnicou (klasické TLS)";
    // A failed probe does not change the grade, since the cache has already settled it; only the
    // detail stays empty.
    if (auto r = probe(target.host, target.port)) row.detail = offered(*r);
    return row;
  }
  // An entry without a group cannot be graded, so it falls through to the port test and possibly a
  // probe.
  if (cached && cached->path == kTlsPathOwn && !cached->group.empty()) {
    grade_mail(row, target.kind, NegotiatedTls{cached->group, cached->version});
    return row;
  }
  if (starttls_port(target.port)) {
    row.uroven = "klasicke";
    row.popis = "STARTTLS — presný druh sa ukáže po prvom spojení";
    return row;
  }
  // Reached when the cache gave no grade and the port is not a STARTTLS one, such as 993 or 465.
  auto r = probe(target.host, target.port);
  if (!r) {
    row.uroven = "chyba";
    row.popis = "Nepodarilo sa overiť";
    row.detail = r.error();
    return row;
  }
  grade_mail(row, target.kind, *r);
  return row;
}

// Since all threads call the same `probe` and `lookup`, both must bear concurrent calls.
Result<std::vector<SecurityRow>> probe_all(std::span<const ProbeTarget> targets, const ProbeFn& probe,
                                           const StatusLookupFn& lookup) {
  // One slot per target, sized up front: each thread writes only its own slot, so no lock is
  // needed, and the order does not depend on which probe ends first.
  std::vector<std::optional<SecurityRow>> rows(targets.size());
  std::vector<std::thread> threads;
  threads.reserve(targets.size());
  std::optional<std::string> start_failure;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    try {
      // The index is copied because the loop goes on changing it; the rest is captured by
      // reference, which holds because all threads are joined before this function returns.
      threads.emplace_back([&, i] {
        // An exception leaving a thread's function would end the process through std::terminate.
        try {
          rows[i] = probe_host_tls(targets[i], probe, lookup);
        } catch (...) {
          // A probe that ends abnormally leaves its endpoint out of the answer.
        }
      });
    } catch (const std::system_error& e) {
      start_failure = e.what();
      break;
    }
  }
  // Threads already started are joined even after a start failure: destroying a joinable
  // std::thread terminates the process, and the threads still write to `rows`. Their results are
  // then discarded in favour of the error.
  for (auto& t : threads) t.join();
  if (start_failure) return std::unexpected(CoreError::other(fmt::format("vlákno sa nespustilo: {}", *start_failure)));
  std::vector<SecurityRow> out;
  out.reserve(rows.size());
  for (auto& r : rows)
    if (r) out.push_back(std::move(*r));
  return out;
}

Result<std::vector<SecurityRow>> zabezpecenie_prehlad(Store& store, const OwnServers& own_servers,
                                                      const ExtraTrustAnchors& trust) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  auto targets = security_targets(*profile, *accounts, own_servers);
  // Capturing `trust` by reference is enough, because probe_all returns only after its last thread
  // has ended.
  return probe_all(targets, [&trust](const std::string& host, std::uint16_t port) {
    return tls_handshake_probe(host, port, trust);
  });
}

}  // namespace pelinar::core
