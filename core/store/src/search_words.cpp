// The words of the folded text (search_words.hpp). The search keeps every word any cached message
// ever held (search_vocabulary): a word of the search made of word bytes alone that no kept word
// contains stands in no message, which an index of trigrams can only tell after reading every
// place of its trigrams, all of them common in a large cache.
#include "search_words.hpp"

#include <sqlite3.h>

#include <unordered_set>

namespace pelinar::core::search_index {

std::string words_as_json(std::string_view text) {
  thread_local std::unordered_set<std::string_view> seen;
  seen.clear();
  std::string out = "[";
  for (std::size_t i = 0; i < text.size();) {
    if (!is_word_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view word = text.substr(i, end - i);
    if (seen.insert(word).second) {
      if (out.size() > 1) out += ',';
      out += '"';
      out += word;
      out += '"';
    }
    i = end;
  }
  return out + "]";
}

namespace {

void words_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view text;
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    text = std::string_view(p ? p : "", p ? static_cast<std::size_t>(sqlite3_value_bytes(argv[0])) : 0);
  }
  std::string json = words_as_json(text);
  sqlite3_result_text64(ctx, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Result<void> register_words_function(sql::Connection& c) {
  int rc = sqlite3_create_function_v2(c.handle(), "search_words", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      words_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(c.error(rc));
  return {};
}

}  // namespace pelinar::core::search_index
