// SHA-256's compression is used directly (the low-level SHA256_* calls) so that one HMAC
// iteration costs two compressions and no allocation: the derivation then runs at least as fast
// as OpenSSL's own PBKDF2, block by block.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pelinar/core/sync_keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "pelinar/core/base64.hpp"
#include "pelinar/core/sync_config.hpp"
#include "pelinar/core/sync_payload.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Turns an email address and a pass phrase into 64 bytes of PBKDF2-HMAC-SHA256, half of them an
// AES-256-GCM key and half a token in base64url. The key then seals a text with encrypt_sync_blob
// and opens it again with decrypt_sync_blob. Both work on the same layout, base64 over nonce,
// ciphertext and tag in that order, so a change to one must be made in the other. export_sync_blob
// writes a profile and its accounts as one JSON text and uses no key.
constexpr std::size_t kNonce = 12, kTag = 16;
constexpr std::string_view kEncryptFailed = "šifrovanie zlyhalo";
// GCM cannot tell a wrong key from altered bytes, so both cases share this message.
constexpr std::string_view kWrongPassPhrase = "nesprávne hlavné heslo alebo poškodený profil";

// HMAC-SHA256 with the key's inner and outer pads already hashed.
class Hmac {
 public:
  // A key of up to 64 bytes is used as it is and the zeroed rest of the block pads it; a longer
  // one is replaced by its 32-byte hash.
  explicit Hmac(std::string_view key) {
    std::uint8_t block[SHA256_CBLOCK] = {};
    if (key.size() > SHA256_CBLOCK) {
      SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block);
    } else {
      std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t pad[SHA256_CBLOCK];
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
    SHA256_Init(&inner_);
    SHA256_Update(&inner_, pad, sizeof pad);
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&outer_);
    SHA256_Update(&outer_, pad, sizeof pad);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
  }
  // The pad states are enough to compute MACs without the password, so they are wiped like the
  // password itself.
  ~Hmac() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
    OPENSSL_cleanse(&work_, sizeof work_);
  }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  // out = HMAC(key, a ‖ b)
  void mac(const void* a, std::size_t an, const void* b, std::size_t bn, std::uint8_t out[32]) {
    // Starting from a copy keeps inner_ and outer_ reusable for the next call. The pad has filled
    // one whole block, so a 32-byte message plus at least 9 bytes of SHA-256 padding fits in a
    // single further one. Because work_ is overwritten, an object must not be shared between
    // threads.
    work_ = inner_;
    SHA256_Update(&work_, a, an);
    if (bn) SHA256_Update(&work_, b, bn);
    SHA256_Final(out, &work_);
    work_ = outer_;
    SHA256_Update(&work_, out, 32);
    SHA256_Final(out, &work_);
  }

 private:
  SHA256_CTX inner_, outer_, work_;
};

struct CipherCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherHandle = std::unique_ptr<EVP_CIPHER_CTX, CipherCtx>;

}  // namespace

// Block numbers start at 1. Each call builds its own Hmac, so different blocks can be computed at
// the same time. An iteration count of 0 gives the same result as 1.
void pbkdf2_sha256_block(std::string_view password, std::string_view salt, unsigned iterations, std::uint32_t index,
                         std::uint8_t out[32]) {
  Hmac hmac(password);
  // The block number follows the salt in big-endian order: index 2 becomes the bytes 0, 0, 0, 2.
  const std::uint8_t be[4] = {std::uint8_t(index >> 24), std::uint8_t(index >> 16), std::uint8_t(index >> 8),
                              std::uint8_t(index)};
  std::uint8_t u[32];
  hmac.mac(salt.data(), salt.size(), be, sizeof be, u);
  std::memcpy(out, u, 32);
  for (unsigned j = 1; j < iterations; ++j) {
    // u is input and output at once; this works because mac absorbs its input before it writes to
    // out.
    hmac.mac(u, sizeof u, nullptr, 0, u);
    for (int k = 0; k < 32; ++k) out[k] ^= u[k];
  }
  OPENSSL_cleanse(u, sizeof u);
}

SecretText base64url_unpadded(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  SecretText out;
  // The length without padding, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters, 40 from
  // ten full groups and 3 from the last two bytes.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (std::size_t rest = bytes.size() - i) {
    // One left-over byte gives two characters and two give three; the missing low bits are zero.
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

SyncKeys derive_sync_keys(std::string_view email, std::string_view pass_phrase) {
  // The result of sync_profile_email is the salt, so any change to that text yields another key
  // and token, and blobs sealed before no longer open.
  const std::string salt = sync_profile_email(email);
  std::uint8_t derived[64];
  // The second block on its own thread; where no thread can be started, one after the other.
  std::thread second;
  try {
    // The thread writes only the upper half of derived while this one fills the lower half. It
    // holds references to locals, so the function must not be left before the join.
    second = std::thread([&] { pbkdf2_sha256_block(pass_phrase, salt, kSyncKeyIterations, 2, derived + 32); });
  } catch (const std::system_error&) {
    pbkdf2_sha256_block(pass_phrase, salt, kSyncKeyIterations, 2, derived + 32);
  }
  pbkdf2_sha256_block(pass_phrase, salt, kSyncKeyIterations, 1, derived);
  // Not joinable when the fallback ran. The join must come before the token is read from derived +
  // 32.
  if (second.joinable()) second.join();
  SyncKeys keys;
  std::memcpy(keys.key.data(), derived, 32);
  keys.token = base64url_unpadded(std::string_view(reinterpret_cast<const char*>(derived + 32), 32));
  OPENSSL_cleanse(derived, sizeof derived);
  return keys;
}

Result<std::string> encrypt_sync_blob(const std::array<std::uint8_t, 32>& key, std::string plaintext) {
  auto failed = [] { return std::unexpected(CoreError::other(std::string(kEncryptFailed))); };
  // OpenSSL takes lengths as int; this bound keeps the whole sealed buffer within INT_MAX.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kNonce - kTag) return failed();
  std::string sealed(kNonce + plaintext.size() + kTag, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  // The same email and pass phrase always give the same key, so each blob needs a fresh nonce:
  // repeating one under the same key breaks GCM.
  if (RAND_bytes(bytes, kNonce) != 1) return failed();
  CipherHandle ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  // GCM ciphertext is as long as the plaintext and the final call adds no bytes, so the tag lands
  // directly behind it.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes + kNonce, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes + kNonce + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, bytes + kNonce + plaintext.size()) != 1)
    return failed();
  std::string().swap(plaintext);  // sealed: not held beside the base64 text
  // The ciphertext is not secret; the plaintext never entered this buffer.
  return base64_encode(sealed);
}

Result<SecretText> decrypt_sync_blob(const std::array<std::uint8_t, 32>& key, std::string_view blob) {
  auto sealed = decode_base64_strict(unicode::trim(blob));
  if (!sealed) return std::unexpected(CoreError::other("blob: " + sealed.error()));
  if (sealed->size() <= kNonce) return std::unexpected(CoreError::other("blob je poškodený"));
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed->data());
  // Here 13 to 27 bytes are refused; 28, nonce and tag alone, is a sealed empty text.
  if (sealed->size() < kNonce + kTag) return std::unexpected(CoreError::other(std::string(kWrongPassPhrase)));
  const std::size_t length = sealed->size() - kNonce - kTag;
  if (length > static_cast<std::size_t>(INT_MAX)) return std::unexpected(CoreError::other(std::string(kWrongPassPhrase)));
  // Wiped when dropped, like the SecretText it is handed over in.
  std::vector<unsigned char, WipingAllocator<unsigned char>> plain(length);
  // A copy, since the ctrl call takes a non-const pointer.
  unsigned char tag[kTag];
  std::memcpy(tag, bytes + kNonce + length, kTag);
  CipherHandle ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  unsigned char* out = plain.data();
  // The update call already writes plaintext that is not yet verified, so plain must not be used
  // before the final call succeeds. The expected tag has to be set before that call.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &n, bytes + kNonce, static_cast<int>(length)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
            // Checks the tag (in constant time) before anything counts as decrypted.
            EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) == 1;
  if (!ok) return std::unexpected(CoreError::other(std::string(kWrongPassPhrase)));
  return SecretText(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

// The bytes blob_to_json writes for a Blob of the two, without copying a large document into one.
std::string export_sync_blob(const Profile& profile, const std::vector<Account>& accounts) {
  // Key names and their order are part of the output, so blob_to_json has to change along with
  // them.
  json::Writer w;
  w.begin_object();
  w.key("profile");
  json::Codec<Profile>::write(w, profile);
  w.key("accounts");
  json::Codec<std::vector<Account>>::write(w, accounts);
  w.end_object();
  return w.take();
}

}  // namespace pelinar::core
