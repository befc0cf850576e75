/*
 * Saves the companion settings and answers the profile as read back after the save. Each setter
 * hands its change to one helper, which applies it inside update_profile and passes on only
 * success or the error. Two setters go on to touch contacts: a new choice of firmy triggers a
 * reload from the server, and switching Google contacts off empties the imported ones.
 */
#include "pelinar/core/zorvelo_switches.hpp"

#include "pelinar/core/zorvelo_contacts.hpp"

namespace pelinar::core {

namespace {

// The one change of the companion settings as load → change → save under the profile lock.
Result<void> save_zorvelo_change(Store& store, const std::function<void(ZorveloNastavenie&)>& change) {
  auto saved = update_profile(store, [&](Profile& p) -> Result<void> {
    change(p.zorvelo);
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

}  // namespace

Result<Profile> zorvelo_posta_zapnut(Store& store, bool zapnut) {
  if (auto s = save_zorvelo_change(store, [&](ZorveloNastavenie& z) { z.posta = zapnut; }); !s)
    return std::unexpected(s.error());
  return load_profile(store);
}

Result<Profile> zorvelo_posta_ucty_set(Store& store, const std::vector<std::int64_t>& ids) {
  if (auto s = save_zorvelo_change(store, [&](ZorveloNastavenie& z) { z.posta_ucty = ids; }); !s)
    return std::unexpected(s.error());
  return load_profile(store);
}

Result<Profile> zorvelo_set_firmy(Store& store, const std::vector<std::int64_t>& firmy, const ZorveloLink& link) {
  if (auto s = save_zorvelo_change(store, [&](ZorveloNastavenie& z) { z.firmy = firmy; }); !s)
    return std::unexpected(s.error());
  auto profile = load_profile(store);
  if (!profile) return profile;
  // The lock is free again while the server is asked; the document read back names the choice.
  const auto& z = profile->zorvelo;
  // The choice is already stored here, so an error from the reload does not undo it.
  if (auto reloaded = zorvelo_kontakty_reload_if_reachable(store, z.url, z.firmy, link); !reloaded)
    return std::unexpected(reloaded.error());
  return profile;
}

Result<Profile> zorvelo_google_kontakty_set(Store& store, bool zapnut) {
  if (auto s = save_zorvelo_change(store, [&](ZorveloNastavenie& z) { z.google_kontakty = zapnut; }); !s)
    return std::unexpected(s.error());
  // Switching on only records the setting. Switching off replaces the source's contacts with an
  // empty list, and only after the setting was saved, so a failed save leaves them in place.
  if (!zapnut)
    if (auto emptied = contacts_replace_source(store, kGoogleContactSource, {}); !emptied)
      return std::unexpected(emptied.error());
  return load_profile(store);
}

}  // namespace pelinar::core
