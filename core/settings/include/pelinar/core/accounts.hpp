// Mail accounts: the record as stored (`Account`), as the account dialog enters it
// (`AccountInput`), their JSON descriptions, and the store operations on table `accounts`.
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
#include "pelinar/core/json_struct.hpp"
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

// "tls" or "starttls", exactly; also the externally tagged form {"tls":null}.
template <>
struct Codec<Security> {
  static Status read(TextReader& in, Security& out);
  static std::expected<void, std::string> read(const Value& v, Security& out);
  static void write(Writer& w, Security s) { w.string(security_text(s)); }
};

// An account as the account list answers it and a synchronised payload carries it: the 13 keys in
// this order; only auth may be missing ("heslo").
template <>
struct RecordTraits<Account> {
  using T = Account;
  static constexpr std::string_view name = "Account";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::name>("name", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::imap_host>("imap_host", kRequired),
      field<&T::imap_port>("imap_port", kRequired),
      field<&T::imap_security>("imap_security", kRequired),
      field<&T::smtp_host>("smtp_host", kRequired),
      field<&T::smtp_port>("smtp_port", kRequired),
      field<&T::smtp_security>("smtp_security", kRequired),
      field<&T::username>("username", kRequired),
      field<&T::color>("color", kRequired),
      field<&T::created_at>("created_at", kRequired),
      field<&T::auth>("auth"),
  };
  static Account initial() {
    Account a;
    a.auth = std::string(kAuthPassword);
    return a;
  }
};

// The account dialog's argument: imap_security defaults to "tls", smtp_security to "starttls",
// color to "#C4362C", auth to "heslo" (AccountInput's own values); everything else is required
// (the password may be empty). Read from the parsed argument only, never written.
template <>
struct RecordTraits<AccountInput> {
  using T = AccountInput;
  static constexpr std::string_view name = "AccountInput";
  static constexpr std::array fields{
      field<&T::name>("name", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::imap_host>("imap_host", kRequired),
      field<&T::imap_port>("imap_port", kRequired),
      field<&T::imap_security>("imap_security"),
      field<&T::smtp_host>("smtp_host", kRequired),
      field<&T::smtp_port>("smtp_port", kRequired),
      field<&T::smtp_security>("smtp_security"),
      field<&T::username>("username", kRequired),
      field<&T::password>("password", kRequired),
      field<&T::color>("color"),
      field<&T::auth>("auth"),
  };
};

}  // namespace pelinar::core::json
