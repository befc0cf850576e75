// The tokenizer of the short-piece index (search_grams.cpp).
#pragma once

#include "pelinar/core/error.hpp"
#include "pelinar/core/sql.hpp"

namespace pelinar::core::search_index {

inline constexpr const char* kGramsTokenizer = "pelinar_grams";

// Makes the tokenizer known to FTS5 on this connection.
Result<void> register_grams_tokenizer(sql::Connection& connection);

}  // namespace pelinar::core::search_index
