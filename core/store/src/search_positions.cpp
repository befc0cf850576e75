// `search_at`: whether the words of a search stand in the current row of the trigram table
// (search_positions.hpp).
#include "search_positions.hpp"

#include <sqlite3.h>

#include <bit>
#include <charconv>
#include <memory>
#include <string_view>

#include "search_grams.hpp"

namespace pelinar::core::search_index {

std::vector<int> proving_offsets(int trigram_count) {
  std::vector<int> offsets;
  for (int at = 0; at < trigram_count; at += 3) offsets.push_back(at);
  if (trigram_count > 0 && offsets.back() != trigram_count - 1) offsets.push_back(trigram_count - 1);
  return offsets;
}

// "columns phrase:offset phrase:offset …" per word, words separated by ";".
std::string describe_places(const std::vector<WordPlaces>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ';';
    out += std::to_string(w.columns);
    for (const auto& t : w.trigrams) out += ' ' + std::to_string(t.phrase) + ':' + std::to_string(t.offset);
  }
  return out;
}

namespace {

// Reads a description back; nullopt when it is not one describe_places wrote.
std::optional<std::vector<WordPlaces>> read_places(std::string_view text) {
  std::vector<WordPlaces> words;
  const char* p = text.data();
  const char* end = p + text.size();
  auto number = [&](auto& out) {
    auto [next, ec] = std::from_chars(p, end, out);
    if (ec != std::errc() || next == p) return false;
    p = next;
    return true;
  };
  while (p < end) {
    WordPlaces w;
    if (!number(w.columns)) return std::nullopt;
    while (p < end && *p == ' ') {
      ++p;
      WordPlaces::Trigram t;
      if (!number(t.phrase) || p == end || *p++ != ':' || !number(t.offset)) return std::nullopt;
      w.trigrams.push_back(t);
    }
    if (w.trigrams.empty() || w.trigrams.front().offset != 0) return std::nullopt;
    words.push_back(std::move(w));
    if (p < end && *p++ != ';') return std::nullopt;
  }
  return words;
}

// A place in the row: FTS5 lists places by column, then by offset.
struct Place {
  int column = -1;  // -1: no more places
  int offset = 0;
  bool before(int c, int o) const { return column < c || (column == c && offset < o); }
};

struct Cursor {
  Fts5PhraseIter it{};
  Place at;
};

// Whether the word stands in one of its columns: the first trigram's places are walked in order
// and every other trigram is moved up to where it must stand; whichever lands beyond its place
// tells the first trigram where to look next.
bool word_stands(const Fts5ExtensionApi* api, Fts5Context* fts, const WordPlaces& word, std::vector<Cursor>& cursors) {
  const std::size_t n = word.trigrams.size();
  cursors.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto& c = cursors[j];
    if (api->xPhraseFirst(fts, word.trigrams[j].phrase, &c.it, &c.at.column, &c.at.offset) != SQLITE_OK) return false;
    if (c.at.column < 0) return false;
  }
  auto next = [&](Cursor& c) { api->xPhraseNext(fts, &c.it, &c.at.column, &c.at.offset); };
  // Places come column by column: past the last column the word may stand in, nothing is left to
  // find (a sender's word ends its walk before the bodies).
  const int last_column = std::bit_width(word.columns) - 1;
  Cursor& lead = cursors[0];
  while (lead.at.column >= 0 && lead.at.column <= last_column) {
    const int column = lead.at.column, start = lead.at.offset;
    if (!(word.columns & (std::uint32_t{1} << column))) {
      next(lead);
      continue;
    }
    std::optional<Place> retry;  // where the lead must be at least, after a trigram went past its place
    for (std::size_t j = 1; j < n && !retry; ++j) {
      auto& c = cursors[j];
      const int want = start + word.trigrams[j].offset;
      while (c.at.column >= 0 && c.at.before(column, want)) next(c);
      if (c.at.column < 0) return false;  // every later place of the lead would need a place beyond the last
      if (c.at.column != column || c.at.offset != want) retry = Place{c.at.column, c.at.offset - word.trigrams[j].offset};
    }
    if (!retry) return true;
    while (lead.at.column >= 0 && lead.at.before(retry->column, retry->offset)) next(lead);
  }
  return false;
}

void search_at(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int count, sqlite3_value** args) {
  if (count < 1 || sqlite3_value_type(args[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "search_at: chýba opis slov", -1);
    return;
  }
  // The description is the same for every row of a query: read it once.
  auto* words = static_cast<std::vector<WordPlaces>*>(api->xGetAuxdata(fts, 0));
  if (!words) {
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    auto read = read_places(std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(args[0]))));
    if (!read) {
      sqlite3_result_error(ctx, "search_at: neplatný opis slov", -1);
      return;
    }
    words = new std::vector<WordPlaces>(std::move(*read));
    if (api->xSetAuxdata(fts, words, [](void* p) { delete static_cast<std::vector<WordPlaces>*>(p); }) != SQLITE_OK) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  thread_local std::vector<Cursor> cursors;
  for (const auto& w : *words) {
    if (!word_stands(api, fts, w, cursors)) {
      sqlite3_result_int(ctx, 0);
      return;
    }
  }
  sqlite3_result_int(ctx, 1);
}

}  // namespace

Result<void> register_positions_function(sql::Connection& connection) {
  fts5_api* api = fts5_of(connection.handle());
  if (!api) return std::unexpected(CoreError(DbError{SQLITE_ERROR, SQLITE_ERROR, "FTS5 is not available"}));
  int rc = api->xCreateFunction(api, kPositionsFunction, nullptr, search_at, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error(rc));
  return {};
}

}  // namespace pelinar::core::search_index
