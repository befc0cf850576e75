// The profile sync: one round between this device and the sync server, its record in the
// configuration, and the operations behind the five sync commands.
//
// A round asks the server for its copy (GET {base}/v1/profile), compares the copy's stamp with
// the local document's as byte strings, and downloads (the server's document replaces the local
// one and brings the accounts this device lacks, without passwords), uploads (the local document
// and all accounts, encrypted), or leaves both. Every round records this device in the
// document's device list.
//
// Ownership and order:
//   - Rounds and the switches (setup, off, delete) run one at a time under lock_sync(), held for
//     the whole round with its requests. A finished round records its result only while sync is
//     still on for the same server and address.
//   - The document is never written across the network: after its requests, the round takes the
//     profile lock, checks that the stored document is still the one it read, and only then
//     writes. When another save came in between, the round starts again once; a second such
//     save ends it unwritten (that save's own round follows it).
//   - A download stores the document and the new accounts in one transaction.
//   - The server's stamp only picks the direction; a download whose inner stamp is not newer
//     than the local one is refused as a rollback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/sync_config.hpp"
#include "pelinar/core/trust_anchors.hpp"
#include "pelinar/core/vault.hpp"

namespace pelinar::core {

class Store;

// What the server answers to GET: an object (unknown keys skipped) or the array of the values.
struct SyncRemote {
  std::string updated_at;
  std::string blob;
  std::string device;  // read and not used
};

enum class SyncOutcome { Downloaded = 0, Uploaded = 1, Same = 2 };

// "stiahnuté zo servera", "odoslané na server", "rovnaké".
std::string_view sync_outcome_text(SyncOutcome outcome);

// One round (takes lock_sync for its whole length). Its requests, like those of every operation
// below, trust `trust` beside the built-in anchors.
Result<SyncOutcome> sync_profile(Store& store, const SyncConfig& config, const ExtraTrustAnchors& trust,
                                 std::string_view app_version, Vault& vault = Vault::process());

// Records this device in the document: true when its entry is new or its name, platform or
// application version changed (a new last_sync alone is no change).
bool touch_device_info(Profile& profile, std::string_view device_id, std::string_view device_name,
                       std::string_view app_version);

// One round reporting the program's version, recorded in the configuration; answers the new
// last_result text, the failure of the record's write, or the round's failure.
Result<std::string> sync_settings_once(Store& store, const SyncConfig& config, const ExtraTrustAnchors& trust,
                                       std::string_view app_version, Vault& vault = Vault::process());

// The operations of the commands.
struct SyncSetupInput {
  std::string email;
  SecretText pass_phrase;
  std::optional<std::string> url;
  std::optional<std::string> device;
};
// `app_version` is the version the program reports (the first, checking round reports none);
// `default_url` is the server taken when the input names none (OwnServers::sync_url).
Result<std::string> sync_setup(Store& store, const SyncSetupInput& input, const ExtraTrustAnchors& trust,
                               std::string_view app_version, std::string_view default_url,
                               Vault& vault = Vault::process());
// Also the round after every save of the settings document (its outcome is only recorded).
Result<std::string> sync_now(Store& store, const ExtraTrustAnchors& trust, std::string_view app_version,
                             Vault& vault = Vault::process());
Result<void> sync_off(Store& store, Vault& vault = Vault::process());
Result<void> sync_delete(Store& store, const ExtraTrustAnchors& trust, Vault& vault = Vault::process());

// ---- public for tests and the fuzz target
// The GET answer's body; the failure text is the JSON reader's message.
std::expected<SyncRemote, std::string> read_sync_remote(std::string_view body);

}  // namespace pelinar::core
