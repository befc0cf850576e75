// The search filter that the local search, the server search and the AI-assisted query share, the
// answer both searches give, and the word rules they apply to the filter's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::core {

// What to look for. Its JSON form is an object with these keys (missing keys take the defaults,
// other keys are skipped, null only for the three optional texts) or an array of the values in
// this order; written, it is an object with all seven keys in this order.
struct AiFilter {
  std::optional<std::string> od;         // sender: a name or a piece of an address
  std::vector<std::string> slova;        // words that must occur in the message
  std::optional<std::string> od_datumu;  // first day, YYYY-MM-DD, inclusive
  std::optional<std::string> do_datumu;  // last day, YYYY-MM-DD, inclusive
  bool neprecitane = false;              // only unread messages
  bool s_prilohou = false;               // only messages with an attachment
  std::string vysvetlenie;               // one sentence about the search, for the user; no search reads it
  bool operator==(const AiFilter&) const = default;
};

// The command argument.
std::expected<AiFilter, std::string> ai_filter_from_ipc(const json::Value& value);
// A filter written as JSON text; only blanks may follow it.
std::expected<AiFilter, json::ParseError> ai_filter_from_text(std::string_view text);
std::string ai_filter_to_json(const AiFilter& filter);

// The answer of both searches: the rows and a note for the user, written as the JSON array
// [rows, note].
struct SearchAnswer {
  std::vector<MessageRow> rows;
  std::string note;
  bool operator==(const SearchAnswer&) const = default;
};
std::string write_search_answer(const std::vector<MessageRow>& rows, std::string_view note);

// Whether a lower-cased word is one of the words that describe a search rather than the mail
// ("mail", "nájdi", "všetky", …); compared byte for byte, nothing folded.
bool is_stop_word(std::string_view lower_cased);

// The local search's words: each of `slova` trimmed, without empty ones, ones of a single byte
// and stop words (after lower-casing); in their own case and order, duplicates kept.
std::vector<std::string> search_words(const std::vector<std::string>& slova);

// The first four characters of every word that has at least four, in order.
std::vector<std::string> word_prefixes(const std::vector<std::string>& words);

// Stable sort by the date text, byte by byte, greatest first.
void sort_rows_by_date_desc(std::vector<MessageRow>& rows);

namespace json {
template <>
struct RecordTraits<AiFilter> {
  static constexpr std::string_view name = "AiFilter";
  static constexpr std::array fields{field<&AiFilter::od>("od"),
                                     field<&AiFilter::slova>("slova"),
                                     field<&AiFilter::od_datumu>("od_datumu"),
                                     field<&AiFilter::do_datumu>("do_datumu"),
                                     field<&AiFilter::neprecitane>("neprecitane"),
                                     field<&AiFilter::s_prilohou>("s_prilohou"),
                                     field<&AiFilter::vysvetlenie>("vysvetlenie")};
};
}  // namespace json

}  // namespace pelinar::core
