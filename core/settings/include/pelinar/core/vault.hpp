// The secret vault: every secret of the program lives in ONE item of the system keychain
// (service "sk.pelinar.mail", account "vault") whose secret is a compact JSON object from key
// to secret. Keys: account ids (mail passwords), "dav:{}", "sync:{}", "gtok:{}", "zorvelo:{}",
// "zorvelo_url". Nothing secret is ever stored elsewhere or written into an error text.
//
// On Linux the keychain is the Secret Service (gnome-keyring, KeePassXC …) through libsecret.
//
// What the vault guarantees:
//   - The decoded item is cached per Vault (the program has one, Vault::process()) for reads
//     only. Every change reads the item again first and writes it back, so a secret that
//     another process (a second instance, a tool, a keyring manager) wrote meanwhile survives.
//     A key missing from the cache is looked up in a fresh read too. A failed read is never
//     cached, so the next call asks the keychain again (a keyring that comes back just works).
//   - An item that does not decode (not UTF-8, not a JSON object of strings) is an error, never
//     an empty vault: every read and every write is refused until the user fixes or removes
//     the item, so no secret in it is ever overwritten.
//   - Every read-change-write (set, remove, the move of an older item) runs under one mutex, so
//     concurrent changes all survive. The cache has its own short lock, held only to copy.
//   - Older separate items (same service, account = the key) are moved into the vault the first
//     time their key is read, and removed when their key is deleted; none is ever created.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/secret_text.hpp"

namespace pelinar::core {

// Key to secret. Secrets are SecretText everywhere in and out of the vault, so no copy of one
// outlives its use unwiped.
using VaultMap = std::map<std::string, SecretText, std::less<>>;

inline constexpr std::string_view kVaultService = "sk.pelinar.mail";
inline constexpr std::string_view kVaultAccount = "vault";

// The keychain layer: items of one service, addressed by their account name. Every failure is
// a KeyringError (NoEntry when no item matches).
class Keychain {
 public:
  virtual ~Keychain() = default;
  // The secret of the item with this account, as bytes (not checked for UTF-8).
  virtual Result<SecretText> read(std::string_view account) = 0;
  // Replaces the item's secret, creating the item when there is none.
  virtual Result<void> write(std::string_view account, std::string_view secret) = 0;
  // Deletes every item with this account; no item is not a failure.
  virtual Result<void> remove(std::string_view account) = 0;
};

// The Secret Service of the session bus (DBUS_SESSION_BUS_ADDRESS), items of `service`.
// Each call opens its own connection to the service, so a keyring daemon that was missing or
// restarted is found again on the next call.
std::unique_ptr<Keychain> secret_service_keychain(std::string service = std::string(kVaultService));

class Vault {
 public:
  explicit Vault(std::unique_ptr<Keychain> keychain);
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // The program's vault, on the Secret Service.
  static Vault& process();

  // A copy of the whole vault.
  Result<VaultMap> load();
  // Stores the secret under the key (an empty secret is a valid secret).
  Result<void> set(std::string_view key, std::string_view secret);
  // The secret of the key; a key missing from the vault is looked for in an older separate
  // item and moved into the vault. Missing everywhere: Keyring "No matching entry found …".
  Result<SecretText> get(std::string_view key);
  // Removes the keys from the vault (one write when any was present) and deletes any older
  // separate items of these keys. Keys held nowhere are no failure.
  Result<void> remove(std::initializer_list<std::string_view> keys);
  Result<void> remove(std::string_view key) { return remove({key}); }

  // Drops the decoded copy, so the next read goes to the keychain (for tools and tests that
  // change the keychain behind the program's back).
  void forget_cache();

 private:
  Result<VaultMap> read_item();
  // The item as the keychain holds it now, also put into the cache; caller holds change_mutex_.
  Result<VaultMap> read_for_change();
  Result<void> save(const VaultMap& map);  // caller holds change_mutex_

  std::unique_ptr<Keychain> keychain_;
  std::mutex change_mutex_;  // serialises every read-change-write of the item
  std::mutex cache_mutex_;   // guards cache_ only; never held during keychain calls
  std::optional<VaultMap> cache_;
};

// The operations on the program's vault.
inline Result<VaultMap> vault_load() { return Vault::process().load(); }
inline Result<void> vault_set(std::string_view key, std::string_view secret) { return Vault::process().set(key, secret); }
inline Result<SecretText> vault_get(std::string_view key) { return Vault::process().get(key); }
inline Result<void> vault_delete(std::string_view key) { return Vault::process().remove(key); }

}  // namespace pelinar::core
