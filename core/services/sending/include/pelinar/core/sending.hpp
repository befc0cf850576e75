// Building and sending one message from an account: the credentials first, then the message
// (message_building.hpp), then the SMTP send (smtp_send.hpp). Answers the exact bytes sent, which
// the caller files as the Sent copy.
//
// Credentials: for `auth` exactly "google" an access token from the token provider, with XOAUTH2
// alone; otherwise the account's password from the vault, with PLAIN, then LOGIN. No address is
// looked at before the secret is in hand, and a failure anywhere before the send opens no
// connection.
//
// Safety: a Google token goes only to Google's own submission host (smtp.gmail.com), over a TLS
// connection whose certificate was checked; for any other host the send is refused before a token
// is asked for. A test may name further hosts in the options (its local stand-ins).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/google_token.hpp"
#include "pelinar/core/message_building.hpp"
#include "pelinar/core/outgoing.hpp"
#include "pelinar/core/smtp_send.hpp"
#include "pelinar/core/vault.hpp"

namespace pelinar::core {

struct SendingOptions {
  Vault* vault = nullptr;                 // none: the program's vault
  GoogleTokenProvider* tokens = nullptr;  // none: a Google account cannot log in
  SmtpSendOptions smtp;
  BuildOptions build;
  // Hosts beside smtp.gmail.com that may receive a Google token: none in the program; a test
  // names its local stand-ins here.
  std::vector<std::string> google_token_hosts;
};

Result<std::string> build_and_send_message(const Account& account, const Outgoing& message,
                                           const SendingOptions& options = {});

// Whether a Google access token may go to this SMTP host: smtp.gmail.com (ASCII letter case and a
// final dot ignored), or one of the options' `google_token_hosts`.
bool google_token_smtp_host_allowed(std::string_view host, const SendingOptions& options = {});

}  // namespace pelinar::core
