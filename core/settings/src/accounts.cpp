/*
 * Keeps each mail account split between a row of the accounts table and secrets in the vault, the
 * password under the bare account id and the Google token under google_token_key. Inserting,
 * changing and deleting touch the vault before the database, so a vault failure stops the
 * operation with the row untouched; when the row write then fails, insert and update put the vault
 * back. Reads share one SELECT and one row reader, and writes share one binder, so column order
 * ties them together. The last part reads a Security value from JSON, either from text or from a
 * parsed value.
 */
#include "pelinar/core/accounts.hpp"

#include <optional>

#include "pelinar/core/uuid.hpp"

namespace pelinar::core {

std::string_view security_text(Security s) { return s == Security::Starttls ? "starttls" : "tls"; }

// Anything but the exact text "starttls" reads as Tls, so "STARTTLS" or an unknown word in the
// column gives Tls rather than an error.
Security security_from_column(std::string_view text) { return text == "starttls" ? Security::Starttls : Security::Tls; }

// ------------------------------------------------------------------ store operations

namespace {

// read_account_row picks columns by position, so a column moved or inserted here must be
// renumbered there: id is 0 and auth is 12.
constexpr std::string_view kSelect =
    "SELECT id,name,email,imap_host,imap_port,imap_security,smtp_host,smtp_port,smtp_security,username,color,"
    "created_at,auth FROM accounts";

Result<Account> read_account_row(const sql::Row& row) {
  Account a;
  auto text = [&](int i, std::string& out) -> Result<void> {
    auto t = row.text(i);
    if (!t) return std::unexpected(t.error());
    out = std::move(*t);
    return {};
  };
  // Ports keep the low 16 bits of the stored integer.
  auto port = [&](int i, std::uint16_t& out) -> Result<void> {
    auto n = row.i64(i);
    if (!n) return std::unexpected(n.error());
    // For example, a stored 66529 gives 993 and -1 gives 65535; an out-of-range port is not an
    // error.
    out = static_cast<std::uint16_t>(static_cast<std::uint64_t>(*n) & 0xFFFF);
    return {};
  };
  auto security = [&](int i, Security& out) -> Result<void> {
    auto t = row.text(i);
    if (!t) return std::unexpected(t.error());
    out = security_from_column(*t);
    return {};
  };
  // The braced list runs all twelve reads, left to right, before the loop looks at the first
  // result; the error returned is that of the lowest failing column.
  for (auto r : {text(0, a.id), text(1, a.name), text(2, a.email), text(3, a.imap_host), port(4, a.imap_port),
                 security(5, a.imap_security), text(6, a.smtp_host), port(7, a.smtp_port),
                 security(8, a.smtp_security), text(9, a.username), text(10, a.color), text(11, a.created_at)})
    if (!r) return std::unexpected(r.error());
  auto auth = row.opt_text(12);
  if (!auth) return std::unexpected(auth.error());
  // A NULL in auth is allowed and makes the row a password account.
  a.auth = auth->value_or(std::string(kAuthPassword));
  return a;
}

// Binds ?1 = id and ?2 … ?12 = the fields in column order.
template <class R>
Result<int> write_row(sql::Connection& c, std::string_view statement, std::string_view id, const R& r) {
  // The order here must match the ?n numbers of all three statements that use this binder.
  // created_at is not bound: an insert leaves it to the column's default and an update leaves it
  // as it was.
  return c.execute(statement, id, r.name, r.email, r.imap_host, static_cast<std::int64_t>(r.imap_port),
                   security_text(r.imap_security), r.smtp_host, static_cast<std::int64_t>(r.smtp_port),
                   security_text(r.smtp_security), r.username, r.color, r.auth);
}

}  // namespace

std::string google_token_key(std::string_view account_id) { return "gtok:" + std::string(account_id); }

Result<std::optional<Account>> account_get(Store& store, std::string_view id) {
  return store.read([&](sql::Connection& c) {
    return c.query_optional(std::string(kSelect) + " WHERE id = ?1", read_account_row, id);
  });
}

Result<std::vector<Account>> accounts_all(Store& store) {
  return store.read(
      [&](sql::Connection& c) { return c.query(std::string(kSelect) + " ORDER BY created_at", read_account_row); });
}

Result<Account> account_insert(Store& store, const AccountInput& input, Vault& vault) {
  auto id = uuid_v4();
  if (!id) return std::unexpected(id.error());
  // The password is stored before the row exists, so a refusing keychain leaves no account without
  // its password.
  if (auto saved = vault.set(*id, input.password.view()); !saved) return std::unexpected(saved.error());
  auto inserted = store.with([&](sql::Connection& c) {
    return write_row(c,
                     "INSERT INTO accounts (id,name,email,imap_host,imap_port,imap_security,smtp_host,smtp_port,"
                     "smtp_security,username,color,auth) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                     *id, input);
  });
  if (!inserted) {
    // No row has this id, so no command could ever reach or remove its password.
    (void)vault.remove(*id);
    return std::unexpected(inserted.error());
  }
  // The row is read back so that the caller gets created_at, which the INSERT did not supply.
  auto account = account_get(store, *id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet sa nezapísal"));
  return std::move(**account);
}

Result<Account> account_update(Store& store, std::string_view id, const AccountInput& input, Vault& vault) {
  // The vault holds other secrets under keys of their own ("zorvelo_url", "sync:…"): only the
  // key of an existing account may be written here.
  auto existing = account_get(store, id);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return std::unexpected(CoreError::other("účet neexistuje"));
  // The password in force before this change, so that a row that cannot be written does not
  // leave the account with a password its form never saved.
  std::optional<SecretText> previous;
  // An empty password in the input means "keep the stored one": the vault is then neither read nor
  // written.
  if (!input.password.empty()) {
    auto stored = vault.get(id);
    // Only NoEntry may pass as "no previous password". After any other failure the old secret is
    // unknown and could not be put back, so the update stops before overwriting it.
    if (stored) previous = std::move(*stored);
    else if (!stored.error().keyring() || stored.error().keyring()->kind != KeyringError::Kind::NoEntry)
      return std::unexpected(stored.error());
    if (auto saved = vault.set(id, input.password.view()); !saved) return std::unexpected(saved.error());
  }
  auto updated = store.with([&](sql::Connection& c) {
    return write_row(c,
                     "UPDATE accounts SET name=?2, email=?3, imap_host=?4, imap_port=?5, imap_security=?6, "
                     "smtp_host=?7, smtp_port=?8, smtp_security=?9, username=?10, color=?11, auth=?12 WHERE id=?1",
                     id, input);
  });
  if (!updated) {
    // Restores the old password, or removes the new entry when there was none before. A failure of
    // this step is dropped, and the caller gets the database error.
    if (!input.password.empty()) (void)(previous ? vault.set(id, previous->view()) : vault.remove(id));
    return std::unexpected(updated.error());
  }
  // An UPDATE that matches no row succeeds in SQL, so an account deleted since the first check is
  // noticed only by this read.
  auto account = account_get(store, id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  return std::move(**account);
}

Result<void> account_delete(Store& store, std::string_view id, Vault& vault) {
  auto existing = account_get(store, id);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return std::unexpected(CoreError::other("účet neexistuje"));
  // Secrets go first: if the vault refuses, the row stays and the deletion can be called again,
  // whereas deleting the row first could leave secrets that no account points to. Keys already
  // gone are no failure, so a repeated call gets past this step.
  if (auto removed = vault.remove({id, google_token_key(id)}); !removed) return removed;
  return store.with([&](sql::Connection& c) -> Result<void> {
    // The accounts row goes last, so a failure in an earlier statement ends the loop before the
    // account itself is deleted.
    for (std::string_view statement : {"DELETE FROM messages WHERE account_id = ?1",
                                       "DELETE FROM bodies WHERE account_id = ?1",
                                       "DELETE FROM folder_uidvalidity WHERE account_id = ?1",
                                       "DELETE FROM accounts WHERE id = ?1"})
      if (auto r = c.execute(statement, id); !r) return std::unexpected(r.error());
    return {};
  });
}

// A row skipped by OR IGNORE still reports success, so the caller cannot tell it from an inserted
// one. No password is written here.
Result<void> account_insert_or_ignore(sql::Connection& c, const Account& account) {
  auto r = write_row(c,
                     "INSERT OR IGNORE INTO accounts (id,name,email,imap_host,imap_port,imap_security,smtp_host,"
                     "smtp_port,smtp_security,username,color,auth) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                     account.id, account);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> account_insert_or_ignore(Store& store, const Account& account) {
  return store.with([&](sql::Connection& c) { return account_insert_or_ignore(c, account); });
}

// Any failed vault read counts as missing, not just NoEntry, while a stored empty password counts
// as present. Accounts that use Google are skipped without asking the vault.
Result<std::vector<std::string>> accounts_missing_password(Store& store, Vault& vault) {
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  std::vector<std::string> missing;
  for (const auto& a : *accounts)
    if (!a.uses_google() && !vault.get(a.id)) missing.push_back(a.id);
  return missing;
}

}  // namespace pelinar::core

namespace pelinar::core::json {

namespace {

constexpr std::string_view kVariants = "`tls` or `starttls`";

// Exact and case-sensitive, and unlike security_from_column it refuses unknown names: "TLS" is an
// error here.
std::expected<Security, std::string> variant(const std::string& name) {
  if (name == "tls") return Security::Tls;
  if (name == "starttls") return Security::Starttls;
  return std::unexpected("unknown variant `" + name + "`, expected " + std::string(kVariants));
}

// The variant's name as a string, its error located just after it.
Status read_variant(TextReader& in, Security& out) {
  return detail::scalar(in, "variant identifier", [](unsigned char c) { return c == '"'; }, [&]() -> Status {
    in.eat();
    std::string name;
    if (auto r = in.parse_str(name); !r) return r;
    auto s = variant(name);
    if (!s) return std::unexpected(ParseError{std::move(s.error())});
    out = *s;
    return {};
  });
}

}  // namespace

// Accepts a plain "tls" or the one-key form {"tls": null}; any other opening character is a type
// error.
Status Codec<Security>::read(TextReader& in, Security& out) {
  auto p = in.parse_whitespace();
  if (!p) return std::unexpected(in.peek_error("EOF while parsing a value"));
  if (*p == '"') return read_variant(in, out);
  if (*p != '{') return std::unexpected(in.peek_invalid_type("string or map"));
  // {"tls": null}
  if (auto d = in.enter(); !d) return d;
  in.eat();
  Security s{};
  // From here failures are collected in r instead of returned, so that leave() matches the
  // successful enter() on every path.
  Status r = read_variant(in, s);
  if (r) r = in.parse_object_colon();
  if (r) {
    r = detail::scalar(in, "unit", [](unsigned char c) { return c == 'n'; }, [&]() -> Status {
      in.eat();
      return in.parse_ident("ull");
    });
  }
  in.leave();
  if (!r) return r;
  auto q = in.parse_whitespace();
  if (!q) return std::unexpected(in.error("EOF while parsing an object"));
  // A second key fails here, because a comma stands where the closing brace must be. out is
  // assigned only after that brace, so a failed map leaves it unchanged.
  if (*q != '}') return std::unexpected(in.error("expected value"));
  in.eat();
  out = s;
  return {};
}

std::expected<void, std::string> Codec<Security>::read(const Value& v, Security& out) {
  if (v.is_string()) {
    auto s = variant(v.get_ref<const std::string&>());
    if (!s) return std::unexpected(s.error());
    out = *s;
    return {};
  }
  if (v.is_object()) {
    // This check also makes begin() valid below, since an empty object has size 0 and is refused.
    if (v.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    auto s = variant(v.begin().key());
    if (!s) return std::unexpected(s.error());
    if (!v.begin().value().is_null()) return std::unexpected(invalid_type(v.begin().value(), "unit"));
    out = *s;
    return {};
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace pelinar::core::json
