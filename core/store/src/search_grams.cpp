// The tokenizer of the short-piece index: every distinct one- and two-character piece of a field
// becomes a token. A trigram index cannot answer words shorter than three characters; this one
// answers them exactly, since a piece occurs in a field exactly when it is one of the field's tokens.
#include "search_grams.hpp"

#include <sqlite3.h>

#include <unordered_set>

namespace pelinar::core::search_index {

namespace {

// Length of the UTF-8 sequence that starts with `lead`, cut to what is left. The indexed text is
// folded text and always UTF-8; the cut only keeps a stray byte from reading past the end.
int char_length(unsigned char lead, int left) {
  int n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return n < left ? n : left;
}

struct GramsTokenizer {};

int create(void*, const char**, int, Fts5Tokenizer** out) {
  static GramsTokenizer instance;  // the tokenizer keeps no state
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

using TokenSink = int (*)(void*, int, const char*, int, int, int);

int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size, TokenSink emit) {
  if (size <= 0) return SQLITE_OK;
  // A query names one piece: the whole text is the token.
  if (flags & FTS5_TOKENIZE_QUERY) return emit(ctx, 0, text, size, 0, size);

  // Each piece once per field: the index keeps no positions, so repeats would only cost time.
  thread_local std::unordered_set<std::string_view> seen;
  seen.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  int i = 0;
  while (i < size) {
    int first = char_length(bytes[i], size - i);
    for (int len : {first, i + first < size ? first + char_length(bytes[i + first], size - i - first) : 0}) {
      if (len == 0) continue;
      if (!seen.emplace(text + i, static_cast<std::size_t>(len)).second) continue;
      if (int rc = emit(ctx, 0, text + i, len, i, i + len); rc != SQLITE_OK) return rc;
    }
    i += first;
  }
  return SQLITE_OK;
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return api;
}

}  // namespace

Result<void> register_grams_tokenizer(sql::Connection& connection) {
  fts5_api* api = fts5_of(connection.handle());
  if (!api) return std::unexpected(CoreError(DbError{SQLITE_ERROR, SQLITE_ERROR, "FTS5 is not available"}));
  static fts5_tokenizer tokenizer = {create, destroy, tokenize};
  int rc = api->xCreateTokenizer(api, kGramsTokenizer, nullptr, &tokenizer, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error(rc));
  return {};
}

}  // namespace pelinar::core::search_index
