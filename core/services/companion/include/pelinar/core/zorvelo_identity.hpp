// Who this device is paired as on the companion server: the server user, the server instance
// and the companies the user may see, as the pairing answers them and as "/api/pelinar/ja"
// answers them later (zorvelo_stav). Reading only: nothing on the device or the server changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

// A value whose key may be missing, but which must be a T when it is there (null included:
// null is not a T).
template <class T>
struct Present {
  std::optional<T> value;
  bool operator==(const Present&) const = default;
};

struct ZorveloInstancia {
  std::string url;
  std::string nazov;
  std::string verzia;
  bool operator==(const ZorveloInstancia&) const = default;
};

struct ZorveloPouzivatel {
  std::int64_t id = 0;
  std::string meno;
  std::string email;
  bool operator==(const ZorveloPouzivatel&) const = default;
};

// A company (workspace) the user may see; a missing name reads as "Firma #{id}".
struct ZorveloFirmaWs {
  std::int64_t id = 0;
  Present<std::string> nazov;
  bool operator==(const ZorveloFirmaWs&) const = default;
};

struct ZorveloJa {
  ZorveloPouzivatel pouzivatel;
  ZorveloInstancia instancia;
  std::vector<ZorveloFirmaWs> firmy;
  bool operator==(const ZorveloJa&) const = default;
};

// The answer of the pairing request.
struct ZorveloSparovanie {
  std::string token;
  ZorveloInstancia instancia;
  ZorveloPouzivatel pouzivatel;
};

// The server's identity answer for the paired address (Profile.zorvelo.url), every company
// named. Failures: the profile's, the connection's texts, "odpoveď Zorvela: …".
Result<ZorveloJa> zorvelo_stav(Store& store, const ZorveloLink& link);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <class T>
struct Codec<Present<T>> {
  static Status read(TextReader& in, Present<T>& out) {
    T value{};
    if (auto r = Codec<T>::read(in, value); !r) return r;
    out.value = std::move(value);
    return {};
  }
  static std::expected<void, std::string> read(const Value& v, Present<T>& out) {
    T value{};
    if (auto r = Codec<T>::read(v, value); !r) return r;
    out.value = std::move(value);
    return {};
  }
  static void write(Writer& w, const Present<T>& p) {
    if (p.value) Codec<T>::write(w, *p.value);
    else w.null();
  }
};

template <>
struct RecordTraits<ZorveloInstancia> {
  using T = ZorveloInstancia;
  static constexpr std::string_view name = "ZorveloInstancia";
  static constexpr std::array fields{
      field<&T::url>("url", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::verzia>("verzia", kRequired),
  };
};

template <>
struct RecordTraits<ZorveloPouzivatel> {
  using T = ZorveloPouzivatel;
  static constexpr std::string_view name = "ZorveloPouzivatel";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::meno>("meno", kRequired),
      field<&T::email>("email", kRequired),
  };
};

template <>
struct RecordTraits<ZorveloFirmaWs> {
  using T = ZorveloFirmaWs;
  static constexpr std::string_view name = "ZorveloFirmaWs";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::nazov>("nazov"),
  };
};

template <>
struct RecordTraits<ZorveloJa> {
  using T = ZorveloJa;
  static constexpr std::string_view name = "ZorveloJa";
  static constexpr std::array fields{
      field<&T::pouzivatel>("pouzivatel", kRequired),
      field<&T::instancia>("instancia", kRequired),
      field<&T::firmy>("firmy"),
  };
};

template <>
struct RecordTraits<ZorveloSparovanie> {
  using T = ZorveloSparovanie;
  static constexpr std::string_view name = "ZorveloSparovanie";
  static constexpr std::array fields{
      field<&T::token>("token", kRequired),
      field<&T::instancia>("instancia", kRequired),
      field<&T::pouzivatel>("pouzivatel", kRequired),
  };
};

}  // namespace pelinar::core::json
