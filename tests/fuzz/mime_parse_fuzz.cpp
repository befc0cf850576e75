// libFuzzer target: the parse step of fetched messages and the header-block helpers.
// Properties: verify_sender never fails and every text it gives is valid UTF-8 (so the answer
// can always be written as JSON); the verdict's lists stay within their bounds; header blocks
// either parse or fail with an error value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/core/mime.hpp"

using namespace pelinar::core;

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  ParsedMessage m = verify_sender(raw, 7);
  require(m.uid == 7);
  for (const std::string* s : {&m.subject, &m.from, &m.to, &m.cc, &m.date, &m.message_id, &m.in_reply_to,
                               &m.receipt_to, &m.reply_to, &m.overenie.spf, &m.overenie.dkim, &m.overenie.dmarc,
                               &m.overenie.zdroj, &m.overenie.meno_ina_adresa})
    require(valid_utf8(*s));
  if (m.html) require(valid_utf8(*m.html));
  if (m.text) require(valid_utf8(*m.text));
  for (const auto& a : m.attachments) require(valid_utf8(a.name) && valid_utf8(a.mime));
  require(m.overenie.varovania.size() <= 4);
  require(m.reply_to == m.overenie.reply_to);
  (void)to_json(m).dump();  // throws on invalid UTF-8

  if (auto headers = parse_header_block(raw)) {
    auto [name, address] = parse_from_header(*headers);
    require(valid_utf8(name) && valid_utf8(address));
    if (auto d = first_header_value(*headers, "date")) require(valid_utf8(date_to_rfc3339(*d)));
  }
  return 0;
}
