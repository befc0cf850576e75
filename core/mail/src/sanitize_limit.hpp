// The bound put on markup before it is parsed: tags nested deeper than a browser would keep,
// attributes beyond a tag's limit and formatting elements beyond the parser's reconstruction
// limit are cut out of the text, so that no input can make the parse deep or slow. Read by a
// light tokenizer with a model of HTML's implied end tags, in one pass over the input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelinar::core::sanitizer {

struct MarkupLimits {
  std::size_t max_depth = 256;
  std::size_t max_attributes = 256;
  std::size_t max_formatting = 24;  // open formatting elements since the last marker
};

using ByteRange = std::pair<std::size_t, std::size_t>;  // [first, second) of the input

// What one pass over the markup found: the stretches to cut out (in order, not overlapping) and
// the stretches the tokenizer reads as text in its data state, outside any tag, comment or raw
// text element (in order).
struct MarkupScan {
  std::vector<ByteRange> cuts;
  std::vector<ByteRange> text;
};

MarkupScan scan_markup(std::string_view html, const MarkupLimits& limits = {});

// The input with the scan's cuts taken out; nothing when there are none.
std::optional<std::string> apply_cuts(std::string_view html, const MarkupScan& scan);

// The input with what exceeds the limits cut out; nothing when no limit is reached (real mail),
// so that the input is parsed as it is, without a copy.
std::optional<std::string> cut_beyond_limits(std::string_view html, const MarkupLimits& limits = {});

}  // namespace pelinar::core::sanitizer
