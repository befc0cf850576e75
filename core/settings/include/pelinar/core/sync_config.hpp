// This device's profile-sync configuration and the secret that goes with it.
//
// The configuration is a small JSON record in `device_settings` under "sync". Sync is on exactly
// when that value reads as a SyncConfig; an absent key, the empty text (what switching off
// writes) and a value that does not read all mean off. The pass phrase lives only in the vault,
// under "sync:" and the e-mail address trimmed and lower-cased.
//
// One process-wide lock (lock_sync) serialises everything that runs a round or switches sync on
// or off, so a round never records itself over a switch made while it ran. It is held across the
// round's network requests, so never take it while holding the profile or store lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"

namespace pelinar::core {

class Store;
class Vault;

struct SyncConfig {
  std::string url;    // base address of the sync server, as set up (trailing "/" included)
  std::string email;  // names the profile; trimmed and lower-cased when set up
  std::string device;  // this device's name as typed, may be empty
  std::string last_sync;    // RFC 3339 UTC of the last round; empty before the first
  std::string last_result;  // "stiahnuté zo servera", "odoslané na server", "rovnaké" or "chyba: {}"
  bool operator==(const SyncConfig&) const = default;
};

inline constexpr std::string_view kSyncSettingKey = "sync";

// The e-mail address as the profile is known by: trimmed of Unicode white space, then given the
// full Unicode lower-case mapping.
std::string sync_profile_email(std::string_view email);
// The vault key of the pass phrase: "sync:" and sync_profile_email(email).
std::string sync_vault_key(std::string_view email);

// The configuration of this device, or none when sync is off; only a store failure fails.
Result<std::optional<SyncConfig>> load_sync_config(Store& store);
// Compact JSON, always all five keys in their order.
std::string serialize_sync_config(const SyncConfig& config);
Result<void> save_sync_config(Store& store, const SyncConfig& config);
// Writes the empty text under "sync": the off state.
Result<void> clear_sync_config(Store& store);

// Removes the pass phrase of this e-mail address from the vault (no entry is no failure).
Result<void> sync_secret_remove(Vault& vault, std::string_view email);
Result<void> sync_secret_remove(std::string_view email);

// The lock of rounds and switches (see above).
std::unique_lock<std::mutex> lock_sync();

// Switches sync off on this device under lock_sync: removes the pass phrase of the configured
// address (a failure of that is passed over) and writes the off state. The server's copy, the
// settings document and the device id stay.
Result<void> switch_sync_off(Store& store, Vault& vault);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<SyncConfig> {
  using T = SyncConfig;
  static constexpr std::string_view name = "SyncConfig";
  static constexpr std::array fields{
      field<&T::url>("url", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::device>("device"),
      field<&T::last_sync>("last_sync"),
      field<&T::last_result>("last_result"),
  };
};

}  // namespace pelinar::core::json
