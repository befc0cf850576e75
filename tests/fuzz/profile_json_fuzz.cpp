// Fuzzes the settings document's readers: no input may crash them; a document that reads
// writes out, reads back to the same document and writes the same bytes again; whatever the text
// reader accepts, the reader of command arguments accepts with the same result (when the text
// also parses as a whole value: the text reader skips unknown values without checking ranges); a
// synchronised payload obeys the same rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/sync_payload.hpp"

#include "fuzz_check.hpp"

using namespace pelinar::core;

namespace {

void check_profile(std::string_view text) {
  auto p = profile_from_json(text);
  auto dom = json::parse(text);
  if (!p) {
    FUZZ_CHECK(!p.error().what.empty());
    FUZZ_CHECK(p.error().line >= 1);  // every text error is located
    if (dom) (void)profile_from_ipc(*dom);
    return;
  }
  std::string once = profile_to_json(*p);
  auto back = profile_from_json(once);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *p);
  FUZZ_CHECK(profile_to_json(*back) == once);
  if (dom) {
    auto v = profile_from_ipc(*dom);
    if (!v) std::fprintf(stderr, "value reader refused: %s\n", v.error().c_str());
    FUZZ_CHECK(v.has_value());
    FUZZ_CHECK(*v == *p);
  }
}

void check_blob(std::string_view text) {
  auto b = blob_from_json(text);
  if (!b) {
    FUZZ_CHECK(b.error().line >= 1);
    return;
  }
  std::string once = blob_to_json(*b);
  auto back = blob_from_json(once);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_profile(text);
  check_blob(text);
  return 0;
}
