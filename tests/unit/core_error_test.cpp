/*
 * Checks the texts that CoreError gives for each kind of failure: display(), with a prefix for the
 * area that failed, and debug(), with the variant's name and its quoted contents. A table feeds
 * one parameterized test that compares both forms of the same error, so a change to either shows
 * up beside the other. The plain tests after it hold the numbers of the kinds, the way a JSON
 * parse failure becomes a CoreError, and that the display form adds no line break.
 */
#include <gtest/gtest.h>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"

using pelinar::core::CoreError;
using pelinar::core::DbError;
using pelinar::core::KeyringError;

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct DisplayCase {
  const char* name;
  CoreError error;
  const char* display;
  const char* debug;
};

class CoreErrorDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(CoreErrorDisplay, DisplayAndDebugForms) {
  const auto& c = GetParam();
  EXPECT_EQ(c.error.display(), c.display);
  EXPECT_EQ(c.error.debug(), c.debug);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreErrorDisplay,
    ::testing::Values(
        DisplayCase{"db_message", DbError{1, 1, "no such table: x"}, "databáza: no such table: x",
                    "Db(DbError { code: 1, extended_code: 1, message: \"no such table: x\" })"},
        DisplayCase{"db_no_rows", DbError::no_rows(), "databáza: Query returned no rows",
                    "Db(DbError { code: 0, extended_code: 0, message: \"Query returned no rows\" })"},
        DisplayCase{"keyring_missing", KeyringError{KeyringError::Kind::NoEntry},
                    "trezor hesiel: No matching entry found in secure storage", "Keyring(NoEntry)"},
        DisplayCase{"keyring_access", KeyringError{KeyringError::Kind::NoStorageAccess, "no bus"},
                    "trezor hesiel: Couldn't access platform secure storage: no bus", "Keyring(NoStorageAccess(\"no bus\"))"},
        DisplayCase{"keyring_failure", KeyringError{KeyringError::Kind::PlatformFailure, "boom"},
                    "trezor hesiel: Platform secure storage failure: boom", "Keyring(PlatformFailure(\"boom\"))"},
        DisplayCase{"keyring_encoding", KeyringError{KeyringError::Kind::BadEncoding},
                    "trezor hesiel: Data is not UTF-8 encoded", "Keyring(BadEncoding)"},
        DisplayCase{"keyring_ambiguous", KeyringError{KeyringError::Kind::Ambiguous, "vault", 2},
                    "trezor hesiel: Entry is matched by 2 credentials: vault", "Keyring(Ambiguous(2, \"vault\"))"},
        DisplayCase{"keyring_invalid", KeyringError{KeyringError::Kind::InvalidAttribute, "user", 0, "cannot be empty"},
                    "trezor hesiel: Attribute user is invalid: cannot be empty", "Keyring(Invalid(\"user\", \"cannot be empty\"))"},
        DisplayCase{"tls_with_message", CoreError::tls(-50, "The TLS connection was non-properly terminated."),
                    "TLS: The TLS connection was non-properly terminated.", "Tls(-50)"},
        DisplayCase{"tls_negative_no_message", CoreError::tls(-9806), "TLS: error code -9806", "Tls(-9806)"},
        DisplayCase{"tls_positive_no_message", CoreError::tls(7), "TLS: error code 7", "Tls(7)"},
        DisplayCase{"imap", CoreError::imap("TLS: handshake failed"), "IMAP: TLS: handshake failed",
                    "Imap(\"TLS: handshake failed\")"},
        DisplayCase{"smtp", CoreError::smtp("5.7.8 auth"), "SMTP: 5.7.8 auth", "Smtp(\"5.7.8 auth\")"},
        DisplayCase{"parse", CoreError::parse("bad"), "správa: bad", "Parse(\"bad\")"},
        DisplayCase{"other", CoreError::other("účet neexistuje"), "účet neexistuje", "Other(\"účet neexistuje\")"},
        DisplayCase{"other_empty", CoreError::other(""), "", "Other(\"\")"},
        DisplayCase{"debug_escapes", CoreError::other("a\"b\\c\nd\x01"), "a\"b\\c\nd\x01",
                    "Other(\"a\\\"b\\\\c\\nd\\u{1}\")"}),
    [](const auto& info) { return std::string(info.param.name); });

// The numbers follow the order of the variant's alternatives, so inserting or moving one shifts
// those after it and fails here. Empty contents are enough, since the kind depends on the
// alternative alone.
TEST(CoreError, KindsFollowVariantOrder) {
  EXPECT_EQ(static_cast<int>(CoreError(DbError{}).kind()), 0);
  EXPECT_EQ(static_cast<int>(CoreError(KeyringError{}).kind()), 1);
  EXPECT_EQ(static_cast<int>(CoreError::tls(0).kind()), 2);
  EXPECT_EQ(static_cast<int>(CoreError::imap("").kind()), 3);
  EXPECT_EQ(static_cast<int>(CoreError::smtp("").kind()), 4);
  EXPECT_EQ(static_cast<int>(CoreError::parse("").kind()), 5);
  EXPECT_EQ(static_cast<int>(CoreError::other("").kind()), 6);
}

// On the second line two blanks and "tru" fill columns 1 to 5, so the "}" found where "e" was due
// stands at column 6. The position survives the conversion only as text, behind the "JSON: "
// prefix.
TEST(CoreError, JsonFailureNamesPosition) {
  auto r = pelinar::core::json::parse("{\"a\":\n  tru}");
  ASSERT_FALSE(r);
  auto e = pelinar::core::json::to_core_error(r.error());
  EXPECT_EQ(e.kind(), CoreError::Kind::Other);
  EXPECT_EQ(e.display(), "JSON: expected ident at line 2 column 6");
}

// None of the inner messages holds a line break, so one found here could only come from what
// display() puts around them.
TEST(CoreError, DisplayIsOneLineWhenInnerIs) {
  for (const CoreError& e : {CoreError(DbError{1, 1, "x"}), CoreError::tls(-1), CoreError::imap("y")})
    EXPECT_EQ(e.display().find('\n'), std::string::npos);
}
