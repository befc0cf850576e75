// The logged-in IMAP session of an account: the only way into an IMAP server.
//
// Owns: turning an `Account` into an authenticated `Session` (connect.hpp secures the connection,
// with the fall-back to the system's TLS and the status cache entry; this layer logs in), the
// password login (password from the vault, or handed in memory by the account test), the XOAUTH2
// login with one retry after the cached Google token was refused, and the account test.
//
// Every IMAP operation opens its own session, does its work and logs out; nothing is pooled.
//
// Safety: a Google access token is sent only to Google's own IMAP host (imap.gmail.com), and
// only inside a TLS connection whose certificate was checked; for any other host the login is
// refused before anything is fetched or sent. Test programs may name further hosts through a hook
// that the program itself does not link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/google_token.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/imap/client.hpp"
#include "pelinar/imap/connect.hpp"

namespace pelinar::imap {

struct SessionOptions {
  // The password to log in with, held in memory by the caller; none: the vault's entry under the
  // account's id.
  std::optional<core::SecretText> password;
  core::Vault* vault = nullptr;                 // none: the program's vault
  core::GoogleTokenProvider* tokens = nullptr;  // none: a Google account cannot log in
  ConnectOptions connect;                       // time-outs, where the fall-back line goes
  // Hosts beside imap.gmail.com that may receive a Google token: none in the program; a test
  // names its local stand-ins here.
  std::vector<std::string> google_token_hosts;
};

// A session in the authenticated state with no folder selected. Failures: the connection's
// (connect.hpp), the vault's for a missing password, Imap with the IMAP text for a refused or
// impossible login, the token provider's, or Imap with the Google refusal text after XOAUTH2
// was refused twice.
core::Result<Session> open_imap_session(const core::Account& account, const SessionOptions& options = {});

// AUTHENTICATE XOAUTH2 with "user={user}\x01auth=Bearer {token}\x01\x01", the same answer to
// every challenge. On failure the session stays usable for a second attempt.
ImapResult<void> imap_authenticate_xoauth2(Session& session, std::string_view user, std::string_view token);

// Imap "Google prihlásenie odmietnuté ({second}; prvý pokus: {first}). Skontroluj: …" naming the
// account's address.
core::CoreError google_login_refused_error(const ImapError& first, const ImapError& second, const core::Account& account);

// Whether XOAUTH2 may send a Google token to this host: imap.gmail.com (ASCII letter case and a
// final dot ignored), or one of the options' `google_token_hosts`.
bool google_token_host_allowed(std::string_view host, const SessionOptions& options = {});

// Opens a session and logs out again. A refused LOGOUT is Imap with the server's text.
core::Result<void> imap_test_login(const core::Account& account, const SessionOptions& options = {});

// The account dialog's test of entered settings: logs in with the input (the password stays in
// memory; nothing is written to the vault, and a Google token cached for the test account is
// removed afterwards) and logs out. SMTP is not tested.
core::Result<void> test_account(const core::AccountInput& input, const SessionOptions& options = {});

}  // namespace pelinar::imap
