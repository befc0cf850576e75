// The companion server's calendar, work items and bell of notifications, read on demand.
//
// The calendar narrows to the chosen companies ("ws"); the work item and the notifications do
// not. Web addresses in these records are handed on as data: only the views open them, and
// only http and https. The notifications keep one mark per device ("zorvelo_notif_since" in
// the device settings, never synced): the highest max_id fetched here, raised only, so each
// device flags a notification as new at most once.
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

struct ZorveloUdalost {
  std::string id;
  std::string zdroj;
  std::string nazov;
  std::string datum;  // YYYY-MM-DD
  std::optional<std::string> datum_do;
  std::optional<std::string> cas;  // HH:MM
  std::optional<std::string> cas_do;
  bool cely_den = false;
  std::string farba;  // a CSS colour
  std::optional<std::string> poznamka;
  std::optional<std::string> miesto;
  std::optional<std::string> odkaz;
};

struct ZorveloUloha {
  std::string id;
  std::string zdroj;
  std::string nazov;
  std::optional<std::string> termin;
  std::string stav;
  std::string priorita;
  std::optional<std::string> projekt;
  std::optional<std::string> odkaz;
  std::optional<std::string> poznamka;
};

// The events and tasks of a range of days, with the range as the server states it.
struct ZorveloKalendar {
  std::string od;
  std::string do_;
  std::vector<ZorveloUdalost> udalosti;
  std::vector<ZorveloUloha> ulohy;
};

// One comment of a task or message of a ticket.
struct ZorveloPolozkaSprava {
  std::string text;
  std::optional<std::string> kto;
  std::optional<std::string> cas;
  bool interna = false;
};

// An item that a work item links to.
struct ZorveloSuvisiace {
  std::string typ;
  std::int64_t id = 0;
  std::string nazov;
  std::optional<std::string> stav;
};

// A task or a ticket.
struct ZorveloPolozka {
  std::string typ;  // "task" or "ticket"
  std::int64_t id = 0;
  std::string nazov;
  std::optional<std::string> popis, stav, priorita, termin, riesitel, projekt, firma, osoba, email, vytvorene,
      zmenene;
  std::string odkaz;
  std::vector<ZorveloPolozkaSprava> spravy;
  std::vector<ZorveloSuvisiace> suvisiace;
};

struct ZorveloNotifikacia {
  std::int64_t id = 0;
  bool nova = false;  // recomputed here against the device's mark
  std::optional<std::string> zdroj;
  bool cudzi = false;  // from a partner instance over the bridge
  std::optional<std::int64_t> partner_id;
  std::optional<std::string> typ;
  std::string nazov;
  std::optional<std::string> text;
  std::optional<std::string> odkaz;
  std::optional<std::string> ikona;
  std::optional<std::string> cas;
};

struct ZorveloNotifikacie {
  std::int64_t max_id = 0;
  std::vector<ZorveloNotifikacia> notifikacie;
};

inline constexpr std::string_view kZorveloNotSetText = "Zorvelo nie je nastavené";
inline constexpr std::string_view kNotificationMarkKey = "zorvelo_notif_since";

// The calendar of od..do (both passed into the query as given) for the chosen companies.
Result<ZorveloKalendar> zorvelo_kalendar(Store& store, std::string_view od, std::string_view do_,
                                         const ZorveloLink& link);

// One work item; `partner` names a bridged instance when it is 1 or more.
Result<ZorveloPolozka> zorvelo_polozka(Store& store, std::string_view typ, std::int64_t id,
                                       std::optional<std::int64_t> partner, const ZorveloLink& link);

// The whole bell with `nova` set for ids above the device's mark (none on a first fetch), and
// the mark raised to max_id. No companion address: an empty list, nothing asked or stored.
Result<std::vector<ZorveloNotifikacia>> zorvelo_notifikacie(Store& store, const ZorveloLink& link);

// The mark as stored: an optional sign and digits within the signed 64-bit range, else 0.
std::int64_t notification_mark(std::string_view stored);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<ZorveloUdalost> {
  using T = ZorveloUdalost;
  static constexpr std::string_view name = "ZorveloUdalost";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),           field<&T::zdroj>("zdroj", kRequired),
      field<&T::nazov>("nazov", kRequired),     field<&T::datum>("datum", kRequired),
      field<&T::datum_do>("datum_do", kOptional), field<&T::cas>("cas", kOptional),
      field<&T::cas_do>("cas_do", kOptional),   field<&T::cely_den>("cely_den", kRequired),
      field<&T::farba>("farba"),                field<&T::poznamka>("poznamka", kOptional),
      field<&T::miesto>("miesto", kOptional),   field<&T::odkaz>("odkaz", kOptional),
  };
};

// A task in the array form needs only its first three values; the rest may be left off.
template <>
struct RecordTraits<ZorveloUloha> {
  using T = ZorveloUloha;
  static constexpr std::string_view name = "ZorveloUloha";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),   field<&T::zdroj>("zdroj", kOptional), field<&T::nazov>("nazov", kRequired),
      field<&T::termin>("termin"),      field<&T::stav>("stav"),              field<&T::priorita>("priorita"),
      field<&T::projekt>("projekt"),    field<&T::odkaz>("odkaz"),            field<&T::poznamka>("poznamka"),
  };
};

template <>
struct RecordTraits<ZorveloKalendar> {
  using T = ZorveloKalendar;
  static constexpr std::string_view name = "ZorveloKalendar";
  static constexpr std::array fields{
      field<&T::od>("od", kRequired),
      field<&T::do_>("do", kRequired),
      field<&T::udalosti>("udalosti", kRequired),
      field<&T::ulohy>("ulohy"),
  };
};

template <>
struct RecordTraits<ZorveloPolozkaSprava> {
  using T = ZorveloPolozkaSprava;
  static constexpr std::string_view name = "ZorveloPolozkaSprava";
  static constexpr std::array fields{
      field<&T::text>("text", kRequired),
      field<&T::kto>("kto", kOptional),
      field<&T::cas>("cas", kOptional),
      field<&T::interna>("interna"),
  };
};

template <>
struct RecordTraits<ZorveloSuvisiace> {
  using T = ZorveloSuvisiace;
  static constexpr std::string_view name = "ZorveloSuvisiace";
  static constexpr std::array fields{
      field<&T::typ>("typ", kRequired),
      field<&T::id>("id", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::stav>("stav", kOptional),
  };
};

template <>
struct RecordTraits<ZorveloPolozka> {
  using T = ZorveloPolozka;
  static constexpr std::string_view name = "ZorveloPolozka";
  static constexpr std::array fields{
      field<&T::typ>("typ", kRequired),
      field<&T::id>("id", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::popis>("popis", kOptional),
      field<&T::stav>("stav", kOptional),
      field<&T::priorita>("priorita", kOptional),
      field<&T::termin>("termin", kOptional),
      field<&T::riesitel>("riesitel", kOptional),
      field<&T::projekt>("projekt", kOptional),
      field<&T::firma>("firma", kOptional),
      field<&T::osoba>("osoba", kOptional),
      field<&T::email>("email", kOptional),
      field<&T::vytvorene>("vytvorene", kOptional),
      field<&T::zmenene>("zmenene", kOptional),
      field<&T::odkaz>("odkaz"),
      field<&T::spravy>("spravy"),
      field<&T::suvisiace>("suvisiace"),
  };
};

template <>
struct RecordTraits<ZorveloNotifikacia> {
  using T = ZorveloNotifikacia;
  static constexpr std::string_view name = "ZorveloNotifikacia";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::nova>("nova"),
      field<&T::zdroj>("zdroj", kOptional),
      field<&T::cudzi>("cudzi"),
      field<&T::partner_id>("partner_id", kOptional),
      field<&T::typ>("typ", kOptional),
      field<&T::nazov>("nazov", kRequired),
      field<&T::text>("text", kOptional),
      field<&T::odkaz>("odkaz", kOptional),
      field<&T::ikona>("ikona", kOptional),
      field<&T::cas>("cas", kOptional),
  };
};

template <>
struct RecordTraits<ZorveloNotifikacie> {
  using T = ZorveloNotifikacie;
  static constexpr std::string_view name = "ZorveloNotifikacie";
  static constexpr std::array fields{
      field<&T::max_id>("max_id", kRequired),
      field<&T::notifikacie>("notifikacie", kRequired),
  };
};

}  // namespace pelinar::core::json
