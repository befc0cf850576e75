// Signatures kept on the companion server, merged into the settings document.
//
// A signature that came from the server carries the source "zorvelo:{server id}". An import adds
// the new ones, renames and refreshes the changed ones (their id, mobile HTML and defaults stay)
// and removes those the server no longer sends; the user's own signatures are never touched.
// The server's HTML passes the sanitizer's signature policy before it is compared or stored, and
// the document is saved only when something changed.
#pragma once

#include <cstdint>
#include <string>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

// One signature as the server sends it.
struct ZorveloPodpis {
  std::int64_t id = 0;
  std::string slug;
  std::string sablona;
  std::string nazov;
  std::string firma;
  std::string email;
  std::string html;
  std::string url;
  std::string updated_at;
};

// GET "/api/pelinar/podpisy" on the paired address and the merge; answers the document as
// stored afterwards.
Result<Profile> zorvelo_import_podpisy(Store& store, const ZorveloLink& link);

// A new signature id: the clock in nanoseconds since 1970 (0 before it) as lower-case hex, but
// always above the last id this process made, so ids stay unique on a coarse clock.
std::string new_signature_id();

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<ZorveloPodpis> {
  using T = ZorveloPodpis;
  static constexpr std::string_view name = "ZorveloPodpis";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::slug>("slug", kRequired),
      field<&T::sablona>("sablona", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::firma>("firma"),
      field<&T::email>("email"),
      field<&T::html>("html", kRequired),
      field<&T::url>("url", kRequired),
      field<&T::updated_at>("updated_at"),
  };
};

}  // namespace pelinar::core::json
