/*
 * Keeps the sync configuration as JSON in one device setting and removes its secret from the vault
 * under a key derived from the e-mail. Loading, saving and clearing take no lock of their own;
 * switch_sync_off holds sync_mutex over all its steps.
 */
#include "pelinar/core/sync_config.hpp"

#include "pelinar/core/store.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/vault.hpp"

namespace pelinar::core {

// Trimmed and lower-cased, so spellings that differ only in case or outer blanks lead to one vault
// key.
std::string sync_profile_email(std::string_view email) { return unicode::to_lower(unicode::trim(email)); }

std::string sync_vault_key(std::string_view email) { return "sync:" + sync_profile_email(email); }

Result<std::optional<SyncConfig>> load_sync_config(Store& store) {
  auto stored = device_setting_get(store, kSyncSettingKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || (*stored)->empty()) return std::optional<SyncConfig>();
  auto config = json::from_text<SyncConfig>(**stored);
  // Text that does not parse counts as no configuration, like a missing or empty setting; a failed
  // store read is an error.
  if (!config) return std::optional<SyncConfig>();
  return std::optional<SyncConfig>(std::move(*config));
}

std::string serialize_sync_config(const SyncConfig& config) { return json::to_text(config); }

Result<void> save_sync_config(Store& store, const SyncConfig& config) {
  return device_setting_set(store, kSyncSettingKey, serialize_sync_config(config));
}

Result<void> clear_sync_config(Store& store) { return device_setting_set(store, kSyncSettingKey, ""); }

Result<void> sync_secret_remove(Vault& vault, std::string_view email) { return vault.remove(sync_vault_key(email)); }

Result<void> sync_secret_remove(std::string_view email) { return sync_secret_remove(Vault::process(), email); }

namespace {
std::mutex sync_mutex;
}  // namespace

std::unique_lock<std::mutex> lock_sync() { return std::unique_lock(sync_mutex); }

Result<void> switch_sync_off(Store& store, Vault& vault) {
  auto lock = lock_sync();
  // Loaded before the clear, because its e-mail is needed to build the vault key.
  auto config = load_sync_config(store);
  if (!config) return std::unexpected(config.error());
  // A pass phrase that cannot be removed now must not keep sync on.
  if (*config) (void)sync_secret_remove(vault, (*config)->email);
  return clear_sync_config(store);
}

}  // namespace pelinar::core
