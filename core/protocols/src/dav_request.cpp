/*
 * Sends one request to a DAV server with the caller's credentials, and refuses plain http unless
 * the host counts as local. dav_request passes the URL through check_dav_url first, so a refused
 * address fails before the request is built. check_dav_url cuts the host out of the URL and leaves
 * the verdict to is_local_dav_host. The agent and the finished Authorization value come from the
 * caller; dav_http_agent and basic_auth_header can make them.
 */
#include "pelinar/core/dav_request.hpp"

#include <strings.h>

#include <charconv>

#include <fmt/format.h>

#include "pelinar/core/base64.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  // The size check comes first because strncasecmp reads up to prefix.size() bytes and a view need
  // not end in a zero byte.
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Four decimal parts 0–255; empty when the host is not such an address.
std::optional<std::array<int, 4>> ipv4_parts(std::string_view host) {
  std::array<int, 4> parts{};
  for (int i = 0; i < 4; ++i) {
    auto dot = host.find('.');
    // The last round takes the whole rest, so a fifth part fails: "4.5" leaves ".5" unread by
    // from_chars. With too few parts, as in "10.0.0", a dot is missing earlier.
    std::string_view part = i < 3 ? host.substr(0, dot) : host;
    if ((i < 3 && dot == std::string_view::npos) || part.empty()) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || p != part.data() + part.size() || v > 255) return std::nullopt;
    parts[static_cast<std::size_t>(i)] = v;
    if (i < 3) host.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

std::string basic_auth_header(std::string_view user, std::string_view password) {
  return "Basic " + base64_encode(std::string(user) + ":" + std::string(password));
}

HttpAgent dav_http_agent(const ExtraTrustAnchors& trust) {
  HttpSettings s;
  s.trust = trust;
  s.user_agent = "Pelinar/0.2 DAV";
  s.connect_timeout = std::chrono::seconds(30);
  s.total_timeout = std::chrono::seconds(25);
  s.max_redirects = 3;
  s.tls = TlsProfile::Shared;
  return HttpAgent(std::move(s));
}

bool is_local_dav_host(std::string_view host) {
  if (host == "::1" || host == "localhost") return true;
  if (host.ends_with(".local") || host.ends_with(".lan") || host.ends_with(".home.arpa")) return true;
  auto ip = ipv4_parts(host);
  if (!ip) return false;
  auto [a, b, c, d] = *ip;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

Result<void> check_dav_url(std::string_view url) {
  std::string_view u = unicode::trim(url);
  if (starts_with_nocase(u, "https://")) return {};
  if (!starts_with_nocase(u, "http://"))
    return std::unexpected(CoreError::other(fmt::format("neplatná adresa DAV servera: {}", u)));
  std::string_view authority = u.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host = authority;
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // An IPv6 literal contains colons itself, so it ends at ']' and not at the port's colon:
  // "[::1]:8080" gives "::1".
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']'));
    while (host.starts_with('[')) host.remove_prefix(1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  std::string lower = text::ascii_lower(host);
  if (is_local_dav_host(lower)) return {};
  return std::unexpected(CoreError::other(fmt::format(
      "DAV server {} je cez nešifrované http — heslo by išlo po sieti čitateľne. Použi https://", lower)));
}

Result<std::string> dav_request(const HttpAgent& agent, std::string_view method, std::string_view url,
                                std::string_view authorization, std::string_view depth, std::string_view body) {
  if (auto ok = check_dav_url(url); !ok) return std::unexpected(ok.error());
  HttpRequest req;
  req.method = std::string(method);
  req.url = std::string(url);
  req.headers = {{"Authorization", std::string(authorization)},
                 {"Depth", std::string(depth)},
                 {"Content-Type", "application/xml; charset=utf-8"}};
  req.body = std::string(body);
  auto answer = agent.send(req);
  if (!answer) return std::unexpected(CoreError::other(fmt::format("DAV server nedostupný: {}", answer.error().message)));
  if (answer->status == 401)
    return std::unexpected(CoreError::other("server odmietol prihlásenie (iCloud a Fastmail chcú heslo aplikácie)"));
  auto text = answer->text();
  // On an error status an undecodable body just leaves the excerpt empty; below 400 it is an error
  // itself.
  if (answer->status >= 400) {
    std::string excerpt = text ? std::string(unicode::take_chars(*text, 160)) : std::string();
    return std::unexpected(
        CoreError::other(fmt::format("DAV {} {} {}: {}", answer->status, method, url, excerpt)));
  }
  if (!text) return std::unexpected(CoreError::other(text.error()));
  return std::move(*text);
}

}  // namespace pelinar::core
