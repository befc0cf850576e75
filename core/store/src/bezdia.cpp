// The accent-free folding `bezdia`: the text function and the SQL function of the same name, which
// the local search compares with and the search index is built from.
#include <sqlite3.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <cstring>

#include "pelinar/core/store.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

// One UTF-8 scalar value at text[i]: its length (0 when the bytes there are not UTF-8).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char c = b(0);
  std::size_t left = text.size() - i;
  if (c < 0x80) return cp = c, 1;
  auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// The folding of lower-case Latin letters with diacritics, U+00DF to U+017F; null keeps the letter.
constexpr char32_t kFoldFirst = 0xDF;
constexpr char32_t kFoldLast = 0x17F;
struct FoldTable {
  const char* out[kFoldLast - kFoldFirst + 1] = {};
  constexpr void set(char32_t cp, const char* s) { out[cp - kFoldFirst] = s; }
  constexpr FoldTable() {
    for (char32_t c = 0xE0; c <= 0xE5; ++c) set(c, "a");
    set(0x105, "a");
    set(0xE7, "c"), set(0x107, "c"), set(0x10D, "c");
    set(0x10F, "d");
    for (char32_t c = 0xE8; c <= 0xEB; ++c) set(c, "e");
    set(0x119, "e"), set(0x11B, "e");
    for (char32_t c = 0xEC; c <= 0xEF; ++c) set(c, "i");
    set(0x13A, "l"), set(0x13E, "l"), set(0x142, "l");
    set(0xF1, "n"), set(0x144, "n"), set(0x148, "n");
    for (char32_t c = 0xF2; c <= 0xF6; ++c) set(c, "o");
    set(0xF8, "o");
    set(0x155, "r"), set(0x159, "r");
    set(0x15B, "s"), set(0x161, "s");
    set(0xDF, "ss");
    set(0x165, "t");
    for (char32_t c = 0xF9; c <= 0xFC; ++c) set(c, "u");
    set(0x16F, "u");
    set(0xFD, "y"), set(0xFF, "y");
    set(0x17A, "z"), set(0x17C, "z"), set(0x17E, "z");
  }
};
constexpr FoldTable kFold;

char32_t lower(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp < 0x100) return cp;
  // The simple mapping is the first character of the full one (İ -> i).
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

// Writes the folding of `text` into `out`. Runs of ASCII are the common case (addresses, HTML
// markup, most words) and are lower-cased in place without per-byte bookkeeping.
void bezdia_into(std::string& out, std::string_view text) {
  // At most three bytes per input byte: a stray byte becomes U+FFFD; letters grow by half at most.
  out.resize(3 * text.size() + 4);
  char* w = out.data();
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      std::size_t j = i;
      do {
        unsigned char a = static_cast<unsigned char>(p[j]);
        *w++ = static_cast<char>(static_cast<unsigned>(a - 'A') < 26u ? a + 32 : a);
        ++j;
      } while (j < n && static_cast<unsigned char>(p[j]) < 0x80);
      i = j;
      continue;
    }
    char32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      std::memcpy(w, "\xEF\xBF\xBD", 3);  // one U+FFFD per byte that is not UTF-8
      w += 3;
      ++i;
      continue;
    }
    i += len;
    char32_t l = lower(cp);
    if (l >= kFoldFirst && l <= kFoldLast && kFold.out[l - kFoldFirst]) {
      for (const char* f = kFold.out[l - kFoldFirst]; *f; ++f) *w++ = *f;
    } else {
      w = text::encode_utf8(w, l);
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

void bezdia_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
      return;
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      int n = sqlite3_value_bytes(argv[0]);
      thread_local std::string buf;
      bezdia_into(buf, std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
      sqlite3_result_text64(ctx, buf.data(), buf.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    }
    default: {
      std::string_view type = sqlite3_value_type(argv[0]) == SQLITE_INTEGER ? "Integer"
                              : sqlite3_value_type(argv[0]) == SQLITE_FLOAT ? "Real"
                                                                            : "Blob";
      std::string msg = fmt::format("Invalid function parameter type {} at index 0", type);
      sqlite3_result_error(ctx, msg.c_str(), -1);
      sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
      return;
    }
  }
}

}  // namespace

std::string bezdia_text(std::string_view text) {
  std::string out;
  bezdia_into(out, text);
  return out;
}

Result<void> register_bezdia(sql::Connection& connection) {
  int rc = sqlite3_create_function_v2(connection.handle(), "bezdia", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      bezdia_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error(rc));
  return {};
}

}  // namespace pelinar::core
