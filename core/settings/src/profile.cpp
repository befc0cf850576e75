/*
 * Keeps the profile as one JSON text in the row with id 1 of the table profile. Loading passes
 * that text through profile_of_row; saving turns the whole Profile into JSON and replaces the row.
 * update_profile and replace_profile hold profile_mutex from their load to their save, so neither
 * can overwrite the other's change halfway. The plain load and save functions take no lock.
 */
#include "pelinar/core/profile.hpp"

#include <fmt/format.h>

#include "pelinar/core/store.hpp"

namespace pelinar::core {

SyncNastavenie default_sync_nastavenie() { return {}; }
AiNastavenie default_ai_nastavenie() { return {}; }

Profile default_profile() {
  Profile p;
  p.version = 1;
  p.appearance = Appearance{.theme = "system", .density = "comfortable", .font_size = 14, .skin = "fresh", .threads = true};
  return p;
}

std::expected<Profile, json::ParseError> profile_from_json(std::string_view text) {
  return json::from_text<Profile>(text);
}

std::expected<Profile, std::string> profile_from_ipc(const json::Value& value) { return json::from_value<Profile>(value); }

std::string profile_to_json(const Profile& profile) { return json::to_text(profile); }

Result<std::optional<std::string>> load_profile_text(Store& store) {
  return store.read([](sql::Connection& c) {
    return c.query_optional("SELECT json FROM profile WHERE id = 1", [](const sql::Row& r) { return r.text(0); });
  });
}

// A missing row gives the default profile, but text that does not parse is an error, so
// update_profile stops before it could save defaults over it.
Result<Profile> profile_of_row(const std::optional<std::string>& row) {
  if (!row) return default_profile();
  auto p = profile_from_json(*row);
  if (!p) return std::unexpected(json::to_core_error(p.error()));
  return std::move(*p);
}

Result<Profile> load_profile(Store& store) {
  return store.read([](sql::Connection& c) -> Result<Profile> {
    auto row = c.query_optional("SELECT json FROM profile WHERE id = 1",
                                [](const sql::Row& r) { return r.text(0); });
    if (!row) return std::unexpected(row.error());
    return profile_of_row(*row);
  });
}

Result<void> save_profile_unstamped(sql::Connection& c, const Profile& profile) {
  auto r = c.execute("INSERT INTO profile (id, json) VALUES (1, ?1) ON CONFLICT(id) DO UPDATE SET json=excluded.json",
                     profile_to_json(profile));
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> save_profile_unstamped(Store& store, const Profile& profile) {
  return store.with([&](sql::Connection& c) { return save_profile_unstamped(c, profile); });
}

Result<void> save_profile(Store& store, const Profile& profile) {
  Profile copy = profile;
  copy.updated_at = rfc3339_utc(std::chrono::system_clock::now());
  return save_profile_unstamped(store, copy);
}

namespace {

std::mutex profile_mutex;

}  // namespace

// std::mutex is not recursive: a thread holding this lock must not call update_profile or
// replace_profile, which take it again.
std::unique_lock<std::mutex> lock_profile() { return std::unique_lock(profile_mutex); }

Result<Profile> update_profile(Store& store, const std::function<Result<void>(Profile&)>& change) {
  auto lock = lock_profile();
  auto p = load_profile(store);
  if (!p) return std::unexpected(p.error());
  // An error from change ends the call before the save, so the stored row stays as it was. The
  // stamp is set afterwards and overrides an updated_at written by change.
  if (auto c = change(*p); !c) return std::unexpected(c.error());
  p->updated_at = rfc3339_utc(std::chrono::system_clock::now());
  if (auto s = save_profile_unstamped(store, *p); !s) return std::unexpected(s.error());
  return std::move(*p);
}

Result<void> replace_profile(Store& store, Profile profile) {
  auto lock = lock_profile();
  // The stored snoozes win over the incoming ones; if the load fails, the incoming ones stay and
  // the save still goes ahead.
  if (auto stored = load_profile(store)) profile.snoozes = std::move(stored->snoozes);
  return save_profile(store, profile);
}

}  // namespace pelinar::core
