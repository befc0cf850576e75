// Standard base64 (RFC 4648): the strict reader of data handed over by the front end (standard
// alphabet, "=" padding required and canonical, nothing between the symbols), the writer of MIME
// base64 bodies in lines of 76 characters, and the one-line form that protocols send.
//
// The reader's messages are the ones the user sees after "príloha {}: " / "obrázok {}: ":
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid last symbol {byte}, offset {offset}." and "Invalid padding".
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pelinar::core {

// Checks `text` (already trimmed) and hands the decoded bytes to `chunk` piece by piece, so that
// large data never has to be held decoded. Answers the decoded length.
std::expected<std::size_t, std::string> scan_base64_strict(std::string_view text,
                                                           const std::function<void(std::string_view)>& chunk);

// The decoded bytes of `text` (already trimmed).
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// Appends the base64 form of `bytes` in lines of 76 characters joined by CR LF; no line break
// after the last line.
void append_base64_lines(std::string& out, std::string_view bytes);

// Appends text that is already canonical base64 (scan_base64_strict accepted it) in lines of 76
// characters: the same as append_base64_lines of its decoded bytes, without decoding.
void append_base64_rewrapped(std::string& out, std::string_view canonical);

// The length append_base64_lines writes for `n` bytes.
std::size_t base64_lines_size(std::size_t n);

// The base64 form of `bytes` on one line.
std::string base64_encode(std::string_view bytes);

}  // namespace pelinar::core
