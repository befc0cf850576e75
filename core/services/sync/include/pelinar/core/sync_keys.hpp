// The keys of the profile sync and the encrypted blob that carries the profile.
//
// Both come from the profile's e-mail address and the pass phrase: PBKDF2-HMAC-SHA256 with
// 600,000 iterations gives 64 bytes; the first 32 are the AES-256-GCM key of the blob, the second
// 32 (URL-safe base64, no padding) are the bearer credential that proves the pass phrase to the
// sync server. Only the credential ever leaves the device. The two 32-byte blocks of the
// derivation are independent, so they are computed on two threads.
//
// The blob is one line of standard base64 of nonce (12 random bytes) ‖ ciphertext ‖ tag (16
// bytes), without version, header or associated data. Other devices read and write the same
// format, so it must not change.
//
// Secrets (the pass phrase, the key, the credential and every intermediate HMAC state) are
// wiped when they are dropped and never appear in an error text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/secret_text.hpp"

namespace pelinar::core {

inline constexpr unsigned kSyncKeyIterations = 600'000;

struct SyncKeys {
  std::array<std::uint8_t, 32> key{};
  SecretText token;  // 43 characters of URL-safe base64

  SyncKeys() = default;
  SyncKeys(const SyncKeys&) = default;
  SyncKeys& operator=(const SyncKeys&) = default;
  ~SyncKeys() { wipe_bytes(key.data(), key.size()); }
};

// Salt: the e-mail address trimmed of Unicode white space and fully lower-cased; password: the
// pass phrase's bytes exactly as entered.
SyncKeys derive_sync_keys(std::string_view email, std::string_view pass_phrase);

// The blob text of `plaintext` under `key`, with a fresh nonce; "šifrovanie zlyhalo" when the
// cipher or the random source refuses. The plaintext is taken over and let go once sealed, before
// the base64 text is made: a large document is not held three times over.
Result<std::string> encrypt_sync_blob(const std::array<std::uint8_t, 32>& key, std::string plaintext);
// The plaintext of a blob as the server returned it (blanks around it allowed). Failures: "blob:
// {}" (not canonical standard base64), "blob je poškodený" (fewer than 13 bytes), "nesprávne hlavné
// heslo alebo poškodený profil" (shorter than a tag, or the tag does not verify).
Result<SecretText> decrypt_sync_blob(const std::array<std::uint8_t, 32>& key, std::string_view blob);

// The plaintext of the blob: {"profile":…,"accounts":[…]}, compact, in the stored forms.
std::string export_sync_blob(const Profile& profile, const std::vector<Account>& accounts);

// ---- public for tests and the benchmark
// One 32-byte block T_index of PBKDF2-HMAC-SHA256 (index from 1).
void pbkdf2_sha256_block(std::string_view password, std::string_view salt, unsigned iterations, std::uint32_t index,
                         std::uint8_t out[32]);
// URL-safe base64 without padding.
SecretText base64url_unpadded(std::string_view bytes);

}  // namespace pelinar::core
