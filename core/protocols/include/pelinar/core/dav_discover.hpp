// Discovery of a DAV account's address books or calendars: from a server URL to the
// collections, with three PROPFIND requests (current user principal, home set, collections),
// each on its own agent. Every href is joined to the origin of the start URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/http.hpp"

namespace pelinar::core {

// One collection as the server lists it.
struct FoundCollection {
  std::string href;   // absolute URL
  std::string name;   // displayname, or the last segment of the href
  std::string color;  // at most 7 characters (#RRGGBBAA → #RRGGBB), "" when none
  bool operator==(const FoundCollection&) const = default;
};

// The exact request bodies.
inline constexpr std::string_view kPrincipalBody =
    R"(<d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)";
inline constexpr std::string_view kCollectionsBody =
    R"(<d:propfind xmlns:d="DAV:" xmlns:x="http://apple.com/ns/ical/"><d:prop><d:displayname/><d:resourcetype/><x:calendar-color/></d:prop></d:propfind>)";
// The home-set body of a kind ("carddav"; anything else is CalDAV).
std::string home_set_body(std::string_view kind);

// An href beginning with "http" (and longer than 3 bytes) as it is; otherwise the base's
// scheme, host and port followed by the href.
std::string join_href(std::string_view base, std::string_view href);

// Where discovery starts: the URL (trailing "/" removed) when it has a path and is not one of
// the iCloud or Fastmail hosts, else the URL with the kind's well-known path.
std::string discovery_start_url(std::string_view kind, std::string_view url);

// Kind "carddav" finds address books, any other kind calendars. Failures: the request's error
// line, "server nevrátil principal (zlá adresa alebo prihlásenie)", "server nevrátil home-set",
// "žiadny adresár na serveri" / "žiadny kalendár na serveri".
Result<std::vector<FoundCollection>> dav_discover(const HttpAgent& agent, std::string_view kind, std::string_view url,
                                                  std::string_view user, std::string_view password);

}  // namespace pelinar::core
