/*
 * Accepts a server URL when it is https, or plain http without userinfo to a loopback host;
 * unparsable text is refused.
 */
#include "pelinar/core/server_address.hpp"

#include "pelinar/core/url.hpp"

namespace pelinar::core {

bool secure_server_address(std::string_view url) {
  auto u = parse_url(url);
  if (!u) return false;
  if (u->scheme == "https") return true;
  if (u->scheme != "http" || u->has_userinfo()) return false;
  return u->host == "localhost" || u->host == "127.0.0.1" || u->host == "[::1]";
}

}  // namespace pelinar::core
