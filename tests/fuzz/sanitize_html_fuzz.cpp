// libFuzzer target: the HTML sanitizer, both policies.
// Properties (the corpus README's checks, as assertions): the output, parsed again by the same
// HTML5 parser as a document and as a fragment, holds no script element, no event handler, no
// script or non-image data: URL, no svg/math, no element that loads a document; sanitizing the
// output again gives exactly the same bytes; and holding runs of text out of the parse gives the
// same bytes as a parse of every character.
//
// Inputs are capped at 4 KiB: mutating small inputs explores the parser's and the serializer's
// states many times faster (the work per input is linear in its length). Large inputs are the
// unit tests' and the benchmarks' business.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html_check.hpp"
#include "pelinar/core/sanitize.hpp"

using namespace pelinar::core;

namespace {
constexpr std::size_t kMaxInput = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;  // not added to the corpus
  std::string_view html(reinterpret_cast<const char*>(data), size);
  for (bool signature : {false, true}) {
    auto sanitize = signature ? sanitize_signature_html : sanitize_html_keep_style;
    std::string once = sanitize(html);
    auto problems = pelinar::test::script_vectors(once);
    if (!problems.empty()) {
      std::fprintf(stderr, "script vector: %s\noutput: %s\n", problems.front().c_str(), once.c_str());
      std::abort();
    }
    if (sanitize(once) != once) {
      std::fprintf(stderr, "not a fixed point\noutput: %s\n", once.c_str());
      std::abort();
    }
    if (sanitize_detail::sanitize_reading_all_text(html, signature) != once) {
      std::fprintf(stderr, "held text changed the output\noutput: %s\n", once.c_str());
      std::abort();
    }
  }
  return 0;
}
