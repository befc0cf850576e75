// Fuzzes the stored form of the message to send: no input may crash the reader; every error of
// the text reader is located; a record that reads writes out, reads back equal and writes the
// same bytes again; the command-form reader, given the same text parsed as a value, accepts it
// with the same record (the text reader refuses repeated keys, the value reader keeps the last,
// so only texts without a refusal are compared).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelinar/core/outgoing.hpp"

#include "fuzz_check.hpp"

using namespace pelinar::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stored = parse_outgoing(text);
  if (!stored) {
    FUZZ_CHECK(!stored.error().what.empty());
    FUZZ_CHECK(stored.error().line >= 1);
    return 0;
  }
  std::string once = outgoing_to_json(*stored);
  auto back = parse_outgoing(once);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *stored);
  FUZZ_CHECK(outgoing_to_json(*back) == once);
  if (auto dom = json::parse(text)) {
    auto command = outgoing_from_ipc(*dom);
    FUZZ_CHECK(command.has_value());
    FUZZ_CHECK(*command == *stored);
  }
  return 0;
}
