/*
 * Opens logged-in IMAP sessions and tries out account settings. open_imap_session connects and
 * then logs in, with an XOAUTH2 token for Google accounts and with a password for the rest; a
 * Google account whose host may not receive the token is refused before any connection is made.
 * test_account builds a temporary account from the entered settings and sends it through the same
 * path by way of imap_test_login, so a test exercises the login that real operations use.
 */
#include "pelinar/imap/session.hpp"

#include <chrono>

#include <fmt/format.h>

#include "pelinar/core/google_token_hosts.hpp"

namespace pelinar::imap {

using core::CoreError;

namespace {

constexpr std::string_view kGoogleImapHost = "imap.gmail.com";

// Whatever is not Starttls becomes Tls, so there is no unencrypted choice.
Endpoint endpoint_of(const core::Account& a) {
  return {a.imap_host, a.imap_port, a.imap_security == core::Security::Starttls ? Security::StartTls : Security::Tls};
}

core::Result<void> login_xoauth2(Session& session, const core::Account& account, const SessionOptions& options) {
  // Needed here only to forget a refused token; without a vault in the options the process-wide
  // one is used.
  core::Vault& vault = options.vault ? *options.vault : core::Vault::process();
  auto token = core::google_access_token(account, options.tokens);
  if (!token) return std::unexpected(token.error());
  auto first = imap_authenticate_xoauth2(session, account.username, *token);
  if (first) return {};
  // The cached token may have expired or been revoked: forget it and try once with a new one on
  // the same connection.
  core::forget_google_token(account, vault);
  auto token2 = core::google_access_token(account, options.tokens);
  if (!token2) return std::unexpected(token2.error());
  auto second = imap_authenticate_xoauth2(session, account.username, *token2);
  if (second) return {};
  // Both errors are reported, since the first attempt may have failed for a different reason than
  // the second.
  return std::unexpected(google_login_refused_error(first.error(), second.error(), account));
}

core::Result<void> login_password(Session& session, const core::Account& account, const SessionOptions& options) {
  core::SecretText password;
  // A password in the options wins, and the vault is then not read at all; test_account depends on
  // this.
  if (options.password) {
    password = *options.password;
  } else {
    core::Vault& vault = options.vault ? *options.vault : core::Vault::process();
    auto stored = vault.get(account.id);
    if (!stored) return std::unexpected(stored.error());
    password = std::move(*stored);
  }
  if (auto r = session.login(account.username, password.view()); !r) return std::unexpected(imap_error_to_core(r.error()));
  return {};
}

}  // namespace

bool google_token_host_allowed(std::string_view host, const SessionOptions& options) {
  return core::google_token_host_allowed(host, kGoogleImapHost, options.google_token_hosts);
}

ImapResult<void> imap_authenticate_xoauth2(Session& session, std::string_view user, std::string_view token) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the "a" of "auth" is one.
  std::string payload = fmt::format("user={}\x01" "auth=Bearer {}\x01\x01", user, token);
  // The server's challenge (an error description on refusal) is decoded by the layer and not
  // looked at; every continuation gets the same answer.
  return session.authenticate("XOAUTH2", [&](std::string_view) { return payload; });
}

CoreError google_login_refused_error(const ImapError& first, const ImapError& second, const core::Account& account) {
  return CoreError::imap(fmt::format(
      "Google prihlásenie odmietnuté ({}; prvý pokus: {}). Skontroluj: 1) v Gmaile Nastavenia → Preposielanie a "
      "POP/IMAP → IMAP zapnutý (Workspace: aj správca v Admin konzole), 2) v Zorvele Nastavenia → Pelinar je "
      "prepojený práve tento účet ({}) s prístupom k pošte.",
      second.text(), first.text(), account.email));
}

core::Result<Session> open_imap_session(const core::Account& account, const SessionOptions& options) {
  const bool google = account.uses_google();
  if (google && !google_token_host_allowed(account.imap_host, options))
    return std::unexpected(CoreError::imap(fmt::format(
        "prístupový token Google sa posiela len na server {}, nie na {}", kGoogleImapHost, account.imap_host)));

  auto connection = open_imap_connection(endpoint_of(account), options.connect);
  if (!connection) return std::unexpected(connection.error());
  Session session = std::move(connection->session);

  auto login = google ? login_xoauth2(session, account, options) : login_password(session, account, options);
  // Returning here destroys the session, which drops the connection without LOGOUT.
  if (!login) return std::unexpected(login.error());
  return session;
}

// A failed LOGOUT fails the test too, even though the login worked.
core::Result<void> imap_test_login(const core::Account& account, const SessionOptions& options) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  if (auto r = session->logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  return {};
}

core::Result<void> test_account(const core::AccountInput& input, const SessionOptions& options) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  core::Account account;
  // The time in the id keeps the test account's cached token apart from those of stored accounts.
  // A clock set before 1970 gives 0 instead of a negative number.
  account.id = fmt::format("test-{}", ns < 0 ? 0 : ns);
  account.name = input.name;
  account.email = input.email;
  account.imap_host = input.imap_host;
  account.imap_port = input.imap_port;
  account.imap_security = input.imap_security;
  account.smtp_host = input.smtp_host;
  account.smtp_port = input.smtp_port;
  account.smtp_security = input.smtp_security;
  account.username = input.username;
  account.color = input.color;
  account.auth = input.auth;

  // A copy, because the caller's options are const and the entered password must replace any
  // password in them.
  SessionOptions o = options;
  o.password = input.password;  // never written to the vault
  // Kept and not returned at once, so that the token is forgotten after a failed test as well.
  auto result = imap_test_login(account, o);
  // A token the provider cached for the test account must not outlive the test.
  if (account.uses_google() && google_token_host_allowed(account.imap_host, o))
    core::forget_google_token(account, o.vault ? *o.vault : core::Vault::process());
  return result;
}

}  // namespace pelinar::imap
