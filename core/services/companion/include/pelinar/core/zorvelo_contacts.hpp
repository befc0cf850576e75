// The companion server's address book (people and companies) and the Google contacts it relays,
// kept as the local contact rows of the sources "zorvelo" and "google".
//
// Each source is replaced whole in one transaction or not at all, so the table always holds one
// complete answer per source. People become rows "mk{id}", companies "mf{id}" (the contacts view
// tells them apart by that prefix alone); Google contacts keep the server's ids.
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

struct ZorveloKontaktFirma {
  std::int64_t id = 0;
  std::string nazov;
  std::string rola;
};

struct ZorveloKontakt {
  std::int64_t id = 0;
  std::string meno;
  std::string email;
  std::string telefon;
  std::string pozicia;
  std::string firma;  // only when `firmy` is empty
  std::vector<ZorveloKontaktFirma> firmy;
};

struct ZorveloFirma {
  std::int64_t id = 0;
  std::string nazov;
  std::string email;
  std::string telefon;
  std::string ico;
  std::string mesto;
};

struct ZorveloKontakty {
  std::vector<ZorveloKontakt> kontakty;
  std::vector<ZorveloFirma> firmy;
};

struct GoogleKontakt {
  std::string id;
  std::string meno;
  std::string email;
  std::vector<std::string> emaily;  // read, not stored
  std::string telefon;
  std::string firma;
  std::string pozicia;
};

struct GoogleKontakty {
  std::vector<GoogleKontakt> kontakty;
  std::optional<std::string> dovod;  // why the server gives none
};

// A person to add to the companion's address book; `ws` is the company it is filed under.
struct NovyKontakt {
  std::string meno;
  std::string priezvisko;
  std::string email;
  std::string telefon;
  std::string pozicia;
  std::optional<std::int64_t> firma_id;
  std::string firma_nazov;
  std::string poznamka;
  std::optional<std::int64_t> ws;
};

struct NovyKontaktVysledok {
  std::int64_t id = 0;
  bool existuje = false;  // the server already had this person
  std::string meno;
  std::optional<std::int64_t> firma_id;
};

// A change of one entry of the address book: a company when `firma`, else a person.
struct UpravaKontaktu {
  std::int64_t id = 0;
  bool firma = false;
  std::string meno;
  std::string priezvisko;
  std::string nazov;
  std::string email;
  std::string telefon;
  std::string pozicia;
  std::optional<std::string> firma_nazov;
};

inline constexpr std::string_view kGoogleContactsReasonKey = "google_kontakty_dovod";
inline constexpr std::string_view kZorveloContactSource = "zorvelo";
inline constexpr std::string_view kGoogleContactSource = "google";

// GET "/api/pelinar/kontakty?x=1{ws}" on the address.
Result<ZorveloKontakty> zorvelo_kontakty_get(std::string_view url, const std::vector<std::int64_t>& firmy,
                                             const ZorveloLink& link);
// People first ("mk{id}", companies from `firmy`, else `firma`), then companies ("mf{id}",
// position "firma" or "firma · {mesto}").
std::vector<ContactInput> contact_row_mapping(const ZorveloKontakty& kontakty);
// Fetch, map and replace the source "zorvelo"; a failure changes nothing.
Result<void> zorvelo_kontakty_reload(Store& store, std::string_view url, const std::vector<std::int64_t>& firmy,
                                     const ZorveloLink& link);

// The same, but an address book that cannot be fetched (not paired, server away, an unreadable
// answer) is passed over and the stored rows stay; only rows that cannot be stored are a failure.
Result<void> zorvelo_kontakty_reload_if_reachable(Store& store, std::string_view url,
                                                  const std::vector<std::int64_t>& firmy,
                                                  const ZorveloLink& link);

// GET "/api/pelinar/google-kontakty" (no company filter).
Result<GoogleKontakty> zorvelo_google_kontakty(std::string_view url, const ZorveloLink& link);
// A contact without name and address gives no row; ids as the server sent them.
std::vector<ContactInput> google_kontakt_to_row(const std::vector<GoogleKontakt>& kontakty);

// Replaces both sources by the user's switch and records why Google contacts are missing;
// answers the number of contact rows of every source.
Result<std::uint32_t> zorvelo_import_kontakty(Store& store, const ZorveloLink& link);

// Adds the person (filed under the first chosen company when `ws` is not given), then reloads
// the address book: a failed fetch is dropped, a failed store answered.
Result<NovyKontaktVysledok> zorvelo_novy_kontakt(Store& store, NovyKontakt kontakt, const ZorveloLink& link);

// Changes the entry (any status below 400 is success, the body unread), reloads the address
// book and answers the number of contact rows of every source.
Result<std::uint32_t> zorvelo_uprav_kontakt(Store& store, const UpravaKontaktu& uprava, const ZorveloLink& link);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<NovyKontakt> {
  using T = NovyKontakt;
  static constexpr std::string_view name = "NovyKontakt";
  static constexpr std::array fields{
      field<&T::meno>("meno", kRequired),         field<&T::priezvisko>("priezvisko", kRequired),
      field<&T::email>("email", kRequired),       field<&T::telefon>("telefon"),
      field<&T::pozicia>("pozicia"),              field<&T::firma_id>("firma_id", kOptional),
      field<&T::firma_nazov>("firma_nazov"),      field<&T::poznamka>("poznamka"),
      field<&T::ws>("ws", kOptional),
  };
};

template <>
struct RecordTraits<NovyKontaktVysledok> {
  using T = NovyKontaktVysledok;
  static constexpr std::string_view name = "NovyKontaktVysledok";
  static constexpr std::array fields{field<&T::id>("id", kRequired), field<&T::existuje>("existuje"),
                                     field<&T::meno>("meno"), field<&T::firma_id>("firma_id", kOptional)};
};

template <>
struct RecordTraits<UpravaKontaktu> {
  using T = UpravaKontaktu;
  static constexpr std::string_view name = "UpravaKontaktu";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired), field<&T::firma>("firma"),     field<&T::meno>("meno"),
      field<&T::priezvisko>("priezvisko"), field<&T::nazov>("nazov"), field<&T::email>("email"),
      field<&T::telefon>("telefon"),  field<&T::pozicia>("pozicia"), field<&T::firma_nazov>("firma_nazov", kOptional),
  };
};

template <>
struct RecordTraits<ZorveloKontaktFirma> {
  using T = ZorveloKontaktFirma;
  static constexpr std::string_view name = "ZorveloKontaktFirma";
  static constexpr std::array fields{field<&T::id>("id", kRequired), field<&T::nazov>("nazov", kRequired),
                                     field<&T::rola>("rola")};
};

template <>
struct RecordTraits<ZorveloKontakt> {
  using T = ZorveloKontakt;
  static constexpr std::string_view name = "ZorveloKontakt";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired), field<&T::meno>("meno", kRequired), field<&T::email>("email"),
      field<&T::telefon>("telefon"),  field<&T::pozicia>("pozicia"),      field<&T::firma>("firma"),
      field<&T::firmy>("firmy"),
  };
};

template <>
struct RecordTraits<ZorveloFirma> {
  using T = ZorveloFirma;
  static constexpr std::string_view name = "ZorveloFirma";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired), field<&T::nazov>("nazov", kRequired), field<&T::email>("email"),
      field<&T::telefon>("telefon"),  field<&T::ico>("ico"),                field<&T::mesto>("mesto"),
  };
};

template <>
struct RecordTraits<ZorveloKontakty> {
  using T = ZorveloKontakty;
  static constexpr std::string_view name = "ZorveloKontakty";
  static constexpr std::array fields{field<&T::kontakty>("kontakty", kRequired), field<&T::firmy>("firmy", kRequired)};
};

template <>
struct RecordTraits<GoogleKontakt> {
  using T = GoogleKontakt;
  static constexpr std::string_view name = "GoogleKontakt";
  static constexpr std::array fields{
      field<&T::id>("id"),           field<&T::meno>("meno"),   field<&T::email>("email"),
      field<&T::emaily>("emaily"),   field<&T::telefon>("telefon"), field<&T::firma>("firma"),
      field<&T::pozicia>("pozicia"),
  };
};

template <>
struct RecordTraits<GoogleKontakty> {
  using T = GoogleKontakty;
  static constexpr std::string_view name = "GoogleKontakty";
  static constexpr std::array fields{field<&T::kontakty>("kontakty"), field<&T::dovod>("dovod", kOptional)};
};

}  // namespace pelinar::core::json
