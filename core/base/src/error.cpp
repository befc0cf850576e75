/*
 * Puts errors into words in two forms: a message with a Slovak prefix for the failing area, and a
 * structured debug form with quoted strings. A CoreError holds one payload in a variant, and both
 * forms ask for the database, keyring and TLS payloads first, then take what remains as Text.
 */
#include "pelinar/core/error.hpp"

#include <fmt/format.h>

namespace pelinar::core {

std::string KeyringError::message() const {
  switch (kind) {
    case Kind::NoEntry: return "No matching entry found in secure storage";
    case Kind::NoStorageAccess: return "Couldn't access platform secure storage: " + detail;
    case Kind::PlatformFailure: return "Platform secure storage failure: " + detail;
    case Kind::BadEncoding: return "Data is not UTF-8 encoded";
    case Kind::Ambiguous: return fmt::format("Entry is matched by {} credentials: {}", count, detail);
    case Kind::InvalidAttribute: return fmt::format("Attribute {} is invalid: {}", detail, reason);
  }
  // Reached only by a value that no case covers.
  return {};
}

CoreError::Kind CoreError::kind() const {
  return std::visit(
      [](const auto& p) -> Kind {
        using P = std::decay_t<decltype(p)>;
        // These payload types fix the kind by themselves; any other must carry a `kind` member of
        // type CoreError::Kind or this does not compile.
        if constexpr (std::is_same_v<P, DbError>) return Kind::Db;
        else if constexpr (std::is_same_v<P, KeyringError>) return Kind::Keyring;
        else if constexpr (std::is_same_v<P, TlsError>) return Kind::Tls;
        else return p.kind;
      },
      payload_);
}

// Empty for every payload but Text. The view points into this error, so it must not outlive it.
std::string_view CoreError::text() const {
  if (auto* t = std::get_if<Text>(&payload_)) return t->text;
  return {};
}

static std::string tls_message(const TlsError& e) {
  return e.message.empty() ? fmt::format("error code {}", e.code) : e.message;
}

std::string CoreError::display() const {
  if (auto* d = db()) return "databáza: " + d->message;
  if (auto* k = keyring()) return "trezor hesiel: " + k->message();
  if (auto* t = tls()) return "TLS: " + tls_message(*t);
  // std::get throws when the payload is not a Text, so a new payload type needs its own branch
  // above.
  const auto& t = std::get<Text>(payload_);
  switch (t.kind) {
    case Kind::Imap: return "IMAP: " + t.text;
    case Kind::Smtp: return "SMTP: " + t.text;
    case Kind::Parse: return "správa: " + t.text;
    default: return t.text;
  }
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

static std::string_view keyring_kind_name(KeyringError::Kind k) {
  switch (k) {
    case KeyringError::Kind::NoEntry: return "NoEntry";
    case KeyringError::Kind::NoStorageAccess: return "NoStorageAccess";
    case KeyringError::Kind::PlatformFailure: return "PlatformFailure";
    case KeyringError::Kind::BadEncoding: return "BadEncoding";
    case KeyringError::Kind::Ambiguous: return "Ambiguous";
    case KeyringError::Kind::InvalidAttribute: return "Invalid";
  }
  return "";
}

std::string CoreError::debug() const {
  if (auto* d = db())
    return fmt::format("Db(DbError {{ code: {}, extended_code: {}, message: {} }})", d->code, d->extended_code,
                       debug_quote(d->message));
  if (auto* k = keyring()) {
    std::string_view name = keyring_kind_name(k->kind);
    // Kinds without details print the bare name, Ambiguous and InvalidAttribute print two values,
    // and the default prints the name with `detail`.
    switch (k->kind) {
      case KeyringError::Kind::NoEntry:
      case KeyringError::Kind::BadEncoding: return fmt::format("Keyring({})", name);
      case KeyringError::Kind::Ambiguous: return fmt::format("Keyring(Ambiguous({}, {}))", k->count, debug_quote(k->detail));
      case KeyringError::Kind::InvalidAttribute:
        return fmt::format("Keyring(Invalid({}, {}))", debug_quote(k->detail), debug_quote(k->reason));
      default: return fmt::format("Keyring({}({}))", name, debug_quote(k->detail));
    }
  }
  // Only the code appears here; the TLS message is left to display().
  if (auto* t = tls()) return fmt::format("Tls({})", t->code);
  // Indexed by the numeric value of Kind, so the order must follow that enum; a kind added or
  // moved there needs the same change here.
  static constexpr std::string_view names[] = {"Db", "Keyring", "Tls", "Imap", "Smtp", "Parse", "Other"};
  const auto& t = std::get<Text>(payload_);
  return fmt::format("{}({})", names[static_cast<int>(t.kind)], debug_quote(t.text));
}

}  // namespace pelinar::core
