/*
 * Fetches calendar data, single items and notifications from the Zorvelo server named in the
 * profile, and keeps a per-device mark of the highest notification id seen so far. Every request
 * starts by loading the profile, which supplies the server address and, for the calendar, the
 * company filter. Notifications come back whole and are flagged here against the stored mark,
 * which is read again under a process-wide lock once the answer has arrived.
 */
#include "pelinar/core/zorvelo_calendar.hpp"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_google_token.hpp"

namespace pelinar::core {

namespace {

// Overlapping fetches (the timer and a click) re-read, flag and raise the mark one at a time, so
// no notification is flagged twice and a slower fetch never lowers the mark.
std::mutex& mark_lock() {
  static std::mutex lock;
  return lock;
}

// A missing setting counts as 0, the same value notification_mark gives for unreadable text, so
// both act like a device that has not fetched yet.
Result<std::int64_t> stored_mark(Store& store) {
  auto row = device_setting_get(store, kNotificationMarkKey);
  if (!row) return std::unexpected(row.error());
  return *row ? notification_mark(**row) : 0;
}

}  // namespace

Result<ZorveloKalendar> zorvelo_kalendar(Store& store, std::string_view od, std::string_view do_, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  std::string path = fmt::format("/api/pelinar/kalendar?od={}&do={}{}", od, do_, ws_query(profile->zorvelo.firmy));
  return zorvelo_get<ZorveloKalendar>(profile->zorvelo.url, path, link);
}

Result<ZorveloPolozka> zorvelo_polozka(Store& store, std::string_view typ, std::int64_t id,
                                       std::optional<std::int64_t> partner, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  if (profile->zorvelo.url.empty()) return std::unexpected(CoreError::other(std::string(kZorveloNotSetText)));
  // Only a partner id of 1 or more is sent; an absent, zero or negative one leaves the parameter
  // out.
  std::string bridged = partner && *partner >= 1 ? fmt::format("&partner={}", *partner) : std::string();
  std::string path = fmt::format("/api/pelinar/polozka?typ={}&id={}{}", percent_encode(typ), id, bridged);
  return zorvelo_get<ZorveloPolozka>(profile->zorvelo.url, path, link);
}

std::int64_t notification_mark(std::string_view stored) {
  std::string_view digits = stored;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !(digits.front() == '-' || (digits.front() >= '0' && digits.front() <= '9'))) return 0;
  // from_chars takes a minus but no plus, so a leading plus was dropped by hand; this check keeps
  // "+-5" from being read as -5.
  if (digits.front() == '-' && stored.front() == '+') return 0;
  std::int64_t mark = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mark);
  // Trailing text such as "12x" and numbers beyond 64 bits both give 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return mark;
}

Result<std::vector<ZorveloNotifikacia>> zorvelo_notifikacie(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  if (profile->zorvelo.url.empty()) return std::vector<ZorveloNotifikacia>{};
  // A store that cannot be read fails here, before any request; the value itself is read again
  // under the lock.
  if (auto since = stored_mark(store); !since) return std::unexpected(since.error());

  // The whole bell every time: what is new is decided here, per device.
  auto bell = zorvelo_get<ZorveloNotifikacie>(profile->zorvelo.url, "/api/pelinar/notifikacie?since=0", link);
  if (!bell) return std::unexpected(bell.error());

  std::lock_guard lock(mark_lock());
  auto since = stored_mark(store);
  if (!since) return std::unexpected(since.error());
  // With a mark of 0 nothing is new, so the first fetch only sets the mark. With a mark of 40, id
  // 41 is flagged and id 40 is not.
  for (auto& n : bell->notifikacie) n.nova = *since != 0 && n.id > *since;
  if (bell->max_id > *since)
    if (auto saved = device_setting_set(store, kNotificationMarkKey, fmt::format("{}", bell->max_id)); !saved)
      return std::unexpected(saved.error());
  return std::move(bell->notifikacie);
}

}  // namespace pelinar::core
