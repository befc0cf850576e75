/*
 * Turns account records into JSON and reads them back with exact error texts. Each record type has
 * a static table of Field entries, and read_record walks a JSON object or array along that table,
 * letting each entry check and store its own value. The caller hands in a record that already
 * holds the defaults, so a field missing from the input simply keeps its value. The order of a
 * table matters, because the array form is read by position.
 */
#include "pelinar/core/accounts.hpp"

#include <array>
#include <functional>
#include <optional>

#include <fmt/format.h>

namespace pelinar::core {

std::string_view security_text(Security s) { return s == Security::Starttls ? "starttls" : "tls"; }

// Lenient, unlike read_security: text other than "starttls", the empty text included, gives Tls
// and no error.
Security security_from_column(std::string_view text) { return text == "starttls" ? Security::Starttls : Security::Tls; }

json::Ordered account_to_json(const Account& a) {
  // Ordered keeps the order of insertion, so the order of these assignments is the order of the
  // keys in the output.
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
  // The names are matched exactly, so "TLS" is refused as an unknown variant.
  auto variant = [](const std::string& name) -> std::expected<Security, ReadError> {
    if (name == "tls") return Security::Tls;
    if (name == "starttls") return Security::Starttls;
    return std::unexpected(fmt::format("unknown variant `{}`, expected `tls` or `starttls`", name));
  };
  if (v.is_string()) return variant(v.get<std::string>());
  if (v.is_object()) {  // the externally tagged form {"tls": null}
    // Checked before begin() is read, because an empty object has no first entry.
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
  // Stores the value in the record and answers nullopt, or answers the error text and leaves the
  // member alone.
  std::function<std::optional<ReadError>(T&, const Value&)> read;
  // Says only that the key may be missing; the default value itself is whatever the record held at
  // the start.
  bool has_default = false;
};

template <class T, class M>
Field<T> text(std::string_view key, M T::*member, bool has_default = false) {
  // M is deduced, so a member need not be std::string as long as a string can be assigned to it.
  return {key,
          [member](T& r, const Value& v) -> std::optional<ReadError> {
            auto s = json::value_as<std::string>(v);
            if (!s) return s.error();
            r.*member = std::move(*s);
            return std::nullopt;
          },
          has_default};
}

template <class T>
Field<T> port(std::string_view key, std::uint16_t T::*member) {
  // has_default is left false, so a port is a required field.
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
        // The first bad value ends the read; the record is a local copy, so the caller never gets
        // it half filled.
        if (auto e = fields[i].read(record, it.value())) return std::unexpected(*e);
        seen[i] = true;
      }
    }
    // Runs after the values are read, so a bad value is reported ahead of a missing field. Of
    // several missing fields, the first in table order is named.
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && !fields[i].has_default) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
    return record;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      // For AccountInput, an array of 10 elements fills name to password and leaves color and auth
      // at their defaults. With 9 elements, i = 9 is password, which has no default, and the error
      // reads "invalid length 9, expected struct AccountInput with 12 elements".
      if (i >= v.size()) {
        if (fields[i].has_default) continue;
        return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", i, name, N));
      }
      if (auto e = fields[i].read(record, v[i])) return std::unexpected(*e);
    }
    // Surplus elements are refused last, so an error in one of the first N elements takes
    // precedence.
    if (v.size() > N) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return record;
  }
  return std::unexpected(json::invalid_type(v, fmt::format("struct {}", name)));
}

}  // namespace

std::expected<AccountInput, std::string> account_input_from_json(const json::Value& v) {
  using I = AccountInput;
  // The array size must equal the number of entries. A missing entry would leave a Field with an
  // empty read function, and calling it in the array form throws std::bad_function_call.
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
      text("password", &I::password),
      text("color", &I::color, true),
      text("auth", &I::auth, true),
  };
  return read_record(v, AccountInput{}, fields, "AccountInput");
}

std::expected<Account, std::string> account_from_json(const json::Value& v) {
  using A = Account;
  // Unlike in AccountInput, both security fields and color are required here; auth alone may be
  // missing.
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
  // Set before reading, because this is the value an account keeps when its JSON has no auth.
  initial.auth = std::string(kAuthPassword);
  return read_record(v, std::move(initial), fields, "Account");
}

}  // namespace pelinar::core
