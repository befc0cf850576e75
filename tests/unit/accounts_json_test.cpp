// The JSON forms of accounts: reading the account form (defaults, required keys, the reader's
// error texts, array form) and writing an account with its keys in order.
#include <gtest/gtest.h>

#include "pelinar/core/accounts.hpp"

using namespace pelinar::core;

namespace {

constexpr const char* kFull =
    R"({"name":"Jana","email":"jana@firma.sk","imap_host":"imap.firma.sk","imap_port":993,"imap_security":"starttls",)"
    R"("smtp_host":"smtp.firma.sk","smtp_port":587,"smtp_security":"tls","username":"jana","password":"p",)"
    R"("color":"#00FF00","auth":"google","unknown":[1,{"x":2}]})";

TEST(AccountInputJson, FullObject) {
  auto in = json::from_value<AccountInput>(*json::parse(kFull));
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->name, "Jana");
  EXPECT_EQ(in->imap_port, 993);
  EXPECT_EQ(in->imap_security, Security::Starttls);
  EXPECT_EQ(in->smtp_port, 587);
  EXPECT_EQ(in->smtp_security, Security::Tls);
  EXPECT_EQ(in->password, "p");
  EXPECT_EQ(in->color, "#00FF00");
  EXPECT_EQ(in->auth, "google");
}

// The dialog's argument carries the password: it is read from the parsed argument only and has no
// writer that could put the password into an answer, a log or a document.
static_assert(!json::Writable<AccountInput>);
static_assert(!json::TextReadable<AccountInput>);
static_assert(json::Writable<Account> && json::TextReadable<Account>);

TEST(AccountInputJson, DefaultsDifferPerSecurity) {
  auto in = json::from_value<AccountInput>(*json::parse(
      R"({"name":"","email":"","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":2,"username":"u","password":""})"));
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->imap_security, Security::Tls);
  EXPECT_EQ(in->smtp_security, Security::Starttls);
  EXPECT_EQ(in->color, "#C4362C");
  EXPECT_EQ(in->auth, "heslo");
  EXPECT_EQ(in->password, "");
}

TEST(AccountInputJson, ArrayForm) {
  auto in = json::from_value<AccountInput>(*json::parse(R"(["n","e","h",143,"starttls","s",25,"starttls","u","p"])"));
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->imap_port, 143);
  EXPECT_EQ(in->color, "#C4362C");
  EXPECT_EQ(in->auth, "heslo");
}

struct BadInput {
  const char* json;
  const char* error;
};

class AccountInputErrors : public ::testing::TestWithParam<BadInput> {};

TEST_P(AccountInputErrors, Text) {
  auto in = json::from_value<AccountInput>(*json::parse(GetParam().json));
  ASSERT_FALSE(in) << GetParam().json;
  EXPECT_EQ(in.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccountInputErrors,
    ::testing::Values(
        BadInput{R"({})", "missing field `name`"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":2,"username":"u"})",
                 "missing field `password`"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":70000,"smtp_host":"s","smtp_port":2,"username":"u","password":""})",
                 "invalid value: integer `70000`, expected u16"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":-1,"smtp_host":"s","smtp_port":2,"username":"u","password":""})",
                 "invalid value: integer `-1`, expected u16"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":"993","smtp_host":"s","smtp_port":2,"username":"u","password":""})",
                 "invalid type: string \"993\", expected u16"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":1,"imap_security":"ssl","smtp_host":"s","smtp_port":2,"username":"u","password":""})",
                 "unknown variant `ssl`, expected `tls` or `starttls`"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":1,"imap_security":1,"smtp_host":"s","smtp_port":2,"username":"u","password":""})",
                 "invalid type: integer `1`, expected string or map"},
        BadInput{R"({"name":null,"email":"e"})", "invalid type: null, expected a string"},
        // keys are read in byte order: "email" fails before "name"
        BadInput{R"({"name":1,"email":2})", "invalid type: integer `2`, expected a string"},
        BadInput{R"(["n","e","h"])", "invalid length 3, expected struct AccountInput with 12 elements"},
        BadInput{R"(["n","e","h",1,"tls","s",2,"tls","u","p","c","a","extra"])",
                 "invalid length 13, expected fewer elements in array"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":1,"imap_security":{"tls":1},"smtp_host":"s","smtp_port":2,"username":"u","password":""})",
                 "invalid type: integer `1`, expected unit"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":1,"imap_security":{"tls":null,"starttls":null},"smtp_host":"s","smtp_port":2,"username":"u","password":""})",
                 "invalid value: map, expected map with a single key"},
        BadInput{R"({"name":"n","email":"e","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":2,"username":"u","password":7})",
                 "invalid type: integer `7`, expected a string"},
        BadInput{R"("jana")", "invalid type: string \"jana\", expected struct AccountInput"}));

TEST(AccountJson, KeysInOrder) {
  Account a{"id-1", "Jana", "jana@firma.sk", "imap.firma.sk", 993, Security::Tls, "smtp.firma.sk", 587,
            Security::Starttls, "jana", "#C4362C", "2026-12-17 10:00:00", "heslo"};
  EXPECT_EQ(json::to_text(a),
            R"({"id":"id-1","name":"Jana","email":"jana@firma.sk","imap_host":"imap.firma.sk","imap_port":993,)"
            R"("imap_security":"tls","smtp_host":"smtp.firma.sk","smtp_port":587,"smtp_security":"starttls",)"
            R"("username":"jana","color":"#C4362C","created_at":"2026-12-17 10:00:00","auth":"heslo"})");
  auto back = json::from_value<Account>(*json::parse(json::to_text(a)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, a);
}

TEST(AccountJson, MissingAuthReadsAsPassword) {
  auto a = json::from_value<Account>(*json::parse(
      R"({"id":"i","name":"n","email":"e","imap_host":"h","imap_port":1,"imap_security":"tls","smtp_host":"s",)"
      R"("smtp_port":2,"smtp_security":"starttls","username":"u","color":"c","created_at":"t"})"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->auth, "heslo");
  EXPECT_FALSE(json::from_value<Account>(*json::parse(R"({"id":"i"})")));
}

}  // namespace
