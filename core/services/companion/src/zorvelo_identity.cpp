/*
 * Fetches the identity record from the paired server and labels companies that came without a name
 * by their id, so company 12 becomes "Firma #12".
 */
#include "pelinar/core/zorvelo_identity.hpp"

#include <fmt/format.h>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

Result<ZorveloJa> zorvelo_stav(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto ja = zorvelo_get<ZorveloJa>(profile->zorvelo.url, "/api/pelinar/ja", link);
  if (!ja) return std::unexpected(ja.error());
  for (auto& firma : ja->firmy)
    if (!firma.nazov.value) firma.nazov.value = fmt::format("Firma #{}", firma.id);
  return std::move(*ja);
}

}  // namespace pelinar::core
