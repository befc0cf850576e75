// Local search over the message cache.
//
// The matching rule is the scan statement's (messages_search_statement): every word and the sender
// folded by `bezdia` and compared with LIKE '%…%' against the folded fields. messages_search gives
// exactly its rows, in its order, but answers from the search index (search_index.hpp) whenever a
// word or the sender can be looked up there:
//   - a word without LIKE wildcards is exact: of three characters or more, the trigrams that prove
//     it joined by AND find the messages that hold them all, and `search_at` (search_positions.hpp)
//     keeps those where they stand in a row in one field, after the cheaper conditions; of one or two
//     characters, it is a piece of the short-piece table;
//   - a word with "%", "_" or NUL narrows the candidates by its literal pieces and is then checked
//     with its own LIKE clause on each candidate;
//   - dates, unread and attachments are checked on each candidate; the day bounds also narrow the
//     range of keys the index is read in.
// Candidates come out newest bucket first, so reading stops once the limit is reached and the
// bucket of the last row read is complete; within a bucket rows are sorted by their date text.
// Without anything to look up, the scan statement runs with the date index (newest first, the
// day bounds as a range of it).
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "pelinar/core/search_index.hpp"
#include "search_positions.hpp"
#include "search_words.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kRowColumns =
    "m.account_id,m.folder,m.uid,m.subject,m.from_name,m.from_email,m.date,m.seen,m.flagged,m.snippet,"
    "m.size,m.has_attachments,m.message_id,m.thread_id";

constexpr std::string_view kSenderClause = " AND (bezdia(m.from_name) LIKE ?| OR bezdia(m.from_email) LIKE ?|)";
constexpr std::string_view kWordClause =
    " AND (bezdia(m.subject) LIKE ?| OR bezdia(m.snippet) LIKE ?| OR bezdia(m.from_name) LIKE ?| OR "
    "bezdia(m.from_email) LIKE ?| OR bezdia(COALESCE(b.text,'')) LIKE ?| OR bezdia(COALESCE(b.html,'')) LIKE ?| OR "
    "bezdia(COALESCE(b.att_names,'')) LIKE ?|)";

// The trigram table's columns: subject, snippet, from_name, from_email, body_text, body_html,
// att_names; the sender is looked for in the two sender fields.
constexpr std::uint32_t kAllColumns = 0x7F;
constexpr std::uint32_t kSenderColumns = (1u << 2) | (1u << 3);

// SQLite refuses longer LIKE patterns (SQLITE_LIMIT_LIKE_PATTERN_LENGTH); such a query runs as the
// scan, so that it fails the same way.
constexpr std::size_t kLongestPattern = 50'000;

std::string pattern(std::string_view folded) { return "%" + std::string(folded) + "%"; }

// Replaces every "|" of the statement, from left to right, by 1, 2, 3 … User text is bound, so
// the statement holds no other "|".
std::string number_marks(const std::string& sql) {
  std::string numbered;
  numbered.reserve(sql.size() + 16);
  int n = 0;
  for (char c : sql) {
    if (c == '|') numbered += std::to_string(++n);
    else numbered += c;
  }
  return numbered;
}

std::optional<std::string> trimmed_sender(const SearchQuery& q) {
  if (!q.sender) return std::nullopt;
  auto s = unicode::trim(*q.sender);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::vector<std::string> trimmed_words(const SearchQuery& q) {
  std::vector<std::string> out;
  for (const auto& w : q.words)
    if (auto t = unicode::trim(w); !t.empty()) out.emplace_back(t);
  return out;
}

bool has(const std::optional<std::string>& day) { return day && !day->empty(); }

// The conditions every search shares after the sender and the words: the days and the switches.
void append_filters(const SearchQuery& q, SearchStatement& s) {
  if (has(q.date_from)) {
    s.sql += " AND substr(m.date,1,10) >= ?|";
    s.params.push_back(*q.date_from);
  }
  if (has(q.date_to)) {
    s.sql += " AND substr(m.date,1,10) <= ?|";
    s.params.push_back(*q.date_to);
  }
  if (q.unread_only) s.sql += " AND m.seen=0";
  if (q.with_attachments) s.sql += " AND m.has_attachments=1";
}

// Range of the stored date text that a day bound allows: substr(date,1,10) >= F holds exactly
// when date >= F, and substr(date,1,10) <= T exactly when date < T with its last byte raised, as
// long as the bound is ten bytes long.
std::optional<std::string> date_at_least(const SearchQuery& q) {
  if (!has(q.date_from) || q.date_from->size() != 10) return std::nullopt;
  return *q.date_from;
}
std::optional<std::string> date_below(const SearchQuery& q) {
  if (!has(q.date_to) || q.date_to->size() != 10 || static_cast<unsigned char>(q.date_to->back()) == 0xFF)
    return std::nullopt;
  std::string t = *q.date_to;
  t.back() = static_cast<char>(static_cast<unsigned char>(t.back()) + 1);
  return t;
}

// ---------------------------------------------------------------- the index plan

// A LIKE clause with its "?|" marks and their values.
struct Clause {
  std::string sql;
  std::vector<std::string> params;
};

// One piece to look up in the short-piece table (a MATCH term).
struct GramLookup {
  std::string term;
};

// A piece of three or more characters: its trigrams, and the fields it may stand in (as FTS5's
// column filter and as the bits of `search_at`).
struct TextWord {
  std::string columns;
  std::uint32_t column_bits = 0;
  std::vector<std::string> trigrams;
};

// How the index answers a query: words for the trigram table, lookups in the short-piece table,
// and the LIKE clauses that candidates must pass besides (words the index only narrows).
struct IndexPlan {
  std::vector<TextWord> text_words;
  std::vector<GramLookup> grams;
  // Pieces of three characters or more made of word bytes alone, which every message found must
  // hold: one that no word of the vocabulary contains leaves nothing to find.
  std::vector<std::string> word_pieces;
  Clause rechecks;
  bool too_long = false;  // a pattern SQLite would refuse
};

// Where each character of a UTF-8 text starts, and its end.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

std::string fts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Adds the lookups of one folded text (a word, or the sender with `columns` naming its fields)
// whose LIKE condition is `clause`. A text without wildcards is looked up exactly; one with "%" or
// "_" by its literal pieces, and its clause is checked on every candidate.
void add_lookup(IndexPlan& plan, std::string_view folded, std::string_view columns, std::uint32_t column_bits,
                Clause clause) {
  const bool exact = folded.find_first_of(std::string_view("%_\0", 3)) == std::string_view::npos;
  auto add_piece = [&](std::string_view piece) {
    if (piece.empty()) return;
    const auto starts = char_starts(piece);
    if (starts.size() - 1 < 3) {
      plan.grams.push_back({std::string(columns) + fts_string(piece)});
      return;
    }
    if (search_index::only_word_bytes(piece)) plan.word_pieces.emplace_back(piece);
    TextWord word{std::string(columns), column_bits, {}};
    for (std::size_t i = 0; i + 3 < starts.size(); ++i)
      word.trigrams.emplace_back(piece.substr(starts[i], starts[i + 3] - starts[i]));
    plan.text_words.push_back(std::move(word));
  };
  if (exact) return add_piece(folded);
  plan.rechecks.sql += clause.sql;
  plan.rechecks.params.insert(plan.rechecks.params.end(), clause.params.begin(), clause.params.end());
  // A NUL ends the pattern for LIKE; what that leaves is too odd to narrow by.
  if (folded.find('\0') != std::string_view::npos) return;
  for (std::size_t start = 0; start <= folded.size();) {
    auto end = folded.find_first_of("%_", start);
    add_piece(folded.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

IndexPlan plan_lookups(const SearchQuery& q) {
  IndexPlan plan;
  auto check_length = [&](const std::string& p) { plan.too_long = plan.too_long || p.size() > kLongestPattern; };
  if (auto sender = trimmed_sender(q)) {
    std::string folded = bezdia_text(*sender);
    check_length(pattern(folded));
    add_lookup(plan, folded, "{from_name from_email} : ", kSenderColumns,
               {std::string(kSenderClause), std::vector<std::string>(2, pattern(folded))});
  }
  for (const auto& word : trimmed_words(q)) {
    std::string folded = bezdia_text(word);
    check_length(pattern(folded));
    add_lookup(plan, folded, "", kAllColumns, {std::string(kWordClause), std::vector<std::string>(7, pattern(folded))});
  }
  return plan;
}

std::string join_and(const std::vector<std::string>& terms) {
  std::string out;
  for (const auto& t : terms) out += (out.empty() ? "" : " AND ") + t;
  return out;
}

// The trigram table's side of a plan: a MATCH expression that finds the messages holding the
// proving trigrams of every word (within the word's columns), and the description of the words
// for `search_at`, which then checks that they stand as whole words.
struct TextMatch {
  std::string match;
  std::string places;
};

TextMatch text_match(const IndexPlan& plan) {
  TextMatch out;
  std::vector<search_index::WordPlaces> places;
  int phrases = 0;
  for (const auto& word : plan.text_words) {
    // Only the trigrams that prove the word are asked for: the others would only lengthen the
    // doclists FTS5 reads, and `search_at` reads the places of these alone.
    std::vector<std::pair<std::string_view, int>> asked;  // trigram, phrase number
    std::string group;
    search_index::WordPlaces w{word.column_bits, {}};
    for (int offset : search_index::proving_offsets(static_cast<int>(word.trigrams.size()))) {
      const std::string& trigram = word.trigrams[static_cast<std::size_t>(offset)];
      auto same = std::find_if(asked.begin(), asked.end(), [&](const auto& a) { return a.first == trigram; });
      if (same == asked.end()) {
        group += (group.empty() ? "" : " AND ") + fts_string(trigram);
        same = asked.insert(asked.end(), {trigram, phrases++});
      }
      w.trigrams.push_back({same->second, offset});
    }
    out.match += (out.match.empty() ? "" : " AND ") + word.columns + "(" + group + ")";
    places.push_back(std::move(w));
  }
  out.places = search_index::describe_places(places);
  return out;
}

std::vector<std::string> gram_terms(const IndexPlan& plan) {
  std::vector<std::string> terms;
  for (const auto& g : plan.grams) terms.push_back(g.term);
  return terms;
}

// One read of the index: the candidates in key order with their rows. `keys` restricts the keys
// read ("" for all) with its parameters; `extra` are further conditions on the candidates.
SearchStatement index_statement(const SearchQuery& q, const IndexPlan& plan, const Clause& keys, const Clause& extra) {
  const bool text = !plan.text_words.empty();
  const std::string_view table = text ? "search_text" : "search_grams";
  SearchStatement s;
  s.sql = fmt::format(
      "SELECT k.skey,m.rowid,{cols} FROM {t} f CROSS JOIN search_keys k CROSS JOIN messages m "
      "LEFT JOIN bodies b ON b.account_id=m.account_id AND b.folder=m.folder AND b.uid=m.uid "
      "WHERE f.{t} MATCH ?| AND k.skey=f.rowid AND m.account_id=k.account_id AND m.folder=k.folder AND m.uid=k.uid",
      fmt::arg("cols", kRowColumns), fmt::arg("t", table));
  const TextMatch words = text ? text_match(plan) : TextMatch{};
  s.params.push_back(text ? words.match : join_and(gram_terms(plan)));
  for (const Clause* c : {&keys, &extra}) {
    s.sql += c->sql;
    s.params.insert(s.params.end(), c->params.begin(), c->params.end());
  }
  // The keys carry the switches: candidates without them go before their messages are read.
  if (q.unread_only) s.sql += " AND k.seen=0";
  if (q.with_attachments) s.sql += " AND k.has_attachments=1";
  // The places are read on the candidates of the trigram table itself, before their keys are
  // joined; with a switch they are read after the key's switches instead (naming the key makes
  // SQLite check them there), since the switches leave few candidates.
  if (text) {
    const bool after_switches = q.unread_only || q.with_attachments;
    s.sql += fmt::format(" AND {}(f.search_text, ?|{})", search_index::kPositionsFunction, after_switches ? ", k.skey" : "");
    s.params.push_back(words.places);
  }
  append_filters(q, s);
  s.sql += plan.rechecks.sql;
  s.params.insert(s.params.end(), plan.rechecks.params.begin(), plan.rechecks.params.end());
  s.sql = number_marks(s.sql + " ORDER BY f.rowid");
  return s;
}

struct Found {
  std::int64_t key = 0;
  std::int64_t rowid = 0;
  MessageRow row;
};

Result<Found> read_found(const sql::Row& r) {
  auto key = r.i64(0);
  if (!key) return std::unexpected(key.error());
  auto rowid = r.i64(1);
  if (!rowid) return std::unexpected(rowid.error());
  // The message's columns follow the two keys.
  MessageRow m;
  auto text = [&](int i, std::string& out) -> Result<void> {
    auto v = r.text(i);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto u32 = [&](int i, std::uint32_t& out) -> Result<void> {
    auto v = r.u32(i);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  auto boolean = [&](int i, bool& out) -> Result<void> {
    auto v = r.boolean(i);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  Result<void> ok = text(2, m.account_id);
  if (ok) ok = text(3, m.folder);
  if (ok) ok = u32(4, m.uid);
  if (ok) ok = text(5, m.subject);
  if (ok) ok = text(6, m.from_name);
  if (ok) ok = text(7, m.from_email);
  if (ok) ok = text(8, m.date);
  if (ok) ok = boolean(9, m.seen);
  if (ok) ok = boolean(10, m.flagged);
  if (ok) ok = text(11, m.snippet);
  if (ok) ok = u32(12, m.size);
  if (ok) ok = boolean(13, m.has_attachments);
  if (ok) ok = text(14, m.message_id);
  if (ok) ok = text(15, m.thread_id);
  if (!ok) return std::unexpected(ok.error());
  return Found{*key, *rowid, std::move(m)};
}

Result<void> bind_params(sql::Statement& st, const std::vector<std::string>& params) {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (auto b = st.bind(static_cast<int>(i + 1), params[i]); !b) return b;
  return {};
}

// The messages that hold the short pieces beside the trigram words, walked in key order along
// with the candidates (both come in ascending key order), so that a candidate is kept or dropped
// at the cost of a step through the short-piece table.
class GramKeys {
 public:
  static Result<GramKeys> open(sql::Connection& c, std::string match) {
    auto st = c.prepare("SELECT rowid FROM search_grams WHERE search_grams MATCH ?1 AND rowid >= ?2 ORDER BY rowid");
    if (!st) return std::unexpected(st.error());
    return GramKeys(std::move(*st), std::move(match));
  }

  // Starts again at the first key from `from` on.
  Result<void> seek(std::int64_t from) {
    statement_.reset();
    if (auto b = statement_.bind_all(match_, from); !b) return b;
    current_.reset();
    done_ = false;
    return {};
  }

  // Whether the message of `key` holds the pieces; the keys asked after a seek must not decrease.
  Result<bool> has(std::int64_t key) {
    while (!done_ && (!current_ || *current_ < key)) {
      auto more = statement_.step();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        done_ = true;
        break;
      }
      auto k = statement_.row().i64(0);
      if (!k) return std::unexpected(k.error());
      current_ = *k;
    }
    return !done_ && current_ == key;
  }

 private:
  GramKeys(sql::Statement statement, std::string match) : statement_(std::move(statement)), match_(std::move(match)) {}
  sql::Statement statement_;
  std::string match_;
  std::optional<std::int64_t> current_;
  bool done_ = true;
};

// Reads candidates of one statement into `found`, keeping those whose message holds the short
// pieces when `grams` is given (then sought to `first_key`, the least key the statement reads).
// Negative keys carry no order and are all read; of the ordered ones, reading stops after
// `limit` of them once their bucket is complete.
Result<void> read_candidates(sql::Connection& c, const SearchStatement& s, std::size_t limit, GramKeys* grams,
                             std::int64_t first_key, std::vector<Found>& found) {
  auto st = c.prepare(s.sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = bind_params(*st, s.params); !b) return b;
  if (grams)
    if (auto r = grams->seek(first_key); !r) return r;
  std::size_t ordered = 0;
  std::optional<std::int64_t> last_bucket;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto f = read_found(st->row());
    if (!f) return std::unexpected(f.error());
    if (grams) {
      auto held = grams->has(f->key);
      if (!held) return std::unexpected(held.error());
      if (!*held) continue;
    }
    if (f->key >= 0) {
      auto bucket = search_index::bucket_of(f->key);
      if (last_bucket && bucket != *last_bucket) return {};
      if (++ordered == limit) last_bucket = bucket;
    }
    found.push_back(std::move(*f));
  }
}

// Short pieces beside trigram words: looking them up for every candidate would cost an FTS5
// search per candidate, so their messages are read once. When few messages have them, those
// messages become a condition on the candidates, checked before their rows are joined; when many
// do, their keys are walked beside the candidates (GramKeys).
constexpr std::size_t kFewMessages = 2000;

struct GramCondition {
  Clause clause;
  bool walk = false;  // walk the keys instead
  bool none = false;  // no message has the pieces
};

Result<GramCondition> gram_condition(sql::Connection& c, const IndexPlan& plan) {
  GramCondition out;
  if (plan.text_words.empty() || plan.grams.empty()) return out;
  auto keys = c.query("SELECT rowid FROM search_grams WHERE search_grams MATCH ?1 LIMIT ?2",
                      [](const sql::Row& r) { return r.i64(0); }, join_and(gram_terms(plan)),
                      static_cast<std::int64_t>(kFewMessages + 1));
  if (!keys) return std::unexpected(keys.error());
  if (keys->size() > kFewMessages) {
    out.walk = true;
    return out;
  }
  out.none = keys->empty();
  // "+" keeps SQLite from asking FTS5 for each key on its own: walking the trigram words is
  // cheaper, and it comes in key order, so reading stops at the limit.
  out.clause.sql = " AND +f.rowid IN (";
  for (std::size_t i = 0; i < keys->size(); ++i) out.clause.sql += (i ? "," : "") + std::to_string((*keys)[i]);
  out.clause.sql += ")";
  return out;
}

Result<std::vector<MessageRow>> search_by_index(sql::Connection& c, const SearchQuery& q, const IndexPlan& plan) {
  auto grams = gram_condition(c, plan);
  if (!grams) return std::unexpected(grams.error());
  if (grams->none) return std::vector<MessageRow>{};
  const Clause* extra = &grams->clause;
  std::optional<GramKeys> walk;
  if (grams->walk) {
    auto opened = GramKeys::open(c, join_and(gram_terms(plan)));
    if (!opened) return std::unexpected(opened.error());
    walk.emplace(std::move(*opened));
  }
  GramKeys* walked = walk ? &*walk : nullptr;
  constexpr std::int64_t kAnyKey = std::numeric_limits<std::int64_t>::min();

  // Keys of the days: a later date has a smaller key.
  std::optional<std::int64_t> last_key, first_key;
  if (auto from = date_at_least(q)) {
    auto rank = search_index::date_rank(*from);
    if (rank > 0) last_key = search_index::key_first(rank) + search_index::kBucketSize - 1;
  }
  if (auto below = date_below(q)) first_key = search_index::key_first(search_index::date_rank(*below));

  std::vector<Found> found;
  Clause upper;
  if (last_key) upper = {" AND f.rowid <= ?|", {std::to_string(*last_key)}};
  if (first_key) {
    // The lower bound would hide the negative keys: read those first, on their own.
    auto spilled = index_statement(q, plan, {" AND f.rowid < 0", {}}, *extra);
    if (auto r = read_candidates(c, spilled, q.limit, walked, kAnyKey, found); !r) return std::unexpected(r.error());
    Clause range{" AND f.rowid >= ?|" + upper.sql, {std::to_string(*first_key)}};
    range.params.insert(range.params.end(), upper.params.begin(), upper.params.end());
    if (auto r = read_candidates(c, index_statement(q, plan, range, *extra), q.limit, walked, *first_key, found); !r)
      return std::unexpected(r.error());
  } else {
    if (auto r = read_candidates(c, index_statement(q, plan, upper, *extra), q.limit, walked, kAnyKey, found); !r)
      return std::unexpected(r.error());
  }

  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.row.date != b.row.date) return a.row.date > b.row.date;
    return a.rowid > b.rowid;
  });
  std::vector<MessageRow> rows;
  for (auto& f : found) {
    if (rows.size() == q.limit) break;
    rows.push_back(std::move(f.row));
  }
  return rows;
}

// The scan statement with the day bounds also written as a range of the date index.
SearchStatement scan_statement(const SearchQuery& q) {
  SearchStatement s = messages_search_statement(q);
  auto from = date_at_least(q);
  auto below = date_below(q);
  if (!from && !below) return s;
  std::string range;
  if (from) range += fmt::format(" AND m.date >= ?{}", s.params.size() + 1), s.params.push_back(*from);
  if (below) range += fmt::format(" AND m.date < ?{}", s.params.size() + 1), s.params.push_back(*below);
  s.sql.insert(s.sql.find(" ORDER BY m.date DESC"), range);
  return s;
}

Result<std::vector<MessageRow>> run_scan(sql::Connection& c, const SearchStatement& s) {
  auto st = c.prepare(s.sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = bind_params(*st, s.params); !b) return std::unexpected(b.error());
  return st->collect(read_message_row);
}

}  // namespace

SearchStatement messages_search_statement(const SearchQuery& q) {
  SearchStatement s;
  s.sql = fmt::format(
      "SELECT {} FROM messages m LEFT JOIN bodies b ON b.account_id=m.account_id AND b.folder=m.folder AND "
      "b.uid=m.uid WHERE 1=1",
      kRowColumns);
  if (auto sender = trimmed_sender(q)) {
    s.sql += kSenderClause;
    s.params.insert(s.params.end(), 2, pattern(bezdia_text(*sender)));
  }
  for (const auto& word : trimmed_words(q)) {
    s.sql += kWordClause;
    s.params.insert(s.params.end(), 7, pattern(bezdia_text(word)));
  }
  append_filters(q, s);
  // Rows of one date come in the order of their row ids, newest row first, so that the order is
  // the same whichever way the rows are found.
  s.sql += " ORDER BY m.date DESC, m.rowid DESC LIMIT ?|";
  s.params.push_back(std::to_string(q.limit));
  s.sql = number_marks(s.sql);
  return s;
}

Result<std::vector<MessageRow>> messages_search_scan(Store& store, const SearchQuery& query) {
  SearchStatement s = scan_statement(query);
  return store.with([&](sql::Connection& c) { return run_scan(c, s); });
}

Result<std::vector<MessageRow>> messages_search(Store& store, const SearchQuery& query) {
  IndexPlan plan = plan_lookups(query);
  const bool lookups = !plan.text_words.empty() || !plan.grams.empty();
  // On a reader of its own: a search never waits for a write, and searches run side by side.
  return store.read([&](sql::Connection& c) -> Result<std::vector<MessageRow>> {
    if (query.limit == 0) return std::vector<MessageRow>{};
    if (lookups && !plan.too_long) {
      auto complete = search_index::search_index_complete(c);
      if (!complete) return std::unexpected(complete.error());
      if (*complete) {
        // A piece no kept word contains is in no message: told from the vocabulary's small index,
        // where the trigram index would read every place of the piece's trigrams to tell it.
        if (!plan.word_pieces.empty()) {
          auto words = search_index::search_vocabulary_complete(c);
          if (!words) return std::unexpected(words.error());
          for (std::size_t i = 0; *words && i < plan.word_pieces.size(); ++i) {
            auto held = search_index::vocabulary_may_hold(c, plan.word_pieces[i]);
            if (!held) return std::unexpected(held.error());
            if (!*held) return std::vector<MessageRow>{};
          }
        }
        return search_by_index(c, query, plan);
      }
    }
    return run_scan(c, scan_statement(query));
  });
}

}  // namespace pelinar::core
