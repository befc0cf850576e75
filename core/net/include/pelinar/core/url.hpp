// URL parsing for addresses the user types (server addresses), on libcurl's URL parser: the
// same parser that later decides where a request goes, so what a check sees is what is used.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelinar::core {

// The parts of an absolute URL as libcurl reads them. `host` keeps brackets around an IPv6
// literal ("[::1]") and the letter case as written; a part that is absent is none.
struct UrlParts {
  std::string scheme;  // lower case
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<std::string> port;
  std::string path;  // "/" when the URL has none
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_userinfo() const { return user.has_value() || password.has_value(); }
};

// Parses an absolute URL of any scheme that has a host. Failure: libcurl's description of what
// is wrong ("Malformed input to a URL function", "No host part in the URL", …).
std::expected<UrlParts, std::string> parse_url(std::string_view text);

}  // namespace pelinar::core
