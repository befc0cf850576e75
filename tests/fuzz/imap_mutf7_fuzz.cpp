// libFuzzer target: modified UTF-7 mailbox names.
// Properties: decoding gives valid UTF-8 unless the name ends in an unterminated "&" followed by
// bytes that are not (that rest is kept as the server sent it); encoding gives printable ASCII;
// decoding an encoded name gives the name back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/mutf7.hpp"

using namespace pelinar::imap;

namespace {

bool valid_utf8(std::string_view s) { return pelinar::core::unicode::is_valid_utf8(s); }

// What decoding keeps verbatim: the rest of the name from an "&" that no "-" closes.
std::string_view verbatim_rest(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] != '&') {
      ++i;
      continue;
    }
    std::size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) return name.substr(i);
    i = end + 1;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string decoded = decode_mailbox_name(in);
  // Encoding arbitrary bytes (invalid UTF-8 included) never fails.
  (void)encode_mailbox_name(in);
  if (!valid_utf8(verbatim_rest(in))) return 0;
  if (!valid_utf8(decoded)) std::abort();
  std::string encoded = encode_mailbox_name(decoded);
  for (char c : encoded)
    if (c < 0x20 || c > 0x7e) std::abort();
  if (decode_mailbox_name(encoded) != decoded) std::abort();
  return 0;
}
