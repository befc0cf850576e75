// Reading WebDAV multistatus answers (RFC 4918) with a namespace-aware XML parser (libxml2):
// elements are known by namespace and local name, whatever prefix or default namespace the
// server writes, and character references and CDATA sections are decoded. That is what makes
// Radicale (default namespace), Xandikos, SabreDAV/Nextcloud ("d:", "&#13;") and iCloud all
// readable alike.
//
// Safety: the text is parsed as UTF-8 from memory with no network access; a document that
// declares a DTD is refused before parsing, so no entity is ever expanded beyond XML's five.
//
// Properties are taken only from propstats whose status is 2xx (servers list the properties
// they do not have under 404). Texts are trimmed at both ends. An element written empty and one
// with empty content are the same to a parser: callers treat an empty value as absent where
// that matters (displayname).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelinar::core {

namespace dav_ns {
inline constexpr std::string_view kDav = "DAV:";
inline constexpr std::string_view kCardDav = "urn:ietf:params:xml:ns:carddav";
inline constexpr std::string_view kCalDav = "urn:ietf:params:xml:ns:caldav";
inline constexpr std::string_view kAppleIcal = "http://apple.com/ns/ical/";
}  // namespace dav_ns

struct DavProperty {
  std::string ns;
  std::string name;
  std::string text;                // all character data inside, trimmed
  std::vector<std::string> hrefs;  // trimmed texts of the DAV:href elements inside
  std::vector<std::pair<std::string, std::string>> children;  // namespace and local name of each child element
  bool has_child(std::string_view ns, std::string_view name) const;
};

struct DavResponse {
  std::string href;  // the response's own DAV:href, trimmed ("" when it has none)
  std::vector<DavProperty> properties;
  // The first property of that name (from a 2xx propstat), or null.
  const DavProperty* find(std::string_view ns, std::string_view name) const;
};

// Hands every DAV:response of the answer to `each`, in document order. False when the text is
// not well-formed XML or declares a DTD; responses before the fault have been handed over
// already, so a caller that must not act on half an answer collects first and drops on false.
bool for_each_dav_response(std::string_view body, const std::function<void(DavResponse&&)>& each);

// All responses, or none when the answer cannot be read.
std::optional<std::vector<DavResponse>> read_multistatus(std::string_view body);

// The text of the property in every response that has it (address-data, calendar-data), in
// the order of the responses; nothing when the answer cannot be read.
std::vector<std::string> multistatus_values(std::string_view body, std::string_view ns, std::string_view name);

}  // namespace pelinar::core
