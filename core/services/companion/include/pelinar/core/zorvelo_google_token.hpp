// Google access tokens for XOAUTH2, handed out by the companion server.
//
// The companion server holds the user's Google authorisation; a paired device asks it for a
// short-lived access token per account ("/api/pelinar/google-token?email=…") and keeps the last
// one in the vault under "gtok:{account id}" as {url, token, exp}. A cached token is reused
// while more than 60 seconds of it are left; a fetched one counts for at least 300 seconds.
// The address asked is the cache's own `url`, else the paired address in the vault entry
// "zorvelo_url".
//
// This is the GoogleTokenProvider that the IMAP login and the SMTP transport call; they send
// the token only to Google's own mail hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/google_token.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

// The cached token of one account.
struct GoogleTokenCache {
  std::string url;    // the companion address to ask; empty: the paired one
  std::string token;  // empty before the first fetch
  std::int64_t exp = 0;  // Unix seconds
  bool operator==(const GoogleTokenCache&) const = default;
};

// The cache text: all three keys required, no key twice; anything else is no cache.
std::optional<GoogleTokenCache> cache_from_json(std::string_view text);
// {"url":…,"token":…,"exp":…} in this order, exp as a plain integer.
std::string cache_to_json(const GoogleTokenCache& cache);

// The server's answer.
struct GoogleToken {
  std::string email;
  std::string access_token;
  std::int64_t expires_in = 0;
};

// Every byte outside A–Z, a–z, 0–9, "-", ".", "_", "~" as "%XX" (upper-case hex digits).
std::string percent_encode(std::string_view text);

inline constexpr std::string_view kGoogleNotLinkedText =
    "Google účet: chýba prepojenie so Zorvelom (Nastavenia → Zorvelo)";

class ZorveloGoogleTokens final : public GoogleTokenProvider {
 public:
  using Clock = std::function<std::int64_t()>;  // Unix seconds
  explicit ZorveloGoogleTokens(const ZorveloLink& link, Clock now = {});

  // The cached token while now + 60 < exp, else a fresh one from the companion server (cached
  // for max(expires_in, 300) seconds from the moment before the request).
  Result<std::string> access_token(const Account& account) override;

 private:
  ZorveloLink link_;
  Clock now_;
};

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<GoogleTokenCache> {
  using T = GoogleTokenCache;
  static constexpr std::string_view name = "Cache";
  static constexpr std::array fields{
      field<&T::url>("url", kRequired),
      field<&T::token>("token", kRequired),
      field<&T::exp>("exp", kRequired),
  };
};

template <>
struct RecordTraits<GoogleToken> {
  using T = GoogleToken;
  static constexpr std::string_view name = "GoogleToken";
  static constexpr std::array fields{
      field<&T::email>("email", kRequired),
      field<&T::access_token>("access_token", kRequired),
      field<&T::expires_in>("expires_in"),
  };
};

}  // namespace pelinar::core::json
