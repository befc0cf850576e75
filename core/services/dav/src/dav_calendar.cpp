// Reading the events of the DAV calendars for the calendar view.
#include <fmt/format.h>

#include "pelinar/core/dav.hpp"
#include "pelinar/core/dav_multistatus.hpp"
#include "pelinar/core/dav_request.hpp"
#include "pelinar/core/ical_events.hpp"

namespace pelinar::core {

// Expects the dates without dashes, the basic form iCalendar uses. The range covers both days in
// full, in UTC: 20240301 and 20240302 give 20240301T000000Z to 20240302T235959Z.
std::string calendar_query_body(std::string_view from, std::string_view to) {
  return fmt::format(
      R"(<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-data/></d:prop>)"
      R"(<c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"><c:time-range start="{}T000000Z" end="{}T235959Z"/>)"
      R"(</c:comp-filter></c:comp-filter></c:filter></c:calendar-query>)",
      from, to);
}

// Only a profile that cannot be loaded fails the whole call. A missing password or a failed
// request becomes an error line and the loop moves on, so one unreachable server does not hide the
// events of the others.
Result<json::Ordered> dav_events(Store& store, Vault& vault, std::string_view from, std::string_view to,
                                 const ExtraTrustAnchors& trust) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto no_dashes = [](std::string_view s) {
    std::string out(s);
    std::erase(out, '-');
    return out;
  };
  // Callers pass dates such as 2024-03-01, which become 20240301 here. The body does not depend on
  // the calendar, so it is built once for all requests.
  std::string body = calendar_query_body(no_dashes(from), no_dashes(to));

  json::Ordered events = json::Ordered::array();
  json::Ordered errors = json::Ordered::array();
  for (const DavAccount& account : profile->dav) {
    for (const Collection& calendar : account.calendars) {
      if (!calendar.enabled) continue;
      auto fail = [&](const CoreError& e) { errors.push_back(fmt::format("{} / {}: {}", account.name, calendar.name, e.display())); };
      auto password = vault.get(dav_vault_key(account.id));
      if (!password) {
        fail(password.error());
        continue;
      }
      auto answer = dav_request(dav_http_agent(trust), "REPORT", calendar.href,
                                basic_auth_header(account.username, password->view()), "1", body);
      if (!answer) {
        fail(answer.error());
        continue;
      }
      // One answer can carry several calendar-data values, and each of them several events; every
      // event is given its calendar's name and colour for display.
      for (const std::string& data : multistatus_values(*answer, dav_ns::kCalDav, "calendar-data"))
        for (const DavEvent& e : read_ical_events(data, calendar.name, calendar.color)) events.push_back(dav_event_json(e));
    }
  }
  return json::Ordered::array({std::move(events), std::move(errors)});
}

}  // namespace pelinar::core
