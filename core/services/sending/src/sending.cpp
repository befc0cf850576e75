/*
 * Turns an account and a composed message into one SMTP send. Credentials are obtained first, then
 * the message is built, and its envelope and bytes go to smtp_send; an error at one step ends the
 * call before the next. The bytes are handed back only after the send succeeded.
 */
#include "pelinar/core/sending.hpp"

#include <fmt/format.h>

#include "pelinar/core/google_token_hosts.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kGoogleSmtpHost = "smtp.gmail.com";

Result<SmtpCredentials> credentials_of(const Account& account, const SendingOptions& options) {
  if (account.uses_google()) {
    // The host tested here is the same account.smtp_host that build_and_send_message later puts in
    // the endpoint, so the two must stay tied together: connecting elsewhere would bypass this
    // test.
    if (!google_token_smtp_host_allowed(account.smtp_host, options))
      return std::unexpected(CoreError::smtp(fmt::format("prístupový token Google sa posiela len na server {}, nie na {}",
                                                         kGoogleSmtpHost, account.smtp_host)));
    auto token = google_access_token(account, options.tokens);
    if (!token) return std::unexpected(token.error());
    return SmtpCredentials{account.username, SecretText(*token), {SmtpMechanism::Xoauth2}};
  }
  Vault& vault = options.vault ? *options.vault : Vault::process();
  auto password = vault.get(account.id);
  if (!password) return std::unexpected(password.error());
  return SmtpCredentials{account.username, std::move(*password), {SmtpMechanism::Plain, SmtpMechanism::Login}};
}

}  // namespace

bool google_token_smtp_host_allowed(std::string_view host, const SendingOptions& options) {
  return google_token_host_allowed(host, kGoogleSmtpHost, options.google_token_hosts);
}

Result<std::string> build_and_send_message(const Account& account, const Outgoing& message, const SendingOptions& options) {
  auto credentials = credentials_of(account, options);
  if (!credentials) return std::unexpected(credentials.error());
  auto built = build_message(account.name, account.email, message, options.build);
  if (!built) return std::unexpected(built.error());
  // The last field is true for Starttls alone; every other security setting passes false.
  SmtpEndpoint endpoint{account.smtp_host, account.smtp_port, account.smtp_security == Security::Starttls};
  SmtpEnvelope envelope{built->envelope_from, built->envelope_to};
  if (auto sent = smtp_send(endpoint, *credentials, envelope, built->bytes, options.smtp); !sent)
    return std::unexpected(sent.error());
  // Moved out only now, because smtp_send was reading the same buffer.
  return std::move(built->bytes);
}

}  // namespace pelinar::core
