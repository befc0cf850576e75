// Whether a Date header value is a date-time of RFC 5322 (or its obsolete forms) through and
// through. GMime's date reader skips what it does not understand and reads a garbled time as
// midnight ("10:00:t" → 00:00:00), so a value is handed to it only when every part of it is
// understood; anything else counts as an unreadable date.
#pragma once

#include <string_view>

namespace pelinar::core {

// Parts, in any order, separated by blanks and commas, comments "( … )" skipped: an optional
// day name, the day and the year (1 to 4 digits each), a month name, the time hh:mm or hh:mm:ss
// (hour 0-23, minute 0-59, second 0-60) and an optional zone (+hhmm / -hhmm, or a zone name of
// RFC 5322; a numeric zone may be followed by a name of up to five letters, as in "+0200 CEST").
bool is_complete_date(std::string_view value);

}  // namespace pelinar::core
