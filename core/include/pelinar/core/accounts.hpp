// Mail accounts: the record as stored (`Account`), as the account dialog enters it
// (`AccountInput`), their JSON forms, and the store operations on table `accounts`.
//
// The password never enters the database: it lives in the Vault under the account's id.
// Only the exact auth text "google" selects XOAUTH2 anywhere; every other value is a password
// login.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"

namespace pelinar::core {

// How an endpoint is secured: TLS from the first byte, or plain upgraded with STARTTLS.
enum class Security { Tls, Starttls };

// "tls" / "starttls".
std::string_view security_text(Security s);
// A stored column: exactly "starttls" is STARTTLS, every other text is TLS.
Security security_from_column(std::string_view text);

inline constexpr std::string_view kDefaultAccountColor = "#C4362C";
inline constexpr std::string_view kAuthPassword = "heslo";
inline constexpr std::string_view kAuthGoogle = "google";

struct Account {
  std::string id;
  std::string name;
  std::string email;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security imap_security = Security::Tls;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  Security smtp_security = Security::Tls;
  std::string username;
  std::string color;
  std::string created_at;  // SQLite datetime('now') text, set by the database
  std::string auth;        // "heslo" or "google"

  bool uses_google() const { return auth == kAuthGoogle; }
  bool operator==(const Account&) const = default;
};

struct AccountInput {
  std::string name;
  std::string email;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security imap_security = Security::Tls;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  Security smtp_security = Security::Starttls;
  std::string username;
  std::string password;
  std::string color = std::string(kDefaultAccountColor);
  std::string auth = std::string(kAuthPassword);
};

// The JSON object of an account: its 13 keys in declaration order.
json::Ordered account_to_json(const Account& a);

// Reading the records from a JSON value (a command argument or a synchronised document).
// Object form (unknown keys skipped, keys read in byte order, then the first missing required
// key in declaration order: "missing field `x`") or array form in declaration order. Errors are
// the reader's texts: "invalid type: …, expected …", "unknown variant `x`, expected `tls` or
// `starttls`", "invalid length N, expected …".
// AccountInput: imap_security defaults to "tls", smtp_security to "starttls", color to
// "#C4362C", auth to "heslo"; everything else is required (the password may be empty).
std::expected<AccountInput, std::string> account_input_from_json(const json::Value& v);
// Account: only auth may be missing ("heslo").
std::expected<Account, std::string> account_from_json(const json::Value& v);

}  // namespace pelinar::core

namespace pelinar::core::json {
template <>
struct Reader<AccountInput> {
  static std::string expected() { return "struct AccountInput"; }
  static std::expected<AccountInput, std::string> read(const Value& v) { return account_input_from_json(v); }
};
template <>
struct Reader<Account> {
  static std::string expected() { return "struct Account"; }
  static std::expected<Account, std::string> read(const Value& v) { return account_from_json(v); }
};
}  // namespace pelinar::core::json
