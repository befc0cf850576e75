// libFuzzer target: modified UTF-7 mailbox names.
// Properties: decoding any bytes gives valid UTF-8; encoding gives printable ASCII; decoding an
// encoded name gives the name back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/imap/mutf7.hpp"

using namespace pelinar::imap;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string decoded = decode_mailbox_name(in);
  if (!valid_utf8(decoded)) std::abort();
  std::string encoded = encode_mailbox_name(decoded);
  for (char c : encoded)
    if (c < 0x20 || c > 0x7e) std::abort();
  if (decode_mailbox_name(encoded) != decoded) std::abort();
  // Encoding arbitrary bytes (invalid UTF-8 included) never fails either.
  (void)encode_mailbox_name(in);
  return 0;
}
