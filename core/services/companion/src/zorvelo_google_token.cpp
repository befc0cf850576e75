/*
 * Hands out Google access tokens obtained through the Zorvelo server, with a cache per account in
 * the token vault. A cached token is reused until it nears its expiry; otherwise a fresh one is
 * requested, cached and returned. The cache entry also remembers which server to ask, and the
 * address saved at pairing is used when the entry has none.
 */
#include "pelinar/core/zorvelo_google_token.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_pairing.hpp"

namespace pelinar::core {

namespace {

constexpr std::int64_t kReuseMargin = 60;   // a token is not handed out in its last minute
constexpr std::int64_t kMinLifetime = 300;  // whatever the server says

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::optional<GoogleTokenCache> cache_from_json(std::string_view text) {
  auto cache = json::from_text<GoogleTokenCache>(text);
  // Text that cannot be read is no error: access_token carries on with an empty cache and asks the
  // server.
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

std::string cache_to_json(const GoogleTokenCache& cache) { return json::to_text(cache); }

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Without a clock the system time in whole seconds is used; a clock passed in must count in the
// same unit as exp.
ZorveloGoogleTokens::ZorveloGoogleTokens(const ZorveloLink& link, Clock now)
    : link_(link), now_(now ? std::move(now) : Clock(system_now)) {}

Result<std::string> ZorveloGoogleTokens::access_token(const Account& account) {
  const std::string key = google_token_key(account.id);
  GoogleTokenCache cache;
  if (auto stored = link_.tokens().get(key))
    if (auto read = cache_from_json(stored->view())) cache = std::move(*read);

  if (cache.url.empty()) {
    auto paired = link_.tokens().get(kZorveloUrlKey);
    if (!paired || paired->view().empty()) return std::unexpected(CoreError::other(std::string(kGoogleNotLinkedText)));
    cache.url = std::string(paired->view());
  }

  const std::int64_t now = now_();
  // With exp 1000 a token is reused up to second 939; at 940 the sum is 1000, no longer below exp,
  // and a new one is fetched.
  if (!cache.token.empty() && now + kReuseMargin < cache.exp) return cache.token;

  auto fresh = zorvelo_get<GoogleToken>(
      cache.url, fmt::format("/api/pelinar/google-token?email={}", percent_encode(account.email)), link_);
  if (!fresh) return std::unexpected(fresh.error());
  cache.token = fresh->access_token;
  // A server lifetime of 120 is raised to 300, so at second 1000 the token gets exp 1300.
  const std::int64_t lifetime = std::max(fresh->expires_in, kMinLifetime);
  // A lifetime beyond the clock's range means "for ever", not a wrapped-around past.
  cache.exp = lifetime > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max()
                                                                          : now + lifetime;
  (void)link_.tokens().set(key, cache_to_json(cache));
  // The result of the cache write is ignored, so a vault that refuses it only costs another
  // request next time.
  return std::move(fresh->access_token);
}

}  // namespace pelinar::core
