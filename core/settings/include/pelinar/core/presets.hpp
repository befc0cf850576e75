// Server presets: which IMAP and SMTP servers to propose for a mail address. A small built-in
// table of well-known providers keyed on the address's domain, otherwise "imap.{domain}" and
// "smtp.{domain}" with 993/TLS and 465/TLS. No network lookup, no store, no vault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"

namespace pelinar::core {

struct ServerGuess {
  std::string imap_host;
  std::uint16_t imap_port = 993;
  Security imap_security = Security::Tls;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  Security smtp_security = Security::Tls;
  bool operator==(const ServerGuess&) const = default;
};

// The domain is the text after the last "@" (not trimmed), lower-cased over all of Unicode.
// No "@" at all, or a NUL anywhere: Other "neplatný e-mail".
Result<ServerGuess> guess_servers(std::string_view email);

// The six keys in the order of the account form: imap_host, imap_port, imap_security,
// smtp_host, smtp_port, smtp_security.
json::Ordered server_guess_to_json(const ServerGuess& g);

}  // namespace pelinar::core
