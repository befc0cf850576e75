/*
 * Turns iCalendar text into a flat list of events, and one event into JSON. read_ical_events walks
 * the unfolded lines once; its state is the open event and an alarm flag. BEGIN of a VEVENT opens
 * an event, the lines inside fill it and its END hands it over, while lines that cannot be parsed
 * are skipped.
 */
#include "pelinar/core/ical_events.hpp"

#include <strings.h>

#include "pelinar/core/content_lines.hpp"

namespace pelinar::core {

namespace {

bool is(std::string_view value, std::string_view word) {
  return value.size() == word.size() && strncasecmp(value.data(), word.data(), word.size()) == 0;
}

// An absent value becomes null, so the key is present either way and stays distinct from an empty
// string.
json::Ordered optional_text(const std::optional<std::string>& s) { return s ? json::Ordered(*s) : json::Ordered(nullptr); }

}  // namespace

json::Ordered dav_event_json(const DavEvent& e) {
  json::Ordered o = json::Ordered::object();
  o["uid"] = e.uid;
  o["title"] = e.title;
  o["date"] = e.date;
  o["date_to"] = optional_text(e.date_to);
  o["time"] = optional_text(e.time);
  o["time_to"] = optional_text(e.time_to);
  o["all_day"] = e.all_day;
  o["location"] = e.location;
  o["calendar"] = e.calendar;
  o["color"] = e.color;
  return o;
}

std::vector<DavEvent> read_ical_events(std::string_view text, std::string_view calendar, std::string_view color) {
  std::vector<DavEvent> out;
  std::optional<DavEvent> event;
  bool in_alarm = false;
  for (const std::string& raw : unfold_content_lines(text)) {
    auto line = parse_content_line(raw);
    if (!line) continue;
    const std::string& name = line->name;
    std::string_view value = line->value;
    if (name == "BEGIN" && is(value, "VEVENT")) {
      event.emplace();
      event->calendar = std::string(calendar);
      event->color = std::string(color);
      continue;
    }
    if (name == "END" && is(value, "VEVENT")) {
      // An event without a start date is dropped, and so is one still open when the text ends.
      if (event && !event->date.empty()) out.push_back(std::move(*event));
      event.reset();
      continue;
    }
    if (name == "BEGIN" && is(value, "VALARM")) {
      in_alarm = true;
      continue;
    }
    if (name == "END" && is(value, "VALARM")) {
      in_alarm = false;
      continue;
    }
    // An alarm's own properties must not overwrite those of the event around it.
    if (in_alarm || !event) continue;
    if (name == "UID") {
      event->uid = std::string(value);
    } else if (name == "SUMMARY") {
      event->title = unescape_text_value(value);
    } else if (name == "LOCATION") {
      event->location = unescape_text_value(value);
    } else if (name == "DTSTART") {
      IcalDate d = parse_ical_date(line->params, value);
      event->date = std::move(d.date);
      event->time = std::move(d.time);
      event->all_day = d.all_day;
    } else if (name == "DTEND") {
      IcalDate d = parse_ical_date(line->params, value);
      event->time_to = std::move(d.time);
      // date_to stays unset when the end has the date already read as the start: 10:00 to 11:00 on
      // one day sets just time_to.
      if (d.date != event->date) event->date_to = std::move(d.date);
    }
  }
  return out;
}

}  // namespace pelinar::core
