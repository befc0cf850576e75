// Calendar-data texts to event rows: dates as written, VALARM, DTEND rules, no recurrence expansion.
#include <gtest/gtest.h>

#include "pelinar/core/ical_events.hpp"

namespace pelinar::core {
namespace {

// The events must end with their own CRLF; otherwise END:VCALENDAR would be glued to the last line
// and no longer be a line of its own.
std::string cal(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}
// The body needs a closing CRLF for the same reason. The row without END:VEVENT is written by hand
// because this helper would close the event.
std::string vevent(const std::string& body) { return "BEGIN:VEVENT\r\n" + body + "END:VEVENT\r\n"; }

// Builds an expected row. The calendar name and colour are fixed to the values that EventRules
// passes to the reader, so a change here has to be made there too.
DavEvent ev(std::string uid, std::string title, std::string date, std::optional<std::string> date_to,
            std::optional<std::string> time, std::optional<std::string> time_to, bool all_day, std::string location = "") {
  return {std::move(uid), std::move(title), std::move(date), std::move(date_to), std::move(time), std::move(time_to),
          all_day, std::move(location), "Práca", "#FF2968"};
}

TEST(IcalEvents, EventRules) {
  struct Case {
    std::string what;
    std::string text;
    std::vector<DavEvent> events;
  };
  // The order of lines matters for date_to. In "timed, one day" DTSTART comes first, so a DTEND on
  // the same date leaves date_to empty and sets just time_to. In the row for UID h DTEND is read
  // first, before there is a start to compare with, and 2026-03-06 stays although both dates are
  // equal. An all-day DTEND is kept as written: 20260306 gives 2026-03-06 and is not moved back to
  // the last day covered.
  const Case cases[] = {
      {"all-day", cal(vevent("UID:a\r\nSUMMARY:Deň\r\nDTSTART;VALUE=DATE:20260305\r\nDTEND;VALUE=DATE:20260306\r\n")),
       {ev("a", "Deň", "2026-03-05", "2026-03-06", std::nullopt, std::nullopt, true)}},
      {"timed, one day", cal(vevent("UID:b\r\nSUMMARY:Porada\r\nDTSTART:20260305T090000\r\nDTEND:20260305T103000\r\n")),
       {ev("b", "Porada", "2026-03-05", std::nullopt, "09:00", "10:30", false)}},
      {"Z and TZID unconverted",
       cal(vevent("UID:c\r\nDTSTART:20260305T080000Z\r\nDTEND;TZID=America/New_York:20260306T010000\r\n")),
       {ev("c", "", "2026-03-05", "2026-03-06", "08:00", "01:00", false)}},
      {"VALARM keeps its lines", cal(vevent("UID:d\r\nSUMMARY:Vlastný\r\nDTSTART:20260305T090000\r\n"
                                           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nSUMMARY:Pripomienka\r\nDTSTART:20990101T000000\r\n"
                                           "TRIGGER:-PT15M\r\nEND:VALARM\r\nLOCATION:Sála\\, 2. poschodie\r\n")),
       {ev("d", "Vlastný", "2026-03-05", std::nullopt, "09:00", std::nullopt, false, "Sála, 2. poschodie")}},
      {"no DTSTART", cal(vevent("UID:e\r\nSUMMARY:Bez začiatku\r\n")), {}},
      {"no END:VEVENT", cal("BEGIN:VEVENT\r\nUID:f\r\nDTSTART:20260305\r\n"), {}},
      {"master and override",
       cal(vevent("UID:g\r\nSUMMARY:Týždenne\r\nDTSTART:20260302T100000\r\nRRULE:FREQ=WEEKLY\r\n") +
           vevent("UID:g\r\nRECURRENCE-ID:20260309T100000\r\nSUMMARY:Presunuté\r\nDTSTART:20260310T120000\r\n")),
       {ev("g", "Týždenne", "2026-03-02", std::nullopt, "10:00", std::nullopt, false),
        ev("g", "Presunuté", "2026-03-10", std::nullopt, "12:00", std::nullopt, false)}},
      {"DTEND before DTSTART keeps date_to",
       cal(vevent("UID:h\r\nDTEND:20260306T100000\r\nDTSTART:20260306T090000\r\n")),
       {ev("h", "", "2026-03-06", "2026-03-06", "09:00", "10:00", false)}},
      {"DTEND same date, date form", cal(vevent("UID:i\r\nDTSTART;VALUE=DATE:20260305\r\nDTEND;VALUE=DATE:20260305\r\n")),
       {ev("i", "", "2026-03-05", std::nullopt, std::nullopt, std::nullopt, true)}},
      {"SUMMARY unescaped, UID not", cal(vevent("UID:x\\,y\r\nSUMMARY:a\\;b\\nc\r\nDTSTART:20260305\r\n")),
       {ev("x\\,y", "a;b\nc", "2026-03-05", std::nullopt, std::nullopt, std::nullopt, true)}},
      {"a VTODO is not an event", cal("BEGIN:VTODO\r\nSUMMARY:t\r\nDTSTART:20260305\r\nEND:VTODO\r\n"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing whole vectors also checks the number of rows and their order: the override follows
    // its master as a second row with the same UID, and an event without DTSTART yields no row at
    // all.
    EXPECT_EQ(read_ical_events(c.text, "Práca", "#FF2968"), c.events);
  }
}

// The dumped text is compared character for character, so the order of the keys counts. An absent
// optional must appear as null rather than be left out, while an empty location stays an empty
// string.
TEST(IcalEvents, JsonKeysInOrder) {
  auto j = dav_event_json(ev("u", "t", "2026-03-05", std::nullopt, "09:00", std::nullopt, false));
  EXPECT_EQ(json::dump(j),
            R"({"uid":"u","title":"t","date":"2026-03-05","date_to":null,"time":"09:00","time_to":null,)"
            R"("all_day":false,"location":"","calendar":"Práca","color":"#FF2968"})");
}

}  // namespace
}  // namespace pelinar::core
