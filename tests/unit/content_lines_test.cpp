// The four line readers of vCard and iCalendar, as tables of cases.
#include <gtest/gtest.h>

#include "pelinar/core/content_lines.hpp"

namespace pelinar::core {
namespace {

using Lines = std::vector<std::string>;

// A line break followed by one blank or tab is dropped together with that blank, so "FN:Ab", CRLF,
// " cd" reads as "FN:Abcd". Other breaks split, and a break at the very end leaves a last empty
// line: the first case gives three lines, the second, with no final break, two.
TEST(ContentLines, Unfold) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const Case cases[] = {
      {"FN:Ab\r\n cd\r\nUID:7\r\n", {"FN:Abcd", "UID:7", ""}},
      {"FN:Ab\n\tcd\nUID:7", {"FN:Abcd", "UID:7"}},
      {"FN:Ab\r\n \r\nUID:7", {"FN:Ab", "UID:7"}},           // a lone blank adds nothing
      {" lead\r\nX:1", {" lead", "X:1"}},                       // no line before: stays, blank included
      {"A:1\r\n  two blanks", {"A:1 two blanks"}},              // only one blank is the marker
      {"A:1\rB:2\r\n", {"A:1\rB:2", ""}},                       // a lone CR stays
      {"A:1\r\r\nB:2", {"A:1\r", "B:2"}},
      {"A:1\n\nB:2", {"A:1", "", "B:2"}},                       // empty pieces are lines
      {"", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unfold_content_lines(c.text), c.lines);
  }
}

// The first ":" ends the head and the first ";" in the head starts the parameters. The name comes
// back in capitals, the parameters in small letters and the value as it stood. In the quoted case
// the head is X;P="a, which leaves b":c as the value.
TEST(ContentLines, Parse) {
  struct Case {
    std::string line;
    bool splits;
    std::string name, params, value;
  };
  const Case cases[] = {
      {"tel;TYPE=CELL,PREF:0900 1", true, "TEL", "type=cell,pref", "0900 1"},
      {"item1.EMAIL;type=INTERNET:a", true, "ITEM1.EMAIL", "type=internet", "a"},
      {"FN:Ján Novák", true, "FN", "", "Ján Novák"},
      {"DTSTART;TZID=Europe/Bratislava:20260305T093000", true, "DTSTART", "tzid=europe/bratislava", "20260305T093000"},
      {"X;P=\"a:b\":c", true, "X", "p=\"a", "b\":c"},  // a ":" in quotes ends the head all the same
      {"NOTE:a:b", true, "NOTE", "", "a:b"},
      {"stray word", false, "", "", ""},
      {":only value", true, "", "", "only value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto l = parse_content_line(c.line);
    // A wrong answer must stop the test here, because the checks below read through the optional.
    // A line without ":" gives no result and has nothing more to compare.
    ASSERT_EQ(l.has_value(), c.splits);
    if (!l) continue;
    EXPECT_EQ(l->name, c.name);
    EXPECT_EQ(l->params, c.params);
    EXPECT_EQ(l->value, c.value);
  }
}

TEST(ContentLines, Unescape) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\\,b\\;c\\nd", "a,b;c\nd"},
      {"x\\\\ny", "x\\ny"},
      {"x\\ty", "x\\ty"},
      {"A\\NB", "A\nB"},
      {"end\\", "end\\"},
      {"\\\\\\\\", "\\\\"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(unescape_text_value(in), out);
  }
}

// The time keeps hours and minutes and drops the seconds, and a final Z or a tzid moves nothing:
// 093000Z reads as 09:30. A value=date parameter wins over a time in the value. What cannot be cut
// into a date comes back unchanged as the date, with no time and true as the third member.
TEST(ContentLines, IcalDate) {
  struct Case {
    std::string params, value;
    IcalDate reading;
  };
  const Case cases[] = {
      {"tzid=europe/bratislava", "20260305T093000", {"2026-03-05", "09:30", false}},
      {"", "20260305T093000Z", {"2026-03-05", "09:30", false}},
      {"value=date", "20260305", {"2026-03-05", std::nullopt, true}},
      {"", "20260305", {"2026-03-05", std::nullopt, true}},
      {"", " 20260305 ", {"2026-03-05", std::nullopt, true}},
      {"value=date-time", "20260305T093000", {"2026-03-05", "09:30", false}},
      {"x=1;value=date", "20260305T093000", {"2026-03-05", std::nullopt, true}},
      {"", "20260305T0930", {"20260305T0930", std::nullopt, true}},  // 9 to 14 characters
      {"", "2026", {"2026", std::nullopt, true}},
      {"value=date", "2026", {"2026", std::nullopt, true}},           // too short to cut
      {"", "2026030é", {"2026030é", std::nullopt, true}},             // 8 characters, not ASCII
      {"", "2026030éT093000Z", {"2026030éT093000Z", std::nullopt, true}},
      {"", "", {"", std::nullopt, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params + " " + c.value);
    EXPECT_EQ(parse_ical_date(c.params, c.value), c.reading);
  }
}

}  // namespace
}  // namespace pelinar::core
