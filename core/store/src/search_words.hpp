// The words of the folded text (search_words.cpp): what lets a search tell at once that a word
// stands in no cached message.
#pragma once

#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/search_index.hpp"
#include "pelinar/core/sql.hpp"

namespace pelinar::core::search_index {

// A word byte: an ASCII letter or digit, or any byte of a character beyond ASCII. The words of a
// text are its longest runs of word bytes, so a piece made of word bytes alone can stand in a
// text only inside one of its words.
inline bool is_word_byte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool only_word_bytes(std::string_view text) {
  for (char c : text)
    if (!is_word_byte(static_cast<unsigned char>(c))) return false;
  return !text.empty();
}

// Registers `search_words(text)`, the SQL function of words_as_json.
Result<void> register_words_function(sql::Connection& connection);

}  // namespace pelinar::core::search_index
