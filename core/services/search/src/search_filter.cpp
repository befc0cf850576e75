// The search filter's JSON forms, the answer's JSON form and the word rules.
#include "pelinar/core/search_filter.hpp"

#include <algorithm>
#include <array>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

std::expected<AiFilter, std::string> ai_filter_from_ipc(const json::Value& value) {
  return json::from_value<AiFilter>(value);
}

std::expected<AiFilter, json::ParseError> ai_filter_from_text(std::string_view text) {
  return json::from_text<AiFilter>(text);
}

std::string ai_filter_to_json(const AiFilter& filter) { return json::to_text(filter); }

std::string write_search_answer(const std::vector<MessageRow>& rows, std::string_view note) {
  json::Writer answer;
  answer.begin_array();
  json::write(answer, rows);
  answer.string(note);
  answer.end_array();
  return answer.take();
}

bool is_stop_word(std::string_view lower_cased) {
  // Words stand here with and without accents because the match is exact. The array size must fit
  // the list: a larger one would pad it with empty texts, which would then match an empty word.
  static constexpr std::array<std::string_view, 22> kStopWords = {
      "mail",   "email",  "maily",  "posta",  "najdi",  "slovo",   "sprava",  "spravy",
      "emaily", "e-mail", "pošta",  "hladaj", "nájdi",  "vsetky",  "slovom",  "správa",
      "správy", "e-maily", "hľadaj", "všetky", "klucovym", "kľúčovým"};
  return std::find(kStopWords.begin(), kStopWords.end(), lower_cased) != kStopWords.end();
}

std::vector<std::string> search_words(const std::vector<std::string>& slova) {
  std::vector<std::string> words;
  for (const auto& s : slova) {
    auto word = unicode::trim(s);
    // The size is in bytes, so a lone "č", two bytes in UTF-8, is kept.
    if (word.size() <= 1) continue;  // empty, or one byte (one ASCII letter or digit)
    if (is_stop_word(unicode::to_lower(word))) continue;
    words.emplace_back(word);
  }
  return words;
}

std::vector<std::string> word_prefixes(const std::vector<std::string>& words) {
  std::vector<std::string> prefixes;
  for (const auto& w : words) {
    std::size_t chars = 0, end = 0;
    // Each turn takes one lead byte and the continuation bytes after it, so the cut never splits a
    // valid UTF-8 character: "správa" ends at byte 5 and gives "sprá".
    while (end < w.size() && chars < 4) {
      ++end;
      while (end < w.size() && (static_cast<unsigned char>(w[end]) & 0xC0) == 0x80) ++end;
      ++chars;
    }
    // Shorter words are dropped, not kept whole: "faktúra" and "rok" give just "fakt". A word of
    // exactly four characters comes back unchanged, and search_cached_mail skips its prefix step
    // when the whole list does.
    if (chars < 4) continue;
    prefixes.push_back(w.substr(0, end));
  }
  return prefixes;
}

void sort_rows_by_date_desc(std::vector<MessageRow>& rows) {
  // Rows with equal dates keep their order, so in the merged list of search_cached_mail those
  // found by an earlier word stay ahead.
  std::stable_sort(rows.begin(), rows.end(), [](const MessageRow& a, const MessageRow& b) { return a.date > b.date; });
}

}  // namespace pelinar::core
