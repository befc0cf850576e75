#include "pelinar/core/accounts.hpp"

#include <array>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "pelinar/core/uuid.hpp"

namespace pelinar::core {

std::string_view security_text(Security s) { return s == Security::Starttls ? "starttls" : "tls"; }

Security security_from_column(std::string_view text) { return text == "starttls" ? Security::Starttls : Security::Tls; }

json::Ordered account_to_json(const Account& a) {
  json::Ordered o = json::Ordered::object();
  o["id"] = a.id;
  o["name"] = a.name;
  o["email"] = a.email;
  o["imap_host"] = a.imap_host;
  o["imap_port"] = a.imap_port;
  o["imap_security"] = security_text(a.imap_security);
  o["smtp_host"] = a.smtp_host;
  o["smtp_port"] = a.smtp_port;
  o["smtp_security"] = security_text(a.smtp_security);
  o["username"] = a.username;
  o["color"] = a.color;
  o["created_at"] = a.created_at;
  o["auth"] = a.auth;
  return o;
}

// ------------------------------------------------------------------ reading from JSON

namespace {

using json::Value;
using ReadError = std::string;

std::expected<Security, ReadError> read_security(const Value& v) {
  auto variant = [](const std::string& name) -> std::expected<Security, ReadError> {
    if (name == "tls") return Security::Tls;
    if (name == "starttls") return Security::Starttls;
    return std::unexpected(fmt::format("unknown variant `{}`, expected `tls` or `starttls`", name));
  };
  if (v.is_string()) return variant(v.get<std::string>());
  if (v.is_object()) {  // the externally tagged form {"tls": null}
    if (v.size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    auto it = v.begin();
    auto s = variant(it.key());
    if (!s) return s;
    if (!it.value().is_null()) return std::unexpected(json::invalid_type(it.value(), "unit variant"));
    return s;
  }
  return std::unexpected(json::invalid_type(v, "string or map"));
}

// One field of a record: its key, how to read it into the record, and its default if any.
template <class T>
struct Field {
  std::string_view key;
  std::function<std::optional<ReadError>(T&, const Value&)> read;
  bool has_default = false;
};

template <class T, class M>
Field<T> text(std::string_view key, M T::*member, bool has_default = false) {
  return {key,
          [member](T& r, const Value& v) -> std::optional<ReadError> {
            auto s = json::value_as<std::string>(v);
            if (!s) return s.error();
            r.*member = std::move(*s);
            return std::nullopt;
          },
          has_default};
}

// A secret goes from the argument's text straight into SecretText.
template <class T>
Field<T> secret(std::string_view key, SecretText T::*member) {
  return {key, [member](T& r, const Value& v) -> std::optional<ReadError> {
            if (!v.is_string()) return json::invalid_type(v, "a string");
            (r.*member).assign(v.get_ref<const std::string&>());
            return std::nullopt;
          }};
}

template <class T>
Field<T> port(std::string_view key, std::uint16_t T::*member) {
  return {key, [member](T& r, const Value& v) -> std::optional<ReadError> {
            auto p = json::value_as<std::uint16_t>(v);
            if (!p) return p.error();
            r.*member = *p;
            return std::nullopt;
          }};
}

template <class T>
Field<T> security(std::string_view key, Security T::*member, bool has_default) {
  return {key,
          [member](T& r, const Value& v) -> std::optional<ReadError> {
            auto s = read_security(v);
            if (!s) return s.error();
            r.*member = *s;
            return std::nullopt;
          },
          has_default};
}

// The reader's rules for a record: object or array form, unknown keys skipped, defaults for
// missing fields that have one. `record` starts with the defaults filled in.
template <class T, std::size_t N>
std::expected<T, ReadError> read_record(const Value& v, T record, const std::array<Field<T>, N>& fields,
                                        std::string_view name) {
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {  // byte order of the keys
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != it.key()) continue;
        if (auto e = fields[i].read(record, it.value())) return std::unexpected(*e);
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && !fields[i].has_default) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
    return record;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= v.size()) {
        if (fields[i].has_default) continue;
        return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", i, name, N));
      }
      if (auto e = fields[i].read(record, v[i])) return std::unexpected(*e);
    }
    if (v.size() > N) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return record;
  }
  return std::unexpected(json::invalid_type(v, fmt::format("struct {}", name)));
}

}  // namespace

std::expected<AccountInput, std::string> account_input_from_json(const json::Value& v) {
  using I = AccountInput;
  static const std::array<Field<I>, 12> fields = {
      text("name", &I::name),
      text("email", &I::email),
      text("imap_host", &I::imap_host),
      port("imap_port", &I::imap_port),
      security("imap_security", &I::imap_security, true),
      text("smtp_host", &I::smtp_host),
      port("smtp_port", &I::smtp_port),
      security("smtp_security", &I::smtp_security, true),
      text("username", &I::username),
      secret("password", &I::password),
      text("color", &I::color, true),
      text("auth", &I::auth, true),
  };
  return read_record(v, AccountInput{}, fields, "AccountInput");
}

std::expected<Account, std::string> account_from_json(const json::Value& v) {
  using A = Account;
  static const std::array<Field<A>, 13> fields = {
      text("id", &A::id),
      text("name", &A::name),
      text("email", &A::email),
      text("imap_host", &A::imap_host),
      port("imap_port", &A::imap_port),
      security("imap_security", &A::imap_security, false),
      text("smtp_host", &A::smtp_host),
      port("smtp_port", &A::smtp_port),
      security("smtp_security", &A::smtp_security, false),
      text("username", &A::username),
      text("color", &A::color),
      text("created_at", &A::created_at),
      text("auth", &A::auth, true),
  };
  Account initial;
  initial.auth = std::string(kAuthPassword);
  return read_record(v, std::move(initial), fields, "Account");
}

// ------------------------------------------------------------------ store operations

namespace {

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
    out = static_cast<std::uint16_t>(static_cast<std::uint64_t>(*n) & 0xFFFF);
    return {};
  };
  auto security = [&](int i, Security& out) -> Result<void> {
    auto t = row.text(i);
    if (!t) return std::unexpected(t.error());
    out = security_from_column(*t);
    return {};
  };
  for (auto r : {text(0, a.id), text(1, a.name), text(2, a.email), text(3, a.imap_host), port(4, a.imap_port),
                 security(5, a.imap_security), text(6, a.smtp_host), port(7, a.smtp_port),
                 security(8, a.smtp_security), text(9, a.username), text(10, a.color), text(11, a.created_at)})
    if (!r) return std::unexpected(r.error());
  auto auth = row.opt_text(12);
  if (!auth) return std::unexpected(auth.error());
  a.auth = auth->value_or(std::string(kAuthPassword));
  return a;
}

// Binds ?1 = id and ?2 … ?12 = the fields in column order.
template <class R>
Result<int> write_row(sql::Connection& c, std::string_view statement, std::string_view id, const R& r) {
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
  if (!input.password.empty()) {
    auto stored = vault.get(id);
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
    if (!input.password.empty()) (void)(previous ? vault.set(id, previous->view()) : vault.remove(id));
    return std::unexpected(updated.error());
  }
  auto account = account_get(store, id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  return std::move(**account);
}

Result<void> account_delete(Store& store, std::string_view id, Vault& vault) {
  auto existing = account_get(store, id);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return std::unexpected(CoreError::other("účet neexistuje"));
  if (auto removed = vault.remove({id, google_token_key(id)}); !removed) return removed;
  return store.with([&](sql::Connection& c) -> Result<void> {
    for (std::string_view statement : {"DELETE FROM messages WHERE account_id = ?1",
                                       "DELETE FROM bodies WHERE account_id = ?1",
                                       "DELETE FROM folder_uidvalidity WHERE account_id = ?1",
                                       "DELETE FROM accounts WHERE id = ?1"})
      if (auto r = c.execute(statement, id); !r) return std::unexpected(r.error());
    return {};
  });
}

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

Result<std::vector<std::string>> accounts_missing_password(Store& store, Vault& vault) {
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  std::vector<std::string> missing;
  for (const auto& a : *accounts)
    if (!a.uses_google() && !vault.get(a.id)) missing.push_back(a.id);
  return missing;
}

}  // namespace pelinar::core
