// The user's paired devices on the companion server: the list, and taking a device's access
// away. When the server answers that the removed device is the one asking, this device forgets
// its pairing too and, when asked, is wiped: its accounts with their mail and passwords go and
// the profile sync is switched off here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

struct ZorveloZariadenie {
  std::int64_t id = 0;
  std::string nazov;
  std::optional<std::string> sparovane_at;
  std::optional<std::string> posledne_at;
  bool toto = false;
  bool operator==(const ZorveloZariadenie&) const = default;
};

// GET "/api/pelinar/moje-zariadenia" on the paired address, in the server's order.
Result<std::vector<ZorveloZariadenie>> zorvelo_zariadenia(Store& store, const ZorveloLink& link);

// DELETE "/api/pelinar/moje-zariadenia/{id}". Another device: the settings document as it is
// now, nothing here changes. This device (the answer is an object whose "toto" is true): the
// token goes; with `vymazat_ucty` every account is deleted (stopping at the first failure, the
// document then unchanged) and the profile sync is switched off; then, in one change of the
// document, the companion settings are reset and the companion signatures removed, and with
// `vymazat_ucty` the group memberships, the account order and every signature's defaults are
// emptied (groups and the default account stay). An answer that is not JSON fails with the
// reader's own text, although the server has removed the device.
Result<Profile> zorvelo_zariadenie_zrusit(Store& store, std::int64_t id, bool vymazat_ucty,
                                          const ZorveloLink& link);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<ZorveloZariadenie> {
  using T = ZorveloZariadenie;
  static constexpr std::string_view name = "ZorveloZariadenie";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::sparovane_at>("sparovane_at"),
      field<&T::posledne_at>("posledne_at"),
      field<&T::toto>("toto"),
  };
};

}  // namespace pelinar::core::json
