// Fuzzes the JSON reader and writer: no input may crash them, what the writer produces must
// read back and write again byte for byte (after invalid UTF-8 has become U+FFFD once, exactly as
// a character-by-character reading would replace it), and a command's arguments read alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/core/json.hpp"
#include "pelinar/core/text.hpp"

#include "fuzz_check.hpp"

namespace json = pelinar::core::json;

namespace {

// The replacement done one character at a time: the plain statement of what lossy_utf8 does.
std::string lossy_by_character(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = pelinar::core::text::utf8_sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string fixed = pelinar::core::text::lossy_utf8(text);
  FUZZ_CHECK(fixed == lossy_by_character(text));
  FUZZ_CHECK(pelinar::core::text::lossy_utf8(fixed) == fixed);

  auto v = json::parse(text);
  // A command's arguments read the same text alike: the same error, or the same document once
  // written (long arrays of bytes are held compactly there).
  auto args = json::parse_arguments(text);
  FUZZ_CHECK(v.has_value() == args.has_value());
  if (!v) {
    FUZZ_CHECK(!v.error().message().empty());
    FUZZ_CHECK(!json::to_core_error(v.error()).display().empty());
    FUZZ_CHECK(args.error().message() == v.error().message());
    return 0;
  }
  FUZZ_CHECK(json::dump(*args) == json::dump(*v));
  FUZZ_CHECK(json::unexpected(*args) == json::unexpected(*v));
  (void)json::unexpected(*v);
  std::string once = json::dump(*v);
  auto again = json::parse(once);
  if (!again) std::fprintf(stderr, "writer output does not read back: %s\n", again.error().message().c_str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(json::dump(*again) == once);
  return 0;
}
