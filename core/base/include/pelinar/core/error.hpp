// CoreError: the one error type of the core library.
//
// Every fallible core operation returns Result<T> (std::expected<T, CoreError>); nothing is
// thrown across subsystems. A command answers the display form; the debug form is used only
// in the message with which start-up stops.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace pelinar::core {

// The database layer's error, kept whole.
struct DbError {
  int code = 0;           // primary SQLite result code, 0 for the layer's own row checks
  int extended_code = 0;  // extended SQLite result code
  std::string message;    // SQLite's message, or the layer's own ("Query returned no rows", …)

  static DbError no_rows() { return {0, 0, "Query returned no rows"}; }
  bool operator==(const DbError&) const = default;
};

// The keychain layer's error, kept whole. The texts are the layer's fixed messages.
struct KeyringError {
  enum class Kind { NoEntry, NoStorageAccess, PlatformFailure, BadEncoding, Ambiguous, InvalidAttribute };
  Kind kind = Kind::NoEntry;
  std::string detail;    // the system's message (NoStorageAccess, PlatformFailure, Ambiguous);
                         // the attribute's name (InvalidAttribute)
  std::size_t count = 0; // how many items matched (Ambiguous)
  std::string reason;    // why the attribute is invalid (InvalidAttribute)

  std::string message() const;
  bool operator==(const KeyringError&) const = default;
};

// A status of the system TLS (GnuTLS error codes on Linux) and the system's message for it.
struct TlsError {
  std::int32_t code = 0;
  std::string message;  // empty when the system has none: displayed as "error code {code}"
  bool operator==(const TlsError&) const = default;
};

class CoreError {
 public:
  // The variant's number is its position here.
  enum class Kind { Db, Keyring, Tls, Imap, Smtp, Parse, Other };

  CoreError(DbError e) : payload_(std::move(e)) {}
  CoreError(KeyringError e) : payload_(std::move(e)) {}
  CoreError(TlsError e) : payload_(std::move(e)) {}

  static CoreError tls(std::int32_t code, std::string message = {}) { return TlsError{code, std::move(message)}; }
  static CoreError imap(std::string text) { return CoreError(Kind::Imap, std::move(text)); }
  static CoreError smtp(std::string text) { return CoreError(Kind::Smtp, std::move(text)); }
  static CoreError parse(std::string text) { return CoreError(Kind::Parse, std::move(text)); }
  static CoreError other(std::string text) { return CoreError(Kind::Other, std::move(text)); }

  Kind kind() const;
  // "databáza: {}", "trezor hesiel: {}", "TLS: {}", "IMAP: {}", "SMTP: {}", "správa: {}" or the bare text.
  std::string display() const;
  // "Db(…)", "Keyring(…)", "Tls(…)", "Imap(\"…\")", … : the variant's name and the payload's debug form.
  std::string debug() const;

  const DbError* db() const { return std::get_if<DbError>(&payload_); }
  const KeyringError* keyring() const { return std::get_if<KeyringError>(&payload_); }
  const TlsError* tls() const { return std::get_if<TlsError>(&payload_); }
  // The text of Imap, Smtp, Parse and Other; empty for the others.
  std::string_view text() const;

  bool operator==(const CoreError&) const = default;

 private:
  struct Text {
    Kind kind;
    std::string text;
    bool operator==(const Text&) const = default;
  };
  CoreError(Kind kind, std::string text) : payload_(Text{kind, std::move(text)}) {}

  std::variant<DbError, KeyringError, TlsError, Text> payload_;
};

template <class T>
using Result = std::expected<T, CoreError>;

inline std::string core_error_display(const CoreError& e) { return e.display(); }
inline std::string core_error_debug(const CoreError& e) { return e.debug(); }

// Rust-style debug quoting of a text: "…" with \" \\ \n \r \t \0 and \u{…} for other controls.
std::string debug_quote(std::string_view text);

}  // namespace pelinar::core
