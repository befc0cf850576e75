/*
 * Builds default settings values, converts a profile to and from JSON, and formats a time point as
 * UTC text; the functions share no state, and a failed parse comes back as the error of
 * std::expected.
 */
#include "pelinar/core/profile.hpp"

#include <fmt/format.h>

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

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // floor rounds toward minus infinity where duration_cast would truncate toward zero, so one
  // nanosecond before 1970 falls on day -1 and prints as 1969-12-31T23:59:59.999999999+00:00.
  auto day = floor<days>(ns);
  auto in_day = ns - day;  // 0 ≤ in_day < 1 day, also before 1970
  year_month_day ymd{sys_days{day}};
  hh_mm_ss<nanoseconds> hms{in_day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  auto frac = hms.subseconds().count();  // 0 … 999'999'999
  // Writes the fewest of three, six or nine digits that lose nothing: 1'500'000 ns is no whole
  // millisecond, so it gives .001500, while a whole second gets no fraction.
  if (frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  out += "+00:00";
  return out;
}

}  // namespace pelinar::core
