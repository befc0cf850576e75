// The tokenizer of the short-piece index: every distinct one- and two-character piece of a field
// becomes a token. A trigram index cannot answer words shorter than three characters; this one
// answers them exactly, since a piece occurs in a field exactly when it is one of the field's tokens.
#include "search_grams.hpp"

#include <sqlite3.h>

#include <bitset>
#include <cstdint>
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

// Which pieces a field has given already: each once per field, since the index keeps no positions
// and repeats would only cost time. Folded text is mostly ASCII, which two bit sets cover.
struct SeenPieces {
  std::bitset<128> ascii_one;
  std::bitset<128 * 128> ascii_two;
  std::unordered_set<std::uint64_t> other;

  void clear() {
    ascii_one.reset();
    ascii_two.reset();
    other.clear();
  }
  // Whether the piece of one or two characters (`second` 0 for one) is new.
  bool add(char32_t first, char32_t second) {
    if (first < 128 && second < 128) {
      if (second == 0) return !ascii_one.test(first) && (ascii_one.set(first), true);
      std::size_t bit = first * 128 + second;
      return !ascii_two.test(bit) && (ascii_two.set(bit), true);
    }
    return other.insert((std::uint64_t{first} << 21) | second).second;
  }
};

char32_t scalar_at(const unsigned char* p, int len) {
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default: return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size, TokenSink emit) {
  if (size <= 0) return SQLITE_OK;
  // A query names one piece: the whole text is the token.
  if (flags & FTS5_TOKENIZE_QUERY) return emit(ctx, 0, text, size, 0, size);

  thread_local SeenPieces seen;
  seen.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  int i = 0;
  int len = char_length(bytes[0], size);
  char32_t cp = scalar_at(bytes, len);
  while (i < size) {
    const int next = i + len;
    const int next_len = next < size ? char_length(bytes[next], size - next) : 0;
    const char32_t next_cp = next_len ? scalar_at(bytes + next, next_len) : 0;
    if (seen.add(cp, 0))
      if (int rc = emit(ctx, 0, text + i, len, i, next); rc != SQLITE_OK) return rc;
    // A NUL second character would read as a single one; the indexed text holds no NUL.
    if (next_len && next_cp != 0 && seen.add(cp, next_cp))
      if (int rc = emit(ctx, 0, text + i, len + next_len, i, next + next_len); rc != SQLITE_OK) return rc;
    i = next;
    len = next_len;
    cp = next_cp;
  }
  return SQLITE_OK;
}

}  // namespace

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return api;
}

Result<void> register_grams_tokenizer(sql::Connection& connection) {
  fts5_api* api = fts5_of(connection.handle());
  if (!api) return std::unexpected(CoreError(DbError{SQLITE_ERROR, SQLITE_ERROR, "FTS5 is not available"}));
  static fts5_tokenizer tokenizer = {create, destroy, tokenize};
  int rc = api->xCreateTokenizer(api, kGramsTokenizer, nullptr, &tokenizer, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error(rc));
  return {};
}

}  // namespace pelinar::core::search_index
