// The events of a CalDAV calendar-data text as flat rows for the calendar view: each VEVENT
// with a start date gives one row; dates and times are the digits as written (no time zone is
// applied) and recurrence is not expanded, so a recurring event gives its master row plus one
// row per overridden instance the object carries. A VALARM's own lines never touch its event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/json.hpp"

namespace pelinar::core {

struct DavEvent {
  std::string uid;
  std::string title;
  std::string date;                    // "YYYY-MM-DD"
  std::optional<std::string> date_to;  // only when it differs from `date`
  std::optional<std::string> time;     // "HH:MM"
  std::optional<std::string> time_to;
  bool all_day = false;
  std::string location;
  std::string calendar;  // the calendar's name
  std::string color;     // the calendar's colour
  bool operator==(const DavEvent&) const = default;
};

// uid, title, date, date_to, time, time_to, all_day, location, calendar, color (null for none).
json::Ordered dav_event_json(const DavEvent& event);

std::vector<DavEvent> read_ical_events(std::string_view text, std::string_view calendar, std::string_view color);

}  // namespace pelinar::core
