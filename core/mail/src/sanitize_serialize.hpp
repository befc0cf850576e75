// Writes a parsed tree back as HTML with only what a policy allows, and tells whether the text
// written parses back into the same tree (so that cleaning it again gives the same bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "sanitize_held_text.hpp"
#include "sanitize_policy.hpp"

namespace pelinar::core::sanitizer {

struct Serialized {
  std::string html;
  // The parser reads `html` back into exactly the elements and text written. False when an
  // element or text sits where the parser would not leave it (held there by an element that was
  // unwrapped, such as a list item inside an <object> inside a list item), or when the markup
  // comes near the limits of the pre-parse bound.
  bool settled = true;
  // Attributes and elements written that the parsed tree did not have (rel on every <a>, a
  // <tbody> around bare rows): what the next parse of `html` allocates beyond this one.
  std::size_t added = 0;
  // Every stand-in of held text was met once, in text: the output is the one the input gives.
  bool held_text_intact = true;
};

// Elements the policy removes with content go with it; other elements it does not keep are
// unwrapped (their children take their place); comments go; attributes and URLs are filtered;
// every <a> gets rel="noopener noreferrer". Rows left outside a table section (their <tfoot>
// was unwrapped) are written inside a <tbody>, as the parser would put them. Text that stands in
// for runs of `held` is written with its runs.
Serialized serialize_allowed(const GumboNode* root, const Policy& p, std::size_t size_hint, HeldText& held);

// Escapes text (& < > CR, NBSP as &nbsp;, NUL dropped), and " too in an attribute value.
void escape_into(std::string& out, std::string_view s, bool attribute);

}  // namespace pelinar::core::sanitizer
