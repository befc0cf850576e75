// The connection to the companion server (Zorvelo): the rules every exchange with it follows.
//
// Owns: bringing a server address into its one form (the base), where the device's bearer token
// for a base lives ("zorvelo:{base}" in the vault), one request to the server through a fresh
// post-quantum agent (pq_http_agent: TLS 1.3 with X25519MLKEM768 only, 20 s per request, at most
// 5 redirects, never to plain http, no Authorization after a redirect), the strict reading of
// its answers and the Slovak texts of every failure.
//
// Nothing is kept in memory between calls. The token travels only in the Authorization header;
// no error text, answer or log line ever holds it.
//
// Addresses: parsed with a real URL parser. Plain http is accepted only for this computer
// (host exactly localhost, 127.0.0.1 or [::1], no user part), everything else must be https.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/http.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/vault.hpp"

namespace pelinar::core {

inline constexpr std::string_view kZorveloAddressText = "adresa Zorvela musí začínať https://";
// No token for the base: reading calls say where, writing calls say it short.
inline constexpr std::string_view kZorveloNotPairedHereText = "Zorvelo nie je spárované na tomto zariadení";
inline constexpr std::string_view kZorveloNotPairedText = "Zorvelo nie je spárované";
// Every server path lies under this prefix.
inline constexpr std::string_view kZorveloApi = "/api/pelinar/";

// The base of an address: trimmed of Unicode white space, every trailing "/" removed, then
// either http to this computer (exactly "http://localhost", "http://127.0.0.1" or "http://[::1]",
// alone or followed by ":" or "/", and the URL parser agreeing on host and no user part) or
// beginning with "https://" (byte for byte) and parsed as a URL with a host. A path or query
// stays part of the base. Failure: Other kZorveloAddressText.
Result<std::string> normalize_zorvelo_url(std::string_view address);

// The vault key of the device's token for a base: "zorvelo:{base}".
std::string zorvelo_token_key(std::string_view base);

// How the program reaches the server: the vault holding the device's tokens, the agent's
// whole-request limit and the certificates it trusts beside the built-in anchors. Commands take
// their state's (AppState::zorvelo_link), which start-up fills.
struct ZorveloLink {
  Vault* vault = nullptr;  // none: the program's vault
  // The whole request, every hop; none: pq_http_agent's own 20 s (a test shortens it).
  std::optional<std::chrono::milliseconds> request_limit;
  ExtraTrustAnchors trust;  // none in the program

  Vault& tokens() const { return vault ? *vault : Vault::process(); }
};

// The agent of every exchange with the server: pq_http_agent with the link's request limit and trust.
HttpAgent zorvelo_http_agent(const ZorveloLink& link);

// "Zorvelo nedostupné: {the HTTP client's description}".
CoreError zorvelo_http_error(const HttpFailure& failure);
// "Zorvelo {status}: {message}": the message is the body's "statusMessage" when the body is a
// JSON object holding that key with a text, else its "message" when "statusMessage" is absent
// and "message" is a text, else the whole body (lossy UTF-8; empty when it was too long);
// cut to its first 200 characters.
CoreError zorvelo_http_error(const HttpResponse& response);

// Deletes "zorvelo:{address trimmed, trailing "/" removed}" from the vault (the scheme is not
// checked). The vault's result.
Result<void> zorvelo_token_remove(std::string_view address, Vault& vault = Vault::process());

// The company filter piece of a path: empty for no companies, else "&ws=" and the ids as signed
// decimals joined by "," (in the list's order, repeats kept).
std::string ws_query(const std::vector<std::int64_t>& firmy);

// A request target as the URL standard sends a query: C0 controls, blank, '"', '<', '>', '\'',
// DEL and every byte above it as "%XX" (upper-case digits); everything else, "%", "+", "=", "/"
// and "#" included, stays as it is.
std::string zorvelo_target_encode(std::string_view target);

// Which text a missing token gives.
enum class ZorveloAccess { Read, Write };

struct ZorveloRequest {
  std::string method = "GET";
  std::string path;                    // begins with "/api/pelinar/"
  std::optional<std::string> json_body;  // sent with Content-Type application/json
};

// One request to `base` + path, with "Authorization: Bearer {token}" when a token is given:
// answers the response when its status is below 400, otherwise the zorvelo_http_error text. An
// answer whose body the time limit or a broken connection cut is answered like any other; its
// text() is then that failure's text (a status of 400 or above reads as an empty body).
Result<HttpResponse> zorvelo_exchange(std::string_view base, const ZorveloRequest& request,
                                      std::optional<std::string_view> token, const ZorveloLink& link);

// One request with the device's token: normalises the address, takes the token of its base
// (missing or unreadable: Other kZorveloNotPairedHereText / kZorveloNotPairedText, nothing sent),
// sends through pq_http_agent with "Authorization: Bearer {token}" and answers the response when
// its status is below 400; otherwise the zorvelo_http_error text.
Result<HttpResponse> zorvelo_send(std::string_view address, const ZorveloRequest& request, ZorveloAccess access,
                                  const ZorveloLink& link);

// Reading an answer body as a record: the reader's message in "Failed to read JSON: {message}"
// ("odpoveď servera je dlhšia ako 10 MiB" for a body over the cap, the HTTP client's text for a
// body cut short).
std::string zorvelo_read_failure_text(const json::ParseError& error);

template <class T>
std::expected<T, std::string> read_zorvelo_answer(const HttpResponse& response) {
  auto text = response.text();
  if (!text) return std::unexpected(text.error());
  auto record = json::from_text<T>(*text);
  if (!record) return std::unexpected(zorvelo_read_failure_text(record.error()));
  return std::move(*record);
}

// "odpoveď Zorvela: {}" around a reading failure.
CoreError zorvelo_answer_error(std::string_view reading_failure);

// zorvelo_get: a GET of `path` on the address with the token, its answer read as T.
template <class T>
Result<T> zorvelo_get(std::string_view address, std::string_view path, const ZorveloLink& link) {
  auto response = zorvelo_send(address, {"GET", std::string(path), std::nullopt}, ZorveloAccess::Read, link);
  if (!response) return std::unexpected(response.error());
  auto record = read_zorvelo_answer<T>(*response);
  if (!record) return std::unexpected(zorvelo_answer_error(record.error()));
  return std::move(*record);
}

}  // namespace pelinar::core
