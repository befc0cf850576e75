// Mail accounts: the record as stored (`Account`), as the account dialog enters it
// (`AccountInput`), their JSON forms, and the store operations on table `accounts`.
//
// The password never enters the database: it lives in the Vault under the account's id.
// Only the exact auth text "google" selects XOAUTH2 anywhere; every other value is a password
// login.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/secret_text.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"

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
  SecretText password;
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

// ------------------------------------------------------------------ store operations
//
// Each locks the store once for its own statements; vault calls run before the lock is taken.
// The vault is the program's own unless a test hands another one in.

// The vault key of an account's cached Google access token.
std::string google_token_key(std::string_view account_id);

// Makes a random id, stores the password under it (also an empty one; a vault failure writes
// no row), inserts the row and reads it back ("účet sa nezapísal" when it is not there). An
// insert that fails removes the password again.
Result<Account> account_insert(Store& store, const AccountInput& input, Vault& vault = Vault::process());
// The account, none when no row has that id.
Result<std::optional<Account>> account_get(Store& store, std::string_view id);
// Every account, oldest first (by created_at; rows of the same second in SQLite's order).
Result<std::vector<Account>> accounts_all(Store& store);
// Changes every field but id and created_at. An id without a row answers "účet neexistuje" and
// touches nothing, the vault included; otherwise a non-empty password replaces the stored one
// before the row changes, an empty one keeps it; when the row then cannot be written, the
// password in force before (or none) is put back.
Result<Account> account_update(Store& store, std::string_view id, const AccountInput& input,
                               Vault& vault = Vault::process());
// Removes the account: an id without a row answers "účet neexistuje" and touches nothing;
// otherwise its password and cached Google token leave the vault (a vault failure deletes
// nothing), then its cached messages, bodies and folder states and its row, under one hold of
// the store lock, without a transaction (statements before a failure stay done).
Result<void> account_delete(Store& store, std::string_view id, Vault& vault = Vault::process());
// Takes over an account from another device with its own id; an existing id keeps its row
// untouched. No secret is written.
Result<void> account_insert_or_ignore(Store& store, const Account& account);
Result<void> account_insert_or_ignore(sql::Connection& c, const Account& account);
// Ids of the password accounts (auth not "google") whose password cannot be read from the vault
// (missing, or the vault cannot be read), in the order of accounts_all. An empty stored password
// counts as present.
Result<std::vector<std::string>> accounts_missing_password(Store& store, Vault& vault = Vault::process());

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
