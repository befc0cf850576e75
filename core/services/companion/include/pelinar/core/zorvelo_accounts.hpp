// Mail accounts shared through the companion server, in both directions.
//
//   - The overview (zorvelo_ucty_prehlad) reads the server's account summaries and says, per
//     account, what an import would do here: add it ("novy"), overwrite the local account with
//     the same address ("aktualizuje") or only test it ("rovnaky"). It writes nothing.
//   - The import (zorvelo_import_ucty) brings the server's accounts with their passwords onto
//     this device, binds Google accounts to the companion server for their tokens, merges the
//     server's groups into the settings document, tests every account by an IMAP login and
//     reports each outcome back to the server.
//   - The export (zorvelo_export_ucty) uploads this device's accounts with their passwords and
//     the user's groups (Google accounts stay: they have no password here).
//
// Local and server accounts are matched by e-mail address with ASCII letters compared without
// regard to case and every other byte exact. All network and vault work is done before the
// settings document is read for its one change, so changes saved meanwhile survive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

// One account as the server's account list gives it.
struct ZorveloUcet {
  std::int64_t id = 0;
  std::string nazov;
  std::string email;
  std::string username;
  std::string heslo;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string farba;
  std::optional<std::string> skupina;
  std::string auth = std::string(kAuthPassword);
};

// One account group as the server lists it.
struct ZorveloSkupina {
  std::string kluc;
  std::string nazov;
  std::string farba;
  std::int64_t poradie = 0;
};

// The server's summary of one shared account (no password).
struct ZorveloUcetPrehlad {
  std::int64_t id = 0;
  std::optional<std::string> skupina;
  std::string nazov;
  std::string email;
  std::string username;
  std::string imap_host;
  std::string smtp_host;
  std::string farba;
  std::string stav;
  std::optional<std::string> stav_at;
  std::optional<std::string> poznamka;
};

struct PlanRiadok {
  std::int64_t id = 0;
  std::string nazov;
  std::string email;
  std::string imap_host;
  std::string smtp_host;
  std::string stav;
  std::optional<std::string> poznamka;
  std::string akcia;  // "novy", "aktualizuje", "rovnaky"
  bool operator==(const PlanRiadok&) const = default;
};

struct UctyPrehlad {
  std::string zorvelo_url;  // as stored
  std::string pouzivatel;
  std::vector<PlanRiadok> plan;
  std::vector<Account> lokalne;
};

// The server's counts after an upload.
struct NahratieVysledok {
  std::uint32_t nove = 0;
  std::uint32_t upravene = 0;
  std::uint32_t preskocene = 0;
};

inline constexpr std::string_view kDefaultGroupColor = "#1E3A6E";
inline constexpr std::string_view kNoAccountsHereText = "na tomto zariadení nie sú žiadne účty";

// Equal lengths, ASCII letters compared without regard to case, every other byte exact.
bool same_address_ascii_case(std::string_view a, std::string_view b);

Result<UctyPrehlad> zorvelo_ucty_prehlad(Store& store, const ZorveloLink& link);

// GET "/api/pelinar/ucty" on the address, the server's order.
Result<std::vector<ZorveloUcet>> zorvelo_ucty(std::string_view url, const ZorveloLink& link);
// POST "/api/pelinar/ucty-stav" {id, poznamka, stav}; the answer's body is not read.
Result<void> zorvelo_ucty_stav(std::string_view url, std::int64_t id, std::string_view stav, std::string_view poznamka,
                               const ZorveloLink& link);

// Imports the server's accounts (only those in `iba` when it names any), one line per imported
// account in the server's order: "{email}: overené" or "{email}: {the login's error}". The test
// logins use `login` (its vault, none: the program's, also holds the companion token and the
// imported passwords).
Result<std::vector<std::string>> zorvelo_import_ucty(Store& store, const std::vector<std::int64_t>& iba,
                                                     const imap::SessionOptions& login, const ZorveloLink& link);

// Uploads this device's accounts and groups; answers the summary sentence.
Result<std::string> zorvelo_export_ucty(Store& store, const ZorveloLink& link);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<ZorveloUcet> {
  using T = ZorveloUcet;
  static constexpr std::string_view name = "ZorveloUcet";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::username>("username", kRequired),
      field<&T::heslo>("heslo", kRequired),
      field<&T::imap_host>("imap_host", kRequired),
      field<&T::imap_port>("imap_port", kRequired),
      field<&T::imap_security>("imap_security", kRequired),
      field<&T::smtp_host>("smtp_host", kRequired),
      field<&T::smtp_port>("smtp_port", kRequired),
      field<&T::smtp_security>("smtp_security", kRequired),
      field<&T::farba>("farba"),
      field<&T::skupina>("skupina"),
      field<&T::auth>("auth"),
  };
};

template <>
struct RecordTraits<ZorveloSkupina> {
  using T = ZorveloSkupina;
  static constexpr std::string_view name = "ZorveloSkupina";
  static constexpr std::array fields{
      field<&T::kluc>("kluc", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::farba>("farba"),
      field<&T::poradie>("poradie"),
  };
};

template <>
struct RecordTraits<ZorveloUcetPrehlad> {
  using T = ZorveloUcetPrehlad;
  static constexpr std::string_view name = "ZorveloUcetPrehlad";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::skupina>("skupina"),
      field<&T::nazov>("nazov", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::username>("username"),
      field<&T::imap_host>("imap_host", kRequired),
      field<&T::smtp_host>("smtp_host", kRequired),
      field<&T::farba>("farba"),
      field<&T::stav>("stav"),
      field<&T::stav_at>("stav_at"),
      field<&T::poznamka>("poznamka"),
  };
};

template <>
struct RecordTraits<PlanRiadok> {
  using T = PlanRiadok;
  static constexpr std::string_view name = "PlanRiadok";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::imap_host>("imap_host", kRequired),
      field<&T::smtp_host>("smtp_host", kRequired),
      field<&T::stav>("stav", kRequired),
      field<&T::poznamka>("poznamka"),
      field<&T::akcia>("akcia", kRequired),
  };
};

// The answer to the front end: zorvelo_url, pouzivatel, plan, lokalne (accounts as the account
// list writes them).
template <>
struct RecordTraits<UctyPrehlad> {
  using T = UctyPrehlad;
  static constexpr std::string_view name = "UctyPrehlad";
  static constexpr std::array fields{
      field<&T::zorvelo_url>("zorvelo_url", kRequired),
      field<&T::pouzivatel>("pouzivatel", kRequired),
      field<&T::plan>("plan", kRequired),
      field<&T::lokalne>("lokalne", kRequired),
  };
};

template <>
struct RecordTraits<NahratieVysledok> {
  using T = NahratieVysledok;
  static constexpr std::string_view name = "NahratieVysledok";
  static constexpr std::array fields{
      field<&T::nove>("nove", kRequired),
      field<&T::upravene>("upravene", kRequired),
      field<&T::preskocene>("preskocene", kRequired),
  };
};

}  // namespace pelinar::core::json
