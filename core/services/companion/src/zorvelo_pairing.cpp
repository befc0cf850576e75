/*
 * Pairs this device with a Zorvelo server and undoes the pairing. Pairing trades a code for a
 * token, saves the token in the vault and only then writes the server into the profile. Undoing it
 * runs the other way: the token is removed while the profile still holds the address its key is
 * built from, and then the settings are reset.
 */
#include "pelinar/core/zorvelo_pairing.hpp"

#include <algorithm>
#include <chrono>

#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_identity.hpp"

namespace pelinar::core {

namespace {

// The pairing body: {"kod", "zariadenie"} in this order.
std::string pairing_body(std::string_view kod, std::string_view zariadenie) {
  // The writer emits keys in the order of these calls, which fixes the order in the body.
  json::Writer w;
  w.begin_object();
  w.key("kod");
  w.string(kod);
  w.key("zariadenie");
  w.string(zariadenie);
  w.end_object();
  return w.take();
}

Result<Profile> forget_pairing(Store& store, Vault& vault, bool drop_contacts) {
  auto before = load_profile(store);
  if (!before) return std::unexpected(before.error());
  // Failures to remove the token or the contacts are ignored, so they cannot keep the user paired;
  // only the profile decides the result.
  if (!before->zorvelo.url.empty()) (void)zorvelo_token_remove(before->zorvelo.url, vault);
  if (drop_contacts) (void)contacts_replace_source(store, "zorvelo", {});
  return update_profile(store, [](Profile& p) -> Result<void> {
    p.zorvelo = unpaired_zorvelo_settings();
    remove_zorvelo_signatures(p);
    return {};
  });
}

}  // namespace

ZorveloNastavenie unpaired_zorvelo_settings() { return ZorveloNastavenie{.google_kontakty = false}; }

bool remove_zorvelo_signatures(Profile& profile) {
  auto removed = std::erase_if(profile.signatures, [](const Signature& s) {
    return s.source.starts_with(kZorveloSignatureSource);
  });
  return removed > 0;
}

Result<Profile> zorvelo_sparovat(Store& store, std::string_view url, std::string_view kod, std::string_view zariadenie,
                                 const ZorveloLink& link) {
  auto base = normalize_zorvelo_url(url);
  if (!base) return std::unexpected(base.error());
  // No token exists yet, so the request goes out without authorization and the code in the body
  // stands in for it.
  auto response =
      zorvelo_exchange(*base, {"POST", "/api/pelinar/parovanie", pairing_body(kod, zariadenie)}, std::nullopt, link);
  if (!response) return std::unexpected(response.error());
  auto answer = read_zorvelo_answer<ZorveloSparovanie>(*response);
  if (!answer) return std::unexpected(CoreError::other(answer.error()));

  // If the vault refuses the token, pairing stops with the profile unchanged. The address is also
  // saved under kZorveloUrlKey, where ZorveloGoogleTokens looks for it.
  if (auto stored = link.tokens().set(zorvelo_token_key(*base), answer->token); !stored) return std::unexpected(stored.error());
  (void)link.tokens().set(kZorveloUrlKey, *base);

  const std::string paired_at = rfc3339_utc(std::chrono::system_clock::now());
  return update_profile(store, [&](Profile& p) -> Result<void> {
    // Pairing again keeps earlier choices such as the company list. An unpaired profile starts
    // from the type's defaults, not from the google_kontakty = false that unpairing left behind.
    ZorveloNastavenie next = p.zorvelo.url.empty() ? ZorveloNastavenie{} : p.zorvelo;
    next.url = *base;
    next.nazov = answer->instancia.nazov;
    next.pouzivatel = answer->pouzivatel.email;
    next.sparovane_at = paired_at;
    next.pouzivam = true;
    p.zorvelo = std::move(next);
    return {};
  });
}

// Disconnecting leaves the imported contacts in place, while switching Zorvelo off below removes
// them too.
Result<Profile> zorvelo_odpojit(Store& store, Vault& vault) { return forget_pairing(store, vault, false); }

Result<Profile> zorvelo_pouzivam(Store& store, bool zapnut, Vault& vault) {
  if (!zapnut)
    return forget_pairing(store, vault, true);
  // Switching on only sets the flag; it does not bring back a token or an address that switching
  // off removed.
  return update_profile(store, [](Profile& p) -> Result<void> {
    p.zorvelo.pouzivam = true;
    return {};
  });
}

}  // namespace pelinar::core
