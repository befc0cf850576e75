// The tokenizer of the short-piece index (search_grams.cpp).
#pragma once

#include "pelinar/core/error.hpp"
#include "pelinar/core/sql.hpp"

struct fts5_api;
struct sqlite3;

namespace pelinar::core::search_index {

// FTS5's interface for adding tokenizers and functions to a connection (null without FTS5).
fts5_api* fts5_of(sqlite3* db);

inline constexpr const char* kGramsTokenizer = "pelinar_grams";

// Makes the tokenizer known to FTS5 on this connection.
Result<void> register_grams_tokenizer(sql::Connection& connection);

}  // namespace pelinar::core::search_index
