/*
 * Builds an outgoing message and sends it over SMTP with the account's credentials. These are
 * obtained first, so a refused host or an unavailable password ends the call before the message is
 * built. On success the caller gets the exact bytes that were sent.
 */
#include "pelinar/core/sending.hpp"

#include <fmt/format.h>

// Only test programs define this: a comma-separated list of further hosts that may receive a
// Google token (their local stand-ins).
extern "C" const char* pelinar_test_google_mail_hosts() __attribute__((weak));

namespace pelinar::core {

namespace {

constexpr std::string_view kGoogleSmtpHost = "smtp.gmail.com";

// Ignores ASCII case and one trailing dot on either side: "SMTP.Gmail.com." equals
// "smtp.gmail.com", while a second dot leaves the lengths different.
bool same_host(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Result<SmtpCredentials> credentials_of(const Account& account, const SendingOptions& options) {
  if (account.uses_google()) {
    // Checked before a token is even requested: whoever holds a bearer token can use it, so an
    // account whose smtp_host points elsewhere must not get that far.
    if (!google_token_smtp_host_allowed(account.smtp_host))
      return std::unexpected(CoreError::smtp(fmt::format("prístupový token Google sa posiela len na server {}, nie na {}",
                                                         kGoogleSmtpHost, account.smtp_host)));
    auto token = options.tokens ? options.tokens->access_token(account) : google_access_token(account);
    if (!token) return std::unexpected(token.error());
    return SmtpCredentials{account.username, SecretText(*token), {SmtpMechanism::Xoauth2}};
  }
  Vault& vault = options.vault ? *options.vault : Vault::process();
  auto password = vault.get(account.id);
  if (!password) return std::unexpected(password.error());
  return SmtpCredentials{account.username, std::move(*password), {SmtpMechanism::Plain, SmtpMechanism::Login}};
}

}  // namespace

bool google_token_smtp_host_allowed(std::string_view host) {
  if (same_host(host, kGoogleSmtpHost)) return true;
  if (!pelinar_test_google_mail_hosts) return false;
  const char* extra = pelinar_test_google_mail_hosts();
  std::string_view list = extra ? extra : "";
  // For "a.test,,b.test" the items are "a.test", "" and "b.test"; the empty one is skipped, or an
  // empty host would match it. Blanks are not trimmed. After the last comma find gives npos, so
  // substr takes the whole rest and the loop ends.
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (!item.empty() && same_host(host, item)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

Result<std::string> build_and_send_message(const Account& account, const Outgoing& message, const SendingOptions& options) {
  auto credentials = credentials_of(account, options);
  if (!credentials) return std::unexpected(credentials.error());
  auto built = build_message(account.name, account.email, message, options.build);
  if (!built) return std::unexpected(built.error());
  // The flag is true for Starttls alone; any other security setting passes false.
  SmtpEndpoint endpoint{account.smtp_host, account.smtp_port, account.smtp_security == Security::Starttls};
  SmtpEnvelope envelope{built->envelope_from, built->envelope_to};
  if (auto sent = smtp_send(endpoint, *credentials, envelope, built->bytes, options.smtp); !sent)
    return std::unexpected(sent.error());
  return std::move(built->bytes);
}

}  // namespace pelinar::core
