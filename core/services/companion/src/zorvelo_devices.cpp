/*
 * Lists the devices paired with the user's Zorvelo access and revokes one of them. Revoking asks
 * the server first, and its answer decides whether this device was the one meant. Only then is the
 * local pairing undone: the token goes first, then the accounts and sync if requested, and the
 * profile last.
 */
#include "pelinar/core/zorvelo_devices.hpp"

#include <fmt/format.h>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/sync_config.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_pairing.hpp"

namespace pelinar::core {

namespace {

// The server's word on whose access it took: only an object with "toto": true means this device.
bool names_this_device(const json::Value& answer) {
  if (!answer.is_object()) return false;
  auto toto = answer.find("toto");
  return toto != answer.end() && toto->is_boolean() && toto->get<bool>();
}

Result<void> delete_every_account(Store& store, Vault& vault) {
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  // Stops at the first account that cannot be deleted; those before it stay deleted.
  for (const auto& account : *accounts)
    if (auto r = account_delete(store, account.id, vault); !r) return r;
  return {};
}

}  // namespace

Result<std::vector<ZorveloZariadenie>> zorvelo_zariadenia(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  return zorvelo_get<std::vector<ZorveloZariadenie>>(profile->zorvelo.url, "/api/pelinar/moje-zariadenia", link);
}

Result<Profile> zorvelo_zariadenie_zrusit(Store& store, std::int64_t id, bool vymazat_ucty, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  const std::string url = profile->zorvelo.url;
  auto response = zorvelo_send(url, {"DELETE", fmt::format("/api/pelinar/moje-zariadenia/{}", id), std::nullopt},
                               ZorveloAccess::Write, link);
  if (!response) return std::unexpected(response.error());
  auto text = response->text();
  if (!text) return std::unexpected(CoreError::other(text.error()));
  auto answer = json::parse(*text);
  if (!answer) return std::unexpected(CoreError::other(zorvelo_read_failure_text(answer.error())));

  // For any other device nothing local changes, and the profile is returned as stored. An answer
  // without a boolean "toto" is treated the same way.
  if (!names_this_device(*answer)) return load_profile(store);

  (void)zorvelo_token_remove(url, link.tokens());
  if (vymazat_ucty) {
    // A failure here or in switching sync off returns before the profile is updated, so the
    // profile still shows the pairing although the server has dropped it.
    if (auto r = delete_every_account(store, link.tokens()); !r) return std::unexpected(r.error());
    if (auto r = switch_sync_off(store, link.tokens()); !r) return std::unexpected(r.error());
  }
  return update_profile(store, [&](Profile& p) -> Result<void> {
    p.zorvelo = unpaired_zorvelo_settings();
    remove_zorvelo_signatures(p);
    // The groups, the order and the signature defaults are emptied along with the accounts;
    // signatures that did not come from Zorvelo are kept.
    if (vymazat_ucty) {
      p.account_groups.clear();
      p.account_order.clear();
      for (auto& s : p.signatures) s.default_for.clear();
    }
    return {};
  });
}

}  // namespace pelinar::core
