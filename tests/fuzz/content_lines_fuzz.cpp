// libFuzzer target: the vCard/iCalendar line readers and the card and event readers built on
// them, on arbitrary text.
// Properties: nothing fails or crashes; unfolding never makes text (it only drops line breaks
// and one continuation blank each); a line splits exactly when it holds a ":" and its value is
// the text after the first one; unescaping never lengthens; every kept card has a name or an
// e-mail address and every event a start date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pelinar/core/content_lines.hpp"
#include "pelinar/core/ical_events.hpp"
#include "pelinar/core/vcard_contacts.hpp"

using namespace pelinar::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  auto lines = unfold_content_lines(text);
  for (const auto& line : lines) {
    total += line.size();
    auto parsed = parse_content_line(line);
    auto colon = line.find(':');
    if (parsed.has_value() != (colon != std::string::npos)) std::abort();
    if (parsed) {
      if (parsed->value != std::string_view(line).substr(colon + 1)) std::abort();
      if (unescape_text_value(parsed->value).size() > parsed->value.size()) std::abort();
      IcalDate d = parse_ical_date(parsed->params, parsed->value);
      if (d.time && d.time->size() != 5) std::abort();
    }
  }
  if (total > text.size()) std::abort();
  for (const auto& c : read_vcard_contacts(text))
    if (c.name.empty() && c.email.empty()) std::abort();
  for (const auto& e : read_ical_events(text, "k", "#000000"))
    if (e.date.empty()) std::abort();  // (date_to may equal date when DTEND came before DTSTART)
  return 0;
}
