/*
 * Finds a user's address books or calendars with three PROPFIND requests in a row. The first asks
 * the start address for the user's principal, the second asks the principal for its home set, and
 * the third lists the home set one level deep. Each step needs the href from the answer before it,
 * so the first failure ends the search with its error. Hrefs are resolved against the start
 * address, and only collections of the wanted type are returned.
 */
#include "pelinar/core/dav_discover.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pelinar/core/dav_multistatus.hpp"
#include "pelinar/core/dav_request.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// The two providers whose DAV hosts are always asked at the well-known path.
constexpr std::string_view kAlwaysWellKnown[] = {".icloud.com", ".fastmail.com"};

struct Kind {
  std::string_view well_known;
  std::string_view home_set;
  std::string_view ns;
  std::string_view type_word;
  std::string_view missing_word;
};

// Every kind other than "carddav" is handled as a calendar.
Kind kind_of(std::string_view kind) {
  if (kind == "carddav")
    return {"/.well-known/carddav", "addressbook-home-set", dav_ns::kCardDav, "addressbook", "adresár"};
  return {"/.well-known/caldav", "calendar-home-set", dav_ns::kCalDav, "calendar", "kalendár"};
}

std::string_view drop_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// The first href of the first 2xx property of that name in the answer.
std::optional<std::string> first_href_of(std::string_view answer, std::string_view ns, std::string_view name) {
  std::optional<std::string> found;
  // The walk cannot be stopped from inside the callback, so responses after the first hit are
  // merely passed over.
  for_each_dav_response(answer, [&](DavResponse&& r) {
    if (found) return;
    if (const DavProperty* p = r.find(ns, name); p && !p->hrefs.empty() && !p->hrefs.front().empty())
      found = p->hrefs.front();
  });
  return found;
}

}  // namespace

std::string home_set_body(std::string_view kind) {
  Kind k = kind_of(kind);
  return fmt::format(R"(<d:propfind xmlns:d="DAV:" xmlns:c="{}"><d:prop><c:{}/></d:prop></d:propfind>)", k.ns, k.home_set);
}

std::string join_href(std::string_view base, std::string_view href) {
  if (href.size() > 3 && href.starts_with("http")) return std::string(href);
  std::string_view b = drop_trailing_slashes(base);
  if (auto scheme = b.find("://"); scheme != std::string_view::npos) {
    // Starts behind "://" so that the two slashes of the scheme are not taken for the start of the
    // path.
    auto slash = b.find('/', scheme + 3);
    if (slash != std::string_view::npos) b = b.substr(0, slash);
  }
  return std::string(b) + std::string(href);
}

std::string discovery_start_url(std::string_view kind, std::string_view url) {
  std::string_view u = drop_trailing_slashes(url);
  bool has_path = std::count(u.begin(), u.end(), '/') >= 3;
  bool provider = false;
  for (auto domain : kAlwaysWellKnown) provider = provider || u.ends_with(domain);
  if (has_path && !provider) return std::string(u);
  return std::string(u) + std::string(kind_of(kind).well_known);
}

Result<std::vector<FoundCollection>> dav_discover(const HttpAgent& agent, std::string_view kind, std::string_view url,
                                                  std::string_view user, std::string_view password) {
  std::string auth = basic_auth_header(user, password);
  Kind k = kind_of(kind);
  std::string start = discovery_start_url(kind, url);

  auto principal_answer = dav_request(agent, "PROPFIND", start, auth, "0", kPrincipalBody);
  if (!principal_answer) return std::unexpected(principal_answer.error());
  auto principal = first_href_of(*principal_answer, dav_ns::kDav, "current-user-principal");
  if (!principal) return std::unexpected(CoreError::other("server nevrátil principal (zlá adresa alebo prihlásenie)"));

  auto home_answer = dav_request(agent, "PROPFIND", join_href(start, *principal), auth, "0", home_set_body(kind));
  if (!home_answer) return std::unexpected(home_answer.error());
  auto home = first_href_of(*home_answer, k.ns, k.home_set);
  if (!home) return std::unexpected(CoreError::other("server nevrátil home-set"));

  // Depth "1" makes the server list the members of the home set; with "0", as in the two requests
  // before, it would describe only the home set itself.
  auto list_answer = dav_request(agent, "PROPFIND", join_href(start, *home), auth, "1", kCollectionsBody);
  if (!list_answer) return std::unexpected(list_answer.error());
  std::vector<FoundCollection> found;
  for_each_dav_response(*list_answer, [&](DavResponse&& r) {
    const DavProperty* type = r.find(dav_ns::kDav, "resourcetype");
    // The listing can also hold the home set itself and collections of other types; the child
    // element of resourcetype tells them apart.
    if (!type || !type->has_child(k.ns, k.type_word) || r.href.empty()) return;
    FoundCollection c;
    c.href = join_href(start, r.href);
    const DavProperty* name = r.find(dav_ns::kDav, "displayname");
    if (name && !name->text.empty()) {
      c.name = name->text;
    } else {
      // Without a display name the last path segment stands in: "/u/1/work/" gives "work". The
      // trailing slash has to go first, or the segment would be empty.
      std::string_view h = drop_trailing_slashes(r.href);
      c.name = std::string(h.substr(h.rfind('/') == std::string_view::npos ? 0 : h.rfind('/') + 1));
    }
    // Seven characters hold "#" and six hex digits, so a colour with an alpha part such as
    // "#FF2968FF" becomes "#FF2968".
    if (const DavProperty* color = r.find(dav_ns::kAppleIcal, "calendar-color"))
      c.color = std::string(unicode::take_chars(color->text, 7));
    found.push_back(std::move(c));
  });
  // An empty list is reported as an error, so a successful result holds at least one collection.
  if (found.empty()) return std::unexpected(CoreError::other(fmt::format("žiadny {} na serveri", k.missing_word)));
  return found;
}

}  // namespace pelinar::core
