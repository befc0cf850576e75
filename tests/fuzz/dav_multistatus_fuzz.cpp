// libFuzzer target: the multistatus reader on arbitrary server bytes (read as the lossy UTF-8
// text the request layer hands over).
// Properties: no crash, leak or undefined behaviour; the reader answers either nothing or whole
// responses; every text it gives is valid UTF-8 and trimmed; the streaming form hands over the
// same responses as the collecting one when the answer is whole, and multistatus_values agrees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelinar/core/dav_multistatus.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"

using namespace pelinar::core;

namespace {

void check_text(const std::string& s) {
  if (!unicode::is_valid_utf8(s)) std::abort();
  if (unicode::trim(s).size() != s.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body = text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto all = read_multistatus(body);
  std::vector<std::string> streamed;
  bool ok = for_each_dav_response(body, [&](DavResponse&& r) { streamed.push_back(r.href); });
  if (ok != all.has_value()) std::abort();
  if (!all) {
    // Responses before the fault may have been handed over; the collecting form gives none.
    if (!multistatus_values(body, dav_ns::kCardDav, "address-data").empty()) std::abort();
    return 0;
  }
  if (streamed.size() != all->size()) std::abort();
  for (std::size_t i = 0; i < streamed.size(); ++i)
    if (streamed[i] != (*all)[i].href) std::abort();
  std::size_t with_data = 0;
  for (const auto& r : *all) {
    check_text(r.href);
    for (const auto& p : r.properties) {
      check_text(p.text);
      for (const auto& h : p.hrefs) check_text(h);
    }
    if (r.find(dav_ns::kCardDav, "address-data")) ++with_data;
  }
  if (multistatus_values(body, dav_ns::kCardDav, "address-data").size() != with_data) std::abort();
  return 0;
}
