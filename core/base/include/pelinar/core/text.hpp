// Byte-level text helpers every layer shares: UTF-8 sequences, lossy repair of bytes that are
// not UTF-8. Unicode properties and case mapping live in core/unicode_text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelinar::core::text {

// Length of the valid UTF-8 sequence starting at byte `i` (i < s.size()), 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Appends the UTF-8 form of `cp` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

// The bytes with every byte that does not start a valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Outside text (a host name, a server's answer, a link) made safe for one line of our own log:
// control characters (C0, DEL, C1) are written as escapes (\r \n \t, else \xNN or \u{NN}),
// a backslash as \\, and bytes that are not UTF-8 as \xNN, so no such text can end a line
// early, forge another line or drive a terminal.
std::string escape_for_log(std::string_view text);

}  // namespace pelinar::core::text
