// Where a word stands in a message of the trigram index (search_positions.cpp).
//
// Some of a word's trigrams are enough to prove it: those at offsets 0, 3, 6 … and the last one
// cover every character of the word, so their places alone prove the whole word.
//
// A word of three or more characters is asked of the trigram table as these trigrams joined by
// AND: that finds the messages holding each of them somewhere without reading a single position.
// The SQL function `search_at` then decides on each remaining candidate whether they stand at
// their offsets in one field, which is exactly the phrase test FTS5 would make, but run only on
// the candidates that passed every cheaper condition, and stopped at the first place it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/sql.hpp"

namespace pelinar::core::search_index {

inline constexpr const char* kPositionsFunction = "search_at";

// One word as `search_at` checks it: the fields it may stand in (bit i = column i of the trigram
// table) and the trigrams that prove it, as phrase numbers of the MATCH expression with their
// offsets in the word (the first offset is 0).
struct WordPlaces {
  std::uint32_t columns = 0;
  struct Trigram {
    int phrase = 0;
    int offset = 0;
  };
  std::vector<Trigram> trigrams;
};

// The offsets of the trigrams that prove a word of `trigram_count` trigrams: 0, 3, 6 … and the last.
std::vector<int> proving_offsets(int trigram_count);

// The words as the argument text of `search_at`.
std::string describe_places(const std::vector<WordPlaces>& words);

// Makes `search_at(table, description, …)` known to FTS5 on this connection: true when every
// described word stands in the current row. Arguments after the description are not read; a
// query passes a column of a later table there, so that the check runs after that table's
// conditions.
Result<void> register_positions_function(sql::Connection& connection);

}  // namespace pelinar::core::search_index
