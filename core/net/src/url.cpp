/*
 * Splits a URL into its parts with libcurl's URL parser. parse_url loads the text into a handle,
 * fetches the parts through part, and returns them together or the parser's error text. Optional
 * parts that are absent remain distinct from failures.
 */
#include "pelinar/core/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace pelinar::core {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part, none when the URL lacks it; any other failure is the parser's text.
std::expected<std::optional<std::string>, std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(u, which, &out, 0);
  if (rc == CURLUE_OK) {
    std::string s(out);
    // The text belongs to libcurl's allocator and is freed once copied.
    curl_free(out);
    return s;
  }
  switch (rc) {
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
    case CURLUE_NO_PORT:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_FRAGMENT:
      return std::optional<std::string>();
    default:
      return std::unexpected(std::string(curl_url_strerror(rc)));
  }
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view text) {
  // A NUL would end the text early for the C parser: such an address is malformed.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  std::string owned(text);
  // The flag admits schemes that libcurl cannot transfer, so checking the scheme is left to the
  // caller.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));

  UrlParts out;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto user = part(u.get(), CURLUPART_USER);
  auto password = part(u.get(), CURLUPART_PASSWORD);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT);
  auto path = part(u.get(), CURLUPART_PATH);
  auto query = part(u.get(), CURLUPART_QUERY);
  auto fragment = part(u.get(), CURLUPART_FRAGMENT);
  // The first failed part in this order supplies the message; after the loop, value access on the
  // results is sound.
  for (const auto* p : {&scheme, &user, &password, &host, &port, &path, &query, &fragment})
    if (!*p) return std::unexpected(p->error());
  // Catches URLs that parse but name no host.
  if (!*host || host->value().empty()) return std::unexpected(std::string(curl_url_strerror(CURLUE_NO_HOST)));
  out.scheme = scheme->value_or("");
  out.user = *user;
  out.password = *password;
  out.host = **host;
  out.port = *port;
  out.path = path->value_or("/");
  out.query = *query;
  out.fragment = *fragment;
  return out;
}

}  // namespace pelinar::core
