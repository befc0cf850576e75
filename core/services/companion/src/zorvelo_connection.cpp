/*
 * Carries requests to a Zorvelo server: it checks and normalizes the address, finds the device
 * token, sends the request and turns failures into readable errors. zorvelo_send is the authorized
 * route: it normalizes the address, reads the token stored under that exact form and hands both to
 * zorvelo_exchange. zorvelo_exchange can also be called without a token, and then needs a base
 * that is already normalized.
 */
#include "pelinar/core/zorvelo_connection.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pelinar/core/server_address.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

constexpr std::size_t kErrorMessageChars = 200;

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// "http://{host}" exactly, or followed at once by a port or a path, and the URL parser agreeing
// that the host is this machine ("http://localhost:1@elsewhere" names another host).
bool is_local_http(std::string_view base) {
  static constexpr std::string_view kLocalHosts[] = {"localhost", "127.0.0.1", "[::1]"};
  for (std::string_view host : kLocalHosts) {
    std::string prefix = fmt::format("http://{}", host);
    if (!base.starts_with(prefix)) continue;
    std::string_view rest = base.substr(prefix.size());
    if (!rest.empty() && rest.front() != ':' && rest.front() != '/') continue;
    return secure_server_address(base);
  }
  return false;
}

bool is_https(std::string_view base) { return base.starts_with("https://") && secure_server_address(base); }

}  // namespace

HttpAgent zorvelo_http_agent(const ZorveloLink& link) {
  HttpAgent agent = pq_http_agent(link.trust);
  if (!link.request_limit) return agent;
  // The limit replaces only the total timeout; the other settings, built from link.trust, carry
  // over to the new agent.
  HttpSettings limited = agent.settings();
  limited.total_timeout = *link.request_limit;
  return HttpAgent(std::move(limited));
}

Result<std::string> normalize_zorvelo_url(std::string_view address) {
  std::string_view base = without_trailing_slashes(unicode::trim(address));
  if (is_local_http(base) || is_https(base)) return std::string(base);
  return std::unexpected(CoreError::other(std::string(kZorveloAddressText)));
}

std::string zorvelo_token_key(std::string_view base) { return fmt::format("zorvelo:{}", base); }

CoreError zorvelo_http_error(const HttpFailure& failure) {
  return CoreError::other(fmt::format("Zorvelo nedostupné: {}", failure.message));
}

CoreError zorvelo_http_error(const HttpResponse& response) {
  // A body that cannot be read counts as empty, so the status still reaches the user.
  std::string body = response.text().value_or(std::string());
  std::string message = body;
  if (auto parsed = json::parse(body); parsed && parsed->is_object()) {
    const json::Value& o = *parsed;
    // "message" is looked up only when "statusMessage" is absent. If the chosen field is not a
    // string, the whole body is shown instead.
    auto taken = o.find("statusMessage");
    if (taken == o.end()) taken = o.find("message");
    if (taken != o.end() && taken->is_string()) message = taken->get<std::string>();
  }
  return CoreError::other(fmt::format("Zorvelo {}: {}", response.status, unicode::take_chars(message, kErrorMessageChars)));
}

// Ids 3 and 7 give "&ws=3,7", and an empty list gives nothing. The leading ampersand means the
// caller's path must already hold a query parameter.
std::string ws_query(const std::vector<std::int64_t>& firmy) {
  if (firmy.empty()) return {};
  return fmt::format("&ws={}", fmt::join(firmy, ","));
}

std::string zorvelo_target_encode(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (unsigned char c : target) {
    // Percent signs and the delimiters ?, & and # pass unchanged, so parts already encoded are not
    // encoded twice: a space becomes %20, while an existing %20 stays.
    bool encoded = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\'';
    if (encoded) out += fmt::format("%{:02X}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

// The address is only trimmed here, not validated, so a token can be removed even when
// normalize_zorvelo_url would refuse the address.
Result<void> zorvelo_token_remove(std::string_view address, Vault& vault) {
  return vault.remove(zorvelo_token_key(without_trailing_slashes(unicode::trim(address))));
}

Result<HttpResponse> zorvelo_exchange(std::string_view base, const ZorveloRequest& request,
                                      std::optional<std::string_view> token, const ZorveloLink& link) {
  HttpRequest http;
  http.method = request.method;
  http.url = fmt::format("{}{}", base, zorvelo_target_encode(request.path));
  if (token) http.headers.emplace_back("Authorization", fmt::format("Bearer {}", *token));
  if (request.json_body) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = *request.json_body;
  }
  // An answer whose body was cut is still the server's answer: its status decides, and reading
  // its body reports the cut (a call that needs no body has succeeded).
  auto response = answer_even_if_cut(zorvelo_http_agent(link).send(http));
  if (!response) return std::unexpected(zorvelo_http_error(response.error()));
  // Any status below 400 is handed back as an answer; from 400 up the body becomes the error text.
  if (response->status >= 400) return std::unexpected(zorvelo_http_error(*response));
  return std::move(*response);
}

Result<HttpResponse> zorvelo_send(std::string_view address, const ZorveloRequest& request, ZorveloAccess access,
                                  const ZorveloLink& link) {
  auto base = normalize_zorvelo_url(address);
  if (!base) return std::unexpected(base.error());
  auto token = link.tokens().get(zorvelo_token_key(*base));
  // Without a token nothing is sent. The access kind only selects which "not paired" text the
  // caller gets.
  if (!token)
    return std::unexpected(CoreError::other(
        std::string(access == ZorveloAccess::Read ? kZorveloNotPairedHereText : kZorveloNotPairedText)));
  return zorvelo_exchange(*base, request, token->view(), link);
}

std::string zorvelo_read_failure_text(const json::ParseError& error) {
  return fmt::format("Failed to read JSON: {}", error.message());
}

CoreError zorvelo_answer_error(std::string_view reading_failure) {
  return CoreError::other(fmt::format("odpoveď Zorvela: {}", reading_failure));
}

}  // namespace pelinar::core
