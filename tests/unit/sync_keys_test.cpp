// Keys, credential and blob of the profile sync, against vectors computed independently (Python's
// hashlib and the cryptography package) and against OpenSSL's own PBKDF2.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "pelinar/core/base64.hpp"
#include "pelinar/core/sync_keys.hpp"
#include "pelinar/core/sync_payload.hpp"

using namespace pelinar::core;

namespace {

// Two lower-case digits a byte, high half first (0xf5 gives "f5"), to match the constants below.
std::string hex(const std::array<std::uint8_t, 32>& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Inverse of hex(): byte i comes from characters 2i and 2i+1, so hex_text must hold at least 64
// hex digits.
std::array<std::uint8_t, 32> key_of(std::string_view hex_text) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < 32; ++i) k[i] = std::uint8_t(std::stoi(std::string(hex_text.substr(2 * i, 2)), nullptr, 16));
  return k;
}

constexpr std::string_view kUserKey = "f55a245e3b07aba4332604ad88ad24d4a063e77b91df1c012c13a3f08ab80891";
// 56 bytes once decoded: 12 of nonce, 28 of ciphertext and 16 of tag.
constexpr std::string_view kVectorBlob =
    "AAECAwQFBgcICQoLGO/6BUtAoNcBF+6udpaU2JonGmoH9Z5USe9sKPtmgB242S6iBD7OxC42rVU=";

TEST(SyncKeys, Vectors) {
  struct Case {
    const char* email;
    const char* pass;
    const char* key;  // empty: not checked
    const char* token;
  };
  // The first three rows share one key and one token, so the address is trimmed, Unicode spaces
  // and newline included, and lower-cased before it enters the derivation.
  const Case cases[] = {
      {"user@example.com", "heslo1234", kUserKey.data(), "LsLUyMlbjcDoKEv_gQs1WH9zj_rWxKxnAIMc20JA-64"},
      {"  User@Example.COM ", "heslo1234", kUserKey.data(), "LsLUyMlbjcDoKEv_gQs1WH9zj_rWxKxnAIMc20JA-64"},
      {"\u00a0user@example.com\u2003\n", "heslo1234", kUserKey.data(), "LsLUyMlbjcDoKEv_gQs1WH9zj_rWxKxnAIMc20JA-64"},
      {"jan.novak@firma.sk", "Žltý kôň 2024", "c33ada966c5bf65384d9d04cb10846bbd876080191a1bcc99869179d5da7928c",
       "3qfI5zIlSznSnvrUlosAJMJBkh9w0qquUSANVZ-JpYU"},
  };
  for (const auto& c : cases) {
    SyncKeys k = derive_sync_keys(c.email, c.pass);
    EXPECT_EQ(hex(k.key), std::string(c.key).substr(0, 64)) << c.email;
    EXPECT_EQ(k.token.view(), c.token) << c.email;
  }
  // The pass phrase is taken as typed.
  SyncKeys trailing = derive_sync_keys("user@example.com", "heslo1234 ");
  EXPECT_NE(hex(trailing.key), kUserKey);
  EXPECT_NE(trailing.token.view(), "LsLUyMlbjcDoKEv_gQs1WH9zj_rWxKxnAIMc20JA-64");
}

TEST(SyncKeys, CredentialIsAlways43UrlSafeCharacters) {
  // 32 bytes need 43 base64 characters without padding (256 bits at 6 a character, rounded up).
  // The empty pass phrase derives keys as well and is not refused.
  for (const char* pass : {"a", "12345678", "heslo s medzerou", "\xF0\x9F\x94\x91\xF0\x9F\x94\x91", ""}) {
    SyncKeys k = derive_sync_keys("x@y.sk", pass);
    EXPECT_EQ(k.token.size(), 43u) << pass;
    EXPECT_EQ(k.token.view().find_first_of("=+/"), std::string_view::npos) << k.token.view();
  }
}

TEST(SyncKeys, BlocksMatchOpenSslPbkdf2) {
  // Short and long pass phrases (a key longer than SHA-256's block is hashed first).
  const std::string passes[] = {"", "p", std::string(64, 'k'), std::string(65, 'k'), "Žltý kôň"};
  for (const auto& pass : passes) {
    for (unsigned iterations : {1u, 2u, 1000u}) {
      unsigned char expected[64];
      // OpenSSL yields 64 bytes at once, which is two SHA-256 blocks; pbkdf2_sha256_block yields
      // one, numbered from 1. Block 1 is held against bytes 0 to 31, block 2 against 32 to 63. The
      // salt length 4 counts bytes: "ľ" takes two in UTF-8.
      ASSERT_EQ(PKCS5_PBKDF2_HMAC(pass.data(), int(pass.size()), reinterpret_cast<const unsigned char*>("soľ"), 4,
                                  int(iterations), EVP_sha256(), 64, expected),
                1);
      std::uint8_t block[32];
      pbkdf2_sha256_block(pass, "soľ", iterations, 1, block);
      EXPECT_EQ(0, std::memcmp(block, expected, 32)) << pass.size() << " " << iterations;
      pbkdf2_sha256_block(pass, "soľ", iterations, 2, block);
      EXPECT_EQ(0, std::memcmp(block, expected + 32, 32)) << pass.size() << " " << iterations;
    }
  }
}

TEST(SyncBlob, VectorDecrypts) {
  // Encryption takes a new nonce per call, so a fixed vector can check only the decrypting side.
  auto plain = decrypt_sync_blob(key_of(kUserKey), kVectorBlob);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->view(), R"({"profile":{},"accounts":[]})");
}

TEST(SyncBlob, FreshNonceEveryTimeAndBothDecrypt) {
  auto key = key_of(kUserKey);
  auto a = encrypt_sync_blob(key, "obsah");
  auto b = encrypt_sync_blob(key, "obsah");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Sixteen base64 characters carry exactly 12 bytes, so this compares the nonces alone.
  EXPECT_EQ(a->substr(0, 16) == b->substr(0, 16), false) << "the nonces differ";
  EXPECT_EQ(decrypt_sync_blob(key, *a)->view(), "obsah");
  EXPECT_EQ(decrypt_sync_blob(key, *b)->view(), "obsah");
  EXPECT_EQ(decode_base64_strict(*a)->size(), 12u + 5u + 16u) << "nonce ‖ ciphertext ‖ tag, nothing else";
}

// One text for a wrong key and for damaged data, because a failed tag check cannot tell them
// apart.
constexpr const char* kWrong = "nesprávne hlavné heslo alebo poškodený profil";

TEST(SyncBlob, DecryptTable) {
  auto key = key_of(kUserKey);
  std::string vector(kVectorBlob);
  std::string empty = *encrypt_sync_blob(key, "");  // 28 bytes
  std::string wrong_key = *encrypt_sync_blob(derive_sync_keys("user@example.com", "iné heslo").key,
                                             R"({"profile":{},"accounts":[]})");
  std::string flipped = *decode_base64_strict(vector);
  // Byte 20 lies behind the 12 nonce bytes, in the ciphertext; one changed bit there must make the
  // tag check fail.
  flipped[20] ^= 1;
  struct Case {
    std::string blob;
    const char* outcome;  // "=…" the plaintext, otherwise the error text
  };
  // Blanks and line ends around the blob are ignored, a blank inside is reported with its offset.
  // Before a single "=" the last symbol has two unused bits that must be zero: U is 010100 and
  // passes, V is 010101 and is refused. Decoded lengths of 0 and 12 bytes count as damaged; 20 and
  // 27 get the wrong-password text.
  const Case cases[] = {
      {vector + "\n", R"(={"profile":{},"accounts":[]})"},
      {" \r\n" + vector + "\r\n", R"(={"profile":{},"accounts":[]})"},
      {vector.substr(0, vector.size() - 1), "blob: Invalid padding"},
      {"AAECAwQFBgcICQoLGO/6BUtAoNcBF+6udpaU2JonGmoH9Z5USe9sKPtmgB242S6iBD7OxC42rVV=",
       "blob: Invalid last symbol 86, offset 74."},
      {"AAEC AwQF", "blob: Invalid symbol 32, offset 4."},
      {"AAECAwQFBgcICQoL", "blob je poškodený"},                          // 12 bytes
      {base64_encode(std::string(20, 'x')), kWrong},      // 20 bytes
      {base64_encode(std::string(27, 'x')), kWrong},      // one short of a tag
      {empty, "="},                                                       // 28 bytes: empty plaintext
      {wrong_key, kWrong},
      {base64_encode(flipped), kWrong},
      {"", "blob je poškodený"},
  };
  for (const auto& c : cases) {
    auto r = decrypt_sync_blob(key, c.blob);
    // The "=" prefix keeps an empty plaintext apart from an error text.
    std::string got = r ? "=" + std::string(r->view()) : r.error().display();
    EXPECT_EQ(got, c.outcome) << c.blob;
    if (!r) {
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Other);
    }
  }
}

TEST(SyncBlob, PlaintextRoundTrip) {
  Profile p = default_profile();
  p.updated_at = "2026-01-02T03:04:05.678+00:00";
  Account a;
  a.id = "id-1";
  a.name = "Ján";
  a.email = "jan@firma.sk";
  a.imap_host = "imap.firma.sk";
  a.imap_port = 993;
  a.imap_security = Security::Tls;
  a.smtp_host = "smtp.firma.sk";
  // The highest port that fits 16 bits must survive the round trip.
  a.smtp_port = 65535;
  a.smtp_security = Security::Starttls;
  a.username = "jan";
  a.color = "#123456";
  a.created_at = "2026-01-01 00:00:00";
  a.auth = "heslo";
  std::string text = export_sync_blob(p, {a});
  EXPECT_EQ(text.substr(0, 11), R"({"profile":)");
  EXPECT_EQ(text, blob_to_json(Blob{p, {a}}));
  // The auth value is exported as it is, so this text holds the password in clear until
  // encrypt_sync_blob wraps it.
  EXPECT_NE(text.find(R"("accounts":[{"id":"id-1","name":"Ján","email":"jan@firma.sk","imap_host":"imap.firma.sk",)"
                      R"("imap_port":993,"imap_security":"tls","smtp_host":"smtp.firma.sk","smtp_port":65535,)"
                      R"("smtp_security":"starttls","username":"jan","color":"#123456",)"
                      R"("created_at":"2026-01-01 00:00:00","auth":"heslo"}]})"),
            std::string::npos)
      << text;
  auto key = derive_sync_keys("jan@firma.sk", "heslo1234").key;
  // The decrypted text is a temporary that lives until blob_from_json has returned.
  auto back = blob_from_json(decrypt_sync_blob(key, *encrypt_sync_blob(key, text))->view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->profile, p);
  ASSERT_EQ(back->accounts.size(), 1u);
  EXPECT_EQ(back->accounts[0], a);
  // Without accounts the field is still written, as an empty array.
  EXPECT_TRUE(export_sync_blob(p, {}).ends_with(R"(,"accounts":[]})"));
}

}  // namespace
