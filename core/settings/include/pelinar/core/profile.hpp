// Profile: the settings document of the whole program, one JSON object of 17 keys in row 1 of
// table `profile`, and every record it carries.
//
// The document is read whole and written whole. Every feature that changes its own key does
// load → change → save under the process-wide profile lock (ProfileLock / modify_profile), so
// two such changes made at the same time both survive. The document is not cached: each load
// reads and decodes the row again.
//
// Defaults come in three sets and are easy to mix up:
//   - a key missing inside a record's object takes the value a default-constructed record has
//     (Appearance{}.threads is true, ZorveloNastavenie{}.google_kontakty is true, …);
//   - a key missing from the document takes the value a default-constructed Profile has
//     (Profile{}.appearance is all empty with threads false, Profile{}.zorvelo has
//     google_kontakty false);
//   - with no stored row, load_profile answers default_profile() (version 1, appearance
//     "system"/"comfortable"/14/"fresh"/threads true).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/rfc3339.hpp"

namespace pelinar::core {

// Settings of this device's link to the companion server.
struct ZorveloNastavenie {
  std::string url;
  std::string nazov;
  std::string pouzivatel;
  std::string sparovane_at;
  std::vector<std::int64_t> firmy;
  bool posta = false;
  std::vector<std::int64_t> posta_ucty;
  bool google_kontakty = true;
  bool pouzivam = false;
  bool operator==(const ZorveloNastavenie&) const = default;
};

// An address book or a calendar of a DAV account.
struct Collection {
  std::string href;
  std::string name;
  bool enabled = true;
  std::string color;
  bool operator==(const Collection&) const = default;
};

struct DavAccount {
  std::string id;
  std::string name;
  std::string provider;
  std::string username;
  std::string carddav_url;
  std::string caldav_url;
  std::vector<Collection> addressbooks;
  std::vector<Collection> calendars;
  std::string color;
  bool operator==(const DavAccount&) const = default;
};

struct Signature {
  std::string id;
  std::string name;
  std::string source;  // "zorvelo:{id}" for entries imported from the companion server
  std::string html;
  std::string mobile_html;
  std::vector<std::string> default_for;
  bool operator==(const Signature&) const = default;
};

// One of the user's mail rules.
struct Rule {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string field;
  std::string contains;
  std::string action;
  bool operator==(const Rule&) const = default;
};

struct Appearance {
  std::string theme;
  std::string density;
  std::uint8_t font_size = 0;
  std::string skin;
  bool threads = true;
  std::string swipe_right;
  std::string swipe_left;
  bool operator==(const Appearance&) const = default;
};

// The platform this program writes into its own entry of `devices`.
inline constexpr std::string_view kDevicePlatform = "linux";

// A device taking part in the profile sync.
struct DeviceInfo {
  std::string id;
  std::string name;
  std::string platform;  // kDevicePlatform for this program; other devices write their own
  std::string app_version;
  std::string last_sync;
  bool operator==(const DeviceInfo&) const = default;
};

// A group into which mail accounts are sorted.
struct Group {
  std::string id;
  std::string name;
  std::string color;
  bool operator==(const Group&) const = default;
};

// How deep mail is synchronised and how long cached bodies live.
struct SyncNastavenie {
  std::uint32_t days = 0;
  std::string prilohy = "pri_otvoreni";
  std::uint32_t prilohy_dni = 30;
  std::uint32_t cache_dni = 0;
  bool operator==(const SyncNastavenie&) const = default;
};

struct AiNastavenie {
  bool enabled = true;
  std::string provider = "auto";
  std::string ollama_model;
  std::string ollama_url = "http://127.0.0.1:11434";
  bool ollama_autostart = true;
  bool suhlas_mimo_zariadenia = false;
  bool styl_z_odoslanych = true;
  bool operator==(const AiNastavenie&) const = default;
};

// A message put aside until `until` (RFC 3339 text, compared as text).
struct Snooze {
  std::string account;
  std::string message_id;
  std::string folder;
  std::string subject;
  std::string from;
  std::string until;
  std::string created_at;
  bool operator==(const Snooze&) const = default;
};

struct SpamPravidlo {
  std::string id;
  std::string druh;  // "povol", "blok", "slovo"
  std::string hodnota;
  std::string ucet;
  std::string vytvorene;
  bool operator==(const SpamPravidlo&) const = default;
};

struct SpamNastavenie {
  std::vector<SpamPravidlo> pravidla;
  bool skore = true;
  std::uint32_t prah = 5;
  bool operator==(const SpamNastavenie&) const = default;
};

// The whole document. A default-constructed Profile holds the value of every key as it reads
// when the key is missing (see the header comment); `version` has no such value: it is required.
struct Profile {
  std::uint32_t version = 0;
  ZorveloNastavenie zorvelo = {.google_kontakty = false};
  std::vector<DavAccount> dav;
  std::vector<std::string> account_order;
  std::string default_account;
  std::vector<Signature> signatures;
  std::vector<Rule> rules;
  Appearance appearance = {.threads = false};
  std::vector<DeviceInfo> devices;
  std::vector<Group> groups;
  std::map<std::string, std::string> account_groups;
  SyncNastavenie sync;
  AiNastavenie ai;
  std::vector<Snooze> snoozes;
  SpamNastavenie spam;
  std::map<std::string, std::string> odpoved_na;
  std::string updated_at;
  bool operator==(const Profile&) const = default;
};

SyncNastavenie default_sync_nastavenie();
AiNastavenie default_ai_nastavenie();
// The document that stands in while no row exists (never written by reading).
Profile default_profile();

// Readers. The text reader serves the stored row and a synchronised payload; its errors carry
// line and column. The value reader serves the argument of set_profile.
std::expected<Profile, json::ParseError> profile_from_json(std::string_view text);
std::expected<Profile, std::string> profile_from_ipc(const json::Value& value);
// The writer of the stored row and of command answers (one compact object, fixed key order).
std::string profile_to_json(const Profile& profile);
inline std::string profile_to_ipc(const Profile& profile) { return profile_to_json(profile); }

class Store;
namespace sql {
class Connection;
}

// Store operations on row 1 of table `profile`. Each takes the store lock for its own statement
// only (load_profile also while decoding). JSON errors are CoreError Other "JSON: {message}".
// No row: load_profile answers default_profile() and writes nothing.
Result<Profile> load_profile(Store& store);
// The stored row's text as it is; none without a row.
Result<std::optional<std::string>> load_profile_text(Store& store);
// The document of a row's text (the defaults without a row), as load_profile decodes it.
Result<Profile> profile_of_row(const std::optional<std::string>& row);
// Stores a copy of the document stamped with the current time (`updated_at`); the caller's
// document is not changed.
Result<void> save_profile(Store& store, const Profile& profile);
// Stores the document with its own `updated_at` (a document taken over from the profile sync).
Result<void> save_profile_unstamped(Store& store, const Profile& profile);
// The same on a connection the caller holds (inside a transaction with other writes).
Result<void> save_profile_unstamped(sql::Connection& c, const Profile& profile);

// Every load → change → save of the document runs under this one process-wide lock, so that
// concurrent changes of different keys (set_profile, snoozing, rules, DAV, companion switches,
// the profile sync) never undo each other. Hold it only around the three steps, never across
// network work.
std::unique_lock<std::mutex> lock_profile();
// load → change → save_profile under lock_profile(). A failing load or change stores nothing.
// Gives the document as stored (with its new stamp).
Result<Profile> update_profile(Store& store, const std::function<Result<void>(Profile&)>& change);

// Stores the whole document sent by the front end (set_profile) under the profile lock. The
// stored `snoozes` stay: they change through their own commands while the front end holds an
// older copy. When the stored row cannot be read there are none to keep and the document's own
// list is stored, so that a damaged row can still be replaced.
Result<void> replace_profile(Store& store, Profile profile);

}  // namespace pelinar::core

// ------------------------------------------------------------------ JSON descriptions
namespace pelinar::core::json {

template <>
struct RecordTraits<ZorveloNastavenie> {
  using T = ZorveloNastavenie;
  static constexpr std::string_view name = "ZorveloNastavenie";
  static constexpr std::array fields{
      field<&T::url>("url"),
      field<&T::nazov>("nazov"),
      field<&T::pouzivatel>("pouzivatel"),
      field<&T::sparovane_at>("sparovane_at"),
      field<&T::firmy>("firmy"),
      field<&T::posta>("posta"),
      field<&T::posta_ucty>("posta_ucty"),
      field<&T::google_kontakty>("google_kontakty"),
      field<&T::pouzivam>("pouzivam"),
  };
};

template <>
struct RecordTraits<Collection> {
  using T = Collection;
  static constexpr std::string_view name = "Collection";
  static constexpr std::array fields{
      field<&T::href>("href", kRequired),
      field<&T::name>("name", kRequired),
      field<&T::enabled>("enabled"),
      field<&T::color>("color"),
  };
};

template <>
struct RecordTraits<DavAccount> {
  using T = DavAccount;
  static constexpr std::string_view name = "DavAccount";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::name>("name", kRequired),
      field<&T::provider>("provider", kRequired),
      field<&T::username>("username", kRequired),
      field<&T::carddav_url>("carddav_url", kRequired),
      field<&T::caldav_url>("caldav_url", kRequired),
      field<&T::addressbooks>("addressbooks"),
      field<&T::calendars>("calendars"),
      field<&T::color>("color"),
  };
};

template <>
struct RecordTraits<Signature> {
  using T = Signature;
  static constexpr std::string_view name = "Signature";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::name>("name", kRequired),
      field<&T::source>("source"),
      field<&T::html>("html", kRequired),
      field<&T::mobile_html>("mobile_html"),
      field<&T::default_for>("default_for"),
  };
};

template <>
struct RecordTraits<Rule> {
  using T = Rule;
  static constexpr std::string_view name = "Rule";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::name>("name", kRequired),
      field<&T::enabled>("enabled", kRequired),
      field<&T::field>("field", kRequired),
      field<&T::contains>("contains", kRequired),
      field<&T::action>("action", kRequired),
  };
};

template <>
struct RecordTraits<Appearance> {
  using T = Appearance;
  static constexpr std::string_view name = "Appearance";
  static constexpr std::array fields{
      field<&T::theme>("theme"),
      field<&T::density>("density"),
      field<&T::font_size>("font_size"),
      field<&T::skin>("skin"),
      field<&T::threads>("threads"),
      field<&T::swipe_right>("swipe_right"),
      field<&T::swipe_left>("swipe_left"),
  };
};

template <>
struct RecordTraits<DeviceInfo> {
  using T = DeviceInfo;
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::name>("name"),
      field<&T::platform>("platform"),
      field<&T::app_version>("app_version"),
      field<&T::last_sync>("last_sync"),
  };
};

template <>
struct RecordTraits<Group> {
  using T = Group;
  static constexpr std::string_view name = "Group";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::name>("name", kRequired),
      field<&T::color>("color"),
  };
};

template <>
struct RecordTraits<SyncNastavenie> {
  using T = SyncNastavenie;
  static constexpr std::string_view name = "SyncNastavenie";
  static constexpr std::array fields{
      field<&T::days>("days"),
      field<&T::prilohy>("prilohy"),
      field<&T::prilohy_dni>("prilohy_dni"),
      field<&T::cache_dni>("cache_dni"),
  };
};

template <>
struct RecordTraits<AiNastavenie> {
  using T = AiNastavenie;
  static constexpr std::string_view name = "AiNastavenie";
  static constexpr std::array fields{
      field<&T::enabled>("enabled"),
      field<&T::provider>("provider"),
      field<&T::ollama_model>("ollama_model"),
      field<&T::ollama_url>("ollama_url"),
      field<&T::ollama_autostart>("ollama_autostart"),
      field<&T::suhlas_mimo_zariadenia>("suhlas_mimo_zariadenia"),
      field<&T::styl_z_odoslanych>("styl_z_odoslanych"),
  };
};

template <>
struct RecordTraits<Snooze> {
  using T = Snooze;
  static constexpr std::string_view name = "Snooze";
  static constexpr std::array fields{
      field<&T::account>("account", kRequired),
      field<&T::message_id>("message_id", kRequired),
      field<&T::folder>("folder"),
      field<&T::subject>("subject"),
      field<&T::from>("from"),
      field<&T::until>("until", kRequired),
      field<&T::created_at>("created_at"),
  };
};

template <>
struct RecordTraits<SpamPravidlo> {
  using T = SpamPravidlo;
  static constexpr std::string_view name = "SpamPravidlo";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::druh>("druh", kRequired),
      field<&T::hodnota>("hodnota", kRequired),
      field<&T::ucet>("ucet"),
      field<&T::vytvorene>("vytvorene"),
  };
};

template <>
struct RecordTraits<SpamNastavenie> {
  using T = SpamNastavenie;
  static constexpr std::string_view name = "SpamNastavenie";
  static constexpr std::array fields{
      field<&T::pravidla>("pravidla"),
      field<&T::skore>("skore"),
      field<&T::prah>("prah"),
  };
};

template <>
struct RecordTraits<Profile> {
  using T = Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr std::array fields{
      field<&T::version>("version", kRequired),
      field<&T::zorvelo>("zorvelo"),
      field<&T::dav>("dav"),
      field<&T::account_order>("account_order"),
      field<&T::default_account>("default_account"),
      field<&T::signatures>("signatures"),
      field<&T::rules>("rules"),
      field<&T::appearance>("appearance"),
      field<&T::devices>("devices"),
      field<&T::groups>("groups"),
      field<&T::account_groups>("account_groups"),
      field<&T::sync>("sync"),
      field<&T::ai>("ai"),
      field<&T::snoozes>("snoozes"),
      field<&T::spam>("spam"),
      field<&T::odpoved_na>("odpoved_na"),
      field<&T::updated_at>("updated_at"),
  };
};

}  // namespace pelinar::core::json
