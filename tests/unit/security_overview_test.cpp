// The security overview without the network: endpoints and their order, url_host, and every
// grade with a scripted probe and status cache.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "pelinar/core/own_servers.hpp"
#include "pelinar/core/security_overview.hpp"

namespace pelinar::core {
namespace {

using HostPort = std::optional<std::pair<std::string, std::uint16_t>>;

TEST(UrlHost, ReadsHostAndPort) {
  struct Case {
    std::string url;
    HostPort expected;
  };
  const Case cases[] = {
      {"https://zorvelo.firma.sk", std::pair{std::string("zorvelo.firma.sk"), std::uint16_t{443}}},
      {"https://jana:tajne@zorvelo.firma.sk:8443/api/v1", std::pair{std::string("zorvelo.firma.sk"), std::uint16_t{8443}}},
      {"jana:tajne@zorvelo.firma.sk:8443/api/v1", std::pair{std::string("zorvelo.firma.sk"), std::uint16_t{8443}}},
      {"  dav.example.sk:+8843  ", std::pair{std::string("dav.example.sk"), std::uint16_t{8843}}},
      {"https://host:abc/x", std::pair{std::string("host:abc"), std::uint16_t{443}}},  // not a port: whole text
      {"https://host:70000", std::pair{std::string("host:70000"), std::uint16_t{443}}},
      {"https://host:", std::pair{std::string("host:"), std::uint16_t{443}}},
      {"https://[::1]:8443/", std::pair{std::string("[::1]"), std::uint16_t{8443}}},
      {"a://b://c/d", std::pair{std::string("b"), std::uint16_t{443}}},  // up to a second "://"
      {"https://a@b@c:1/", std::pair{std::string("c"), std::uint16_t{1}}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://user@/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.expected) << c.url;
}

Account account(std::string email, std::string imap_host, std::uint16_t imap_port, std::string smtp_host,
                std::uint16_t smtp_port) {
  Account a;
  a.email = std::move(email);
  a.imap_host = std::move(imap_host);
  a.imap_port = imap_port;
  a.smtp_host = std::move(smtp_host);
  a.smtp_port = smtp_port;
  return a;
}

std::vector<std::string> describe(const std::vector<ProbeTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets)
    out.push_back(t.skupina + " | " + t.nazov + " | " + t.host + ":" + std::to_string(t.port) + " | " +
                  std::to_string(static_cast<int>(t.kind)));
  return out;
}

TEST(SecurityTargets, OwnServersAlwaysFirst) {
  const OwnServers own = built_in_own_servers();
  auto sync = url_host(own.sync_url);
  auto update = url_host(own.update_manifest);
  ASSERT_TRUE(sync && update);
  EXPECT_EQ(sync->second, 443);
  EXPECT_EQ(update->second, 443);

  Profile p;
  EXPECT_EQ(describe(security_targets(p, {}, own)),
            (std::vector<std::string>{"Naše servery | Pelinar Sync (synchronizácia) | " + sync->first + ":443 | 0",
                                      "Naše servery | Aktualizácie | " + update->first + ":443 | 0"}));
}

TEST(SecurityTargets, OrderAndDeduplication) {
  Profile p;
  p.zorvelo.url = "https://jana@zorvelo.firma.sk:8443/api";
  DavAccount d1;
  d1.name = "Firma";
  d1.carddav_url = "https://dav.firma.sk/card/";
  d1.caldav_url = "https://dav.firma.sk/cal/";  // same host and port: one line
  DavAccount d2;
  d2.name = "Mail DAV";
  d2.carddav_url = "imap.firma.sk:993";  // the same host:port as an IMAP server still gets its line
  d2.caldav_url = "";
  p.dav = {d1, d2};
  std::vector<Account> accounts = {
      account("jana@firma.sk", "imap.firma.sk", 993, "smtp.firma.sk", 465),
      account("info@firma.sk", "imap.firma.sk", 993, "smtp.firma.sk", 587),  // IMAP already listed
      account("ja@gmail.com", "imap.gmail.com", 993, "smtp.firma.sk", 465),  // SMTP already listed
  };
  auto targets = security_targets(p, accounts, built_in_own_servers());
  auto d = describe(targets);
  ASSERT_EQ(d.size(), 9u);
  EXPECT_EQ(d[2], "Naše servery | Zorvelo | zorvelo.firma.sk:8443 | 0");
  EXPECT_EQ(d[3], "Pošta | Prijímanie (IMAP) · jana@firma.sk | imap.firma.sk:993 | 1");
  EXPECT_EQ(d[4], "Pošta | Odosielanie (SMTP) · jana@firma.sk | smtp.firma.sk:465 | 2");
  EXPECT_EQ(d[5], "Pošta | Odosielanie (SMTP) · info@firma.sk | smtp.firma.sk:587 | 2");
  EXPECT_EQ(d[6], "Pošta | Prijímanie (IMAP) · ja@gmail.com | imap.gmail.com:993 | 1");
  EXPECT_EQ(d[7], "Kontakty a kalendáre | Firma | dav.firma.sk:443 | 3");
  EXPECT_EQ(d[8], "Kontakty a kalendáre | Mail DAV | imap.firma.sk:993 | 3");
}

// A probe and a cache from tables; the probe counts its calls per endpoint.
struct Fakes {
  std::map<std::string, ProbeResult> probes;
  std::map<std::string, TlsStatus> cache;
  std::map<std::string, int> probed;
  ProbeFn probe() {
    return [this](const std::string& host, std::uint16_t port) -> ProbeResult {
      std::string key = host + ":" + std::to_string(port);
      ++probed[key];
      auto it = probes.find(key);
      return it == probes.end() ? ProbeResult(std::unexpected("Connection refused (os error 111)")) : it->second;
    };
  }
  StatusLookupFn lookup() {
    return [this](const std::string& key) -> std::optional<TlsStatus> {
      auto it = cache.find(key);
      if (it == cache.end()) return std::nullopt;
      return it->second;
    };
  }
};

const NegotiatedTls kPqTls{"X25519MLKEM768", "TLSv1_3"};
const NegotiatedTls kX25519Tls13{"X25519", "TLSv1_3"};
const NegotiatedTls kP256Tls12{"secp256r1", "TLSv1_2"};

TEST(SecurityGrades, EveryKindAndOutcome) {
  struct Case {
    const char* what;
    ProbeTarget target;
    std::optional<ProbeResult> probe;  // none: unreachable
    std::optional<TlsStatus> cached;
    SecurityRow expected;
    int probes;
  };
  auto own = [](std::uint16_t port) { return ProbeTarget{"Naše servery", "Aktualizácie", "h", port, ProbeKind::OwnServer}; };
  auto dav = [](std::uint16_t port) { return ProbeTarget{"Kontakty a kalendáre", "Firma", "h", port, ProbeKind::Dav}; };
  auto imap = [](std::uint16_t port) { return ProbeTarget{"Pošta", "Prijímanie (IMAP) · a@b", "h", port, ProbeKind::Imap}; };
  auto smtp = [](std::uint16_t port) { return ProbeTarget{"Pošta", "Odosielanie (SMTP) · a@b", "h", port, ProbeKind::Smtp}; };
  auto row = [](const ProbeTarget& t, std::string uroven, std::string popis, std::string detail) {
    return SecurityRow{t.skupina, t.nazov, "h:" + std::to_string(t.port), std::move(uroven), std::move(popis), std::move(detail)};
  };
  const std::string refused = "Connection refused (os error 111)";
  const TlsStatus own_pq{"X25519MLKEM768", "TLSv1_3", "pelinar"};
  const TlsStatus own_x{"X25519", "TLSv1_2", "pelinar"};
  const TlsStatus own_nogroup{"", "TLSv1_3", "pelinar"};
  const TlsStatus sys{"", "", "system"};

  const Case cases[] = {
      {"own pq", own(443), kPqTls, {}, row(own(443), "pq", "Náš server — iné ako post-kvantové spojenie Pelinar nepustí", "X25519MLKEM768 · TLS 1.3"), 1},
      {"own classic", own(443), kP256Tls12, {}, row(own(443), "chyba", "Server neponúkol post-kvantové spojenie — Pelinar sa k nemu nepripojí", "secp256r1 · TLS 1.2"), 1},
      {"own down", own(443), std::nullopt, {}, row(own(443), "chyba", "Nedostupný", refused), 1},
      {"dav pq", dav(443), kPqTls, {}, row(dav(443), "pq", "Server to vie a Pelinar to využíva", "X25519MLKEM768 · TLS 1.3"), 1},
      {"dav classic", dav(443), kX25519Tls13, {}, row(dav(443), "klasicke", "Server post-kvantové zatiaľ nevie", "X25519 · TLS 1.3"), 1},
      {"dav down", dav(8443), std::nullopt, {}, row(dav(8443), "chyba", "Nepodarilo sa overiť", refused), 1},
      // IMAP
      {"imap 143 unseen", imap(143), kPqTls, {}, row(imap(143), "klasicke", "STARTTLS — presný druh sa ukáže po prvom spojení", ""), 0},
      {"imap 143 seen pq", imap(143), std::nullopt, own_pq, row(imap(143), "pq", "Server to vie a Pelinar to využíva", "X25519MLKEM768 · TLS 1.3"), 0},
      {"imap 993 cached classic", imap(993), kPqTls, own_x, row(imap(993), "klasicke", "Server post-kvantové zatiaľ nevie", "X25519 · TLS 1.2"), 0},
      {"imap 993 system", imap(993), kPqTls, sys, row(imap(993), "system", "Server nevie moderné TLS — ide systémovou knižnicou", ""), 0},
      {"imap 993 probe pq", imap(993), kPqTls, {}, row(imap(993), "pq", "Server to vie a Pelinar to využíva", "X25519MLKEM768 · TLS 1.3"), 1},
      {"imap 993 probe classic", imap(993), kX25519Tls13, {}, row(imap(993), "klasicke", "Server post-kvantové zatiaľ nevie", "X25519 · TLS 1.3"), 1},
      {"imap no group cached: probe", imap(993), kX25519Tls13, own_nogroup, row(imap(993), "klasicke", "Server post-kvantové zatiaľ nevie", "X25519 · TLS 1.3"), 1},
      {"imap 1143 probe fails", imap(1143), std::nullopt, {}, row(imap(1143), "chyba", "Nepodarilo sa overiť", refused), 1},
      {"imap reported no group", imap(993), NegotiatedTls{"", "TLSv1_3"}, {}, row(imap(993), "klasicke", "Server post-kvantové zatiaľ nevie", " · TLS 1.3"), 1},
      // SMTP
      {"smtp 587 unseen", smtp(587), kPqTls, {}, row(smtp(587), "klasicke", "STARTTLS — presný druh sa ukáže po prvom spojení", ""), 0},
      {"smtp 25 system", smtp(25), kPqTls, sys, row(smtp(25), "system", "Server post-kvantové nevie — pošta odchádza systémovou knižnicou (klasické TLS)", ""), 0},
      {"smtp 465 system probed", smtp(465), kX25519Tls13, sys, row(smtp(465), "system", "Server post-kvantové nevie — pošta odchádza systémovou knižnicou (klasické TLS)", "server ponúka X25519 · TLS 1.3"), 1},
      {"smtp 465 system probe fails", smtp(465), std::nullopt, sys, row(smtp(465), "system", "Server post-kvantové nevie — pošta odchádza systémovou knižnicou (klasické TLS)", ""), 1},
      {"smtp 465 classic", smtp(465), kX25519Tls13, {}, row(smtp(465), "system", "Server post-kvantové zatiaľ nevie", "server ponúka X25519 · TLS 1.3"), 1},
      {"smtp 465 pq", smtp(465), kPqTls, {}, row(smtp(465), "pq", "Server to vie a Pelinar to využíva", "X25519MLKEM768 · TLS 1.3"), 1},
      {"smtp 587 cached pq", smtp(587), std::nullopt, own_pq, row(smtp(587), "pq", "Server to vie a Pelinar to využíva", "X25519MLKEM768 · TLS 1.3"), 0},
  };
  for (const auto& c : cases) {
    Fakes f;
    std::string hp = c.target.host + ":" + std::to_string(c.target.port);
    if (c.probe) f.probes[hp] = *c.probe;
    if (c.cached) {
      std::string key = (c.target.kind == ProbeKind::Smtp ? smtp_tls_key(c.target.host, c.target.port)
                                                          : imap_tls_key(c.target.host, c.target.port));
      f.cache[key] = *c.cached;
    }
    EXPECT_EQ(probe_host_tls(c.target, f.probe(), f.lookup()), c.expected) << c.what;
    EXPECT_EQ(f.probed[hp], c.probes) << c.what;
  }
}

TEST(SecurityGrades, ProbesRunInParallelAndRowsKeepTargetOrder) {
  std::vector<ProbeTarget> targets;
  for (int i = 0; i < 12; ++i)
    targets.push_back({"Kontakty a kalendáre", "d" + std::to_string(i), "h" + std::to_string(i), 443, ProbeKind::Dav});
  std::atomic<int> running{0}, peak{0};
  ProbeFn probe = [&](const std::string& host, std::uint16_t) -> ProbeResult {
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // Later targets answer sooner, so completion order is the reverse of target order.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 - 10 * std::stoi(host.substr(1))));
    --running;
    if (host == "h3") throw std::runtime_error("probe thread ended abnormally");
    return NegotiatedTls{"X25519", "TLSv1_3"};
  };
  auto rows = probe_all(targets, probe, [](const std::string&) { return std::nullopt; });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 11u);  // the abnormal one gives no row
  for (std::size_t i = 0, t = 0; i < rows->size(); ++i, ++t) {
    if (t == 3) ++t;
    EXPECT_EQ((*rows)[i].nazov, "d" + std::to_string(t));
  }
  EXPECT_EQ(peak.load(), 12);  // every probe was under way at the same time
}

TEST(SecurityRowJson, KeysInOrder) {
  SecurityRow r{"Pošta", "Prijímanie (IMAP) · a@b", "h:993", "pq", "Server to vie a Pelinar to využíva", "X25519MLKEM768 · TLS 1.3"};
  EXPECT_EQ(json::to_text(r),
            R"({"skupina":"Pošta","nazov":"Prijímanie (IMAP) · a@b","adresa":"h:993","uroven":"pq",)"
            R"("popis":"Server to vie a Pelinar to využíva","detail":"X25519MLKEM768 · TLS 1.3"})");
}

}  // namespace
}  // namespace pelinar::core
