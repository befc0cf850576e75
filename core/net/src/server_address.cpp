#include "pelinar/core/server_address.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace pelinar::core {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of the URL, or none when it is absent.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

}  // namespace

bool secure_server_address(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD)) return false;
  auto host = part(u.get(), CURLUPART_HOST);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace pelinar::core
