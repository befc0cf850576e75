// One WebDAV request (PROPFIND or REPORT) with Basic authentication, and its outcome as the
// answer's text or one Slovak error line.
//
// Passwords never travel in clear over the internet: plain http:// is sent only to hosts on the
// local network (loopback, private IPv4 ranges 10/8, 172.16/12, 192.168/16, and names ending
// .local, .lan, .home.arpa); any other http:// address is refused before anything is sent.
// Each request builds its own agent (dav_http_agent) and drops it: nothing is pooled.
#pragma once

#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/http.hpp"

namespace pelinar::core {

// "Basic " + base64("user:password").
std::string basic_auth_header(std::string_view user, std::string_view password);

// "Pelinar/0.2 DAV", the shared TLS profile with `trust` beside the built-in anchors, 30 s to
// connect, 25 s for the whole request, at most 3 redirects, no proxy.
HttpAgent dav_http_agent(const ExtraTrustAnchors& trust);

// Ok when the address may carry a password: https://, or http:// to a local host. Failures are
// the user's texts ("neplatná adresa DAV servera: {}", "DAV server {} je cez nešifrované http …").
Result<void> check_dav_url(std::string_view url);
// Whether a host (lower-cased, without brackets or port) is on the local network.
bool is_local_dav_host(std::string_view host);

// Sends `method` to `url` (as given) with the Authorization, Depth and Content-Type headers and
// the body; the answer's body as text (UTF-8, lossy), or the error line:
//   no answer    "DAV server nedostupný: {client's text}"
//   401          "server odmietol prihlásenie (iCloud a Fastmail chcú heslo aplikácie)"
//   other ≥ 400  "DAV {status} {method} {url}: {first 160 characters of the body}"
// A status below 400 (a 307 not followed included) gives its body; a body over 10 MiB fails
// with the reading error. The agent is normally dav_http_agent (tests shorten its limits).
Result<std::string> dav_request(const HttpAgent& agent, std::string_view method, std::string_view url,
                                std::string_view authorization, std::string_view depth, std::string_view body);

}  // namespace pelinar::core
