// The bound put on markup before it is parsed: tags nested deeper than a browser would keep,
// attributes beyond a tag's limit and formatting elements beyond the parser's reconstruction
// limit are cut out of the text, so that no input can make the parse deep or slow. Read by a
// light tokenizer with a model of HTML's implied end tags, in one pass over the input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelinar::core::sanitizer {

struct MarkupLimits {
  std::size_t max_depth = 256;
  std::size_t max_attributes = 256;
  std::size_t max_formatting = 24;  // open formatting elements since the last marker
};

// The input with what exceeds the limits cut out; nothing when no limit is reached (real mail),
// so that the input is parsed as it is, without a copy.
std::optional<std::string> cut_beyond_limits(std::string_view html, const MarkupLimits& limits = {});

}  // namespace pelinar::core::sanitizer
