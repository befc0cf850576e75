// The plain-text alternative of an HTML body, and HTML character references.
//
// `html_to_plain_text` is a deliberately simple walk, not an HTML parser: every "<" opens a tag
// (an unfinished one is dropped), the tag's first word decides a line break (p, div, br, li, tr,
// h1–h4; li adds a bullet, the closing tags act like the opening ones), the text of every element
// stays (style and script included), then character references are decoded, line ends and the
// whole text are trimmed. Recipients see exactly this text, so it must not change.
#pragma once

#include <string>
#include <string_view>

namespace pelinar::core {

std::string html_to_plain_text(std::string_view html);

// Decodes character references as the HTML standard's rules for text do (and Python's
// html.unescape): named references with or without the semicolon where the standard allows it,
// the longest known prefix of an unknown name, decimal and hexadecimal references with the
// standard's replacements (NUL and out-of-range values become U+FFFD, 0x80–0x9F the
// windows-1252 characters, noncharacters and most controls nothing).
std::string decode_html_references(std::string_view text);

}  // namespace pelinar::core
