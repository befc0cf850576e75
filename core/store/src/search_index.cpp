// The search index: its tables, the triggers that keep it in step with the message cache, the
// date order of its keys, and the start-up build. What it holds and why is in search_index.hpp.
#include "pelinar/core/search_index.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <array>
#include <vector>

#include "pelinar/core/store.hpp"
#include "search_grams.hpp"
#include "search_positions.hpp"
#include "search_words.hpp"

namespace pelinar::core::search_index {

// ================================================================ date order

namespace {

// The bytes each place of "YYYY-MM-DDTHH:MM:SS" may hold in a canonical date. Read as a
// mixed-radix number, the places give the bucket. A byte below its range counts as the lowest
// value with every later place at its lowest; one above, as the highest with every later place at
// its highest; the end of the text counts as below. So a text that leaves the canonical form
// falls between its canonical neighbours, and the bucket never decreases as the text grows.
struct Place {
  unsigned char low, high;
};
constexpr std::array<Place, 19> kPlaces = {{{'1', '2'}, {'0', '9'}, {'0', '9'}, {'0', '9'}, {'-', '-'},
                                            {'0', '1'}, {'0', '9'}, {'-', '-'}, {'0', '3'}, {'0', '9'},
                                            {'T', 'T'}, {'0', '2'}, {'0', '9'}, {':', ':'}, {'0', '5'},
                                            {'0', '9'}, {':', ':'}, {'0', '5'}, {'0', '9'}}};

constexpr std::int64_t rank_count() {
  std::int64_t n = 1;
  for (const auto& p : kPlaces) n *= p.high - p.low + 1;
  return n;
}
static_assert(rank_count() == kRankCount);

}  // namespace

std::int64_t date_rank(std::string_view date) {
  enum class Rest { Free, Lowest, Highest } rest = Rest::Free;
  std::int64_t rank = 0;
  for (std::size_t i = 0; i < kPlaces.size(); ++i) {
    const Place p = kPlaces[i];
    const int radix = p.high - p.low + 1;
    int digit = 0;
    if (rest == Rest::Highest) {
      digit = radix - 1;
    } else if (rest == Rest::Free) {
      if (i >= date.size()) {
        rest = Rest::Lowest;
      } else if (auto c = static_cast<unsigned char>(date[i]); c < p.low) {
        rest = Rest::Lowest;
      } else if (c > p.high) {
        digit = radix - 1;
        rest = Rest::Highest;
      } else {
        digit = c - p.low;
      }
    }
    rank = rank * radix + digit;
  }
  return rank;
}

std::string fold_field(std::string_view text) {
  std::string folded = bezdia_text(text);
  if (auto nul = folded.find('\0'); nul != std::string::npos) folded.resize(nul);
  return folded;
}

// ================================================================ SQL functions

namespace {

void search_fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int n = sqlite3_value_bytes(argv[0]);
  std::string folded = fold_field(std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
  sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void search_key_first_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view date;
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    date = std::string_view(p ? p : "", p ? static_cast<std::size_t>(sqlite3_value_bytes(argv[0])) : 0);
  }
  sqlite3_result_int64(ctx, key_first(date_rank(date)));
}

}  // namespace

Result<void> register_search_functions(sql::Connection& c) {
  using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
  for (auto [name, fn] : {std::pair<const char*, Function>{"search_fold", search_fold_sql},
                          std::pair<const char*, Function>{"search_key_first", search_key_first_sql}}) {
    int rc = sqlite3_create_function_v2(c.handle(), name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn, nullptr,
                                        nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(c.error(rc));
  }
  if (auto r = register_grams_tokenizer(c); !r) return r;
  if (auto r = register_words_function(c); !r) return r;
  return register_positions_function(c);
}

namespace {

// ================================================================ tables and triggers

// What the index was built with. A store indexed with another folding, other tokens or other
// keys is indexed again at start-up. The Unicode version is part of it: `bezdia` lower-cases
// with ICU's tables.
std::string index_version() {
  UVersionInfo unicode;
  u_getUnicodeVersion(unicode);
  return fmt::format("index 1; unicode {}.{}.{}", unicode[0], unicode[1], unicode[2]);
}

constexpr std::string_view kTables = R"sql(
CREATE TABLE IF NOT EXISTS search_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version TEXT NOT NULL,
  complete INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS search_keys (
  skey INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  uid INTEGER NOT NULL,
  seen INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  UNIQUE (account_id, folder, uid)
);
CREATE VIRTUAL TABLE IF NOT EXISTS search_text USING fts5(
  subject, snippet, from_name, from_email, body_text, body_html, att_names,
  tokenize = 'trigram case_sensitive 1', content = '', columnsize = 0
);
CREATE VIRTUAL TABLE IF NOT EXISTS search_grams USING fts5(
  subject, snippet, from_name, from_email, body_text, body_html, att_names,
  tokenize = 'pelinar_grams', content = '', columnsize = 0, detail = column
);
CREATE INDEX IF NOT EXISTS idx_messages_newest ON messages(date);
CREATE TABLE IF NOT EXISTS search_vocabulary (
  id INTEGER PRIMARY KEY,
  word TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE IF NOT EXISTS search_vocabulary_text USING fts5(
  word, tokenize = 'trigram', content = '', columnsize = 0
);
CREATE TABLE IF NOT EXISTS search_vocabulary_state (
  id INTEGER PRIMARY KEY CHECK (id = 1)
);
)sql";

constexpr std::string_view kDropTables = R"sql(
DROP TABLE IF EXISTS search_text;
DROP TABLE IF EXISTS search_grams;
DROP TABLE IF EXISTS search_keys;
DROP TABLE IF EXISTS search_vocabulary;
DROP TABLE IF EXISTS search_vocabulary_text;
DROP TABLE IF EXISTS search_vocabulary_state;
)sql";

constexpr std::array<std::string_view, 2> kIndexTables = {"search_text", "search_grams"};
constexpr std::string_view kColumns = "subject, snippet, from_name, from_email, body_text, body_html, att_names";

// The expressions of a message's key row: its account, folder, uid, date and switches.
struct KeyValues {
  std::string account, folder, uid, date, seen, has_attachments;
};

KeyValues values_of(std::string_view row) {
  auto col = [&](std::string_view c) { return fmt::format("{}.{}", row, c); };
  return {col("account_id"), col("folder"), col("uid"), col("date"), col("seen"), col("has_attachments")};
}

// The statement that gives a message a key in the bucket of its date: the next free key of the
// bucket, or a negative key when it is full.
std::string allocate_key(const KeyValues& v) {
  return fmt::format(
      "INSERT INTO search_keys (skey, account_id, folder, uid, seen, has_attachments) "
      "SELECT CASE WHEN last IS NULL THEN first "
      "WHEN first >= {lowest} OR last < first + {span} THEN last + 1 "
      "ELSE (SELECT coalesce(min(skey), 0) - 1 FROM search_keys WHERE skey < 0) END, {account}, {folder}, {uid}, "
      "{seen}, {att} "
      "FROM (SELECT first, (SELECT max(skey) FROM search_keys WHERE skey BETWEEN first AND "
      "CASE WHEN first >= {lowest} THEN 9223372036854775807 ELSE first + {span} END) AS last "
      "FROM (SELECT search_key_first({date}) AS first));",
      fmt::arg("lowest", kLowestBucketFirst), fmt::arg("span", kBucketSize - 1), fmt::arg("account", v.account),
      fmt::arg("folder", v.folder), fmt::arg("uid", v.uid), fmt::arg("seen", v.seen), fmt::arg("att", v.has_attachments),
      fmt::arg("date", v.date));
}

// The seven folded fields of a message `m` with body `b` (either may be NULL for no body).
std::string fields(std::string_view m, std::string_view b) {
  auto body = [&](std::string_view col) { return b.empty() ? std::string("''") : fmt::format("search_fold({}.{})", b, col); };
  return fmt::format(
      "search_fold({m}.subject), search_fold({m}.snippet), search_fold({m}.from_name), search_fold({m}.from_email), "
      "{text}, {html}, {att}",
      fmt::arg("m", m), fmt::arg("text", body("text")), fmt::arg("html", body("html")), fmt::arg("att", body("att_names")));
}

// Adds (or with `remove`, takes away) the index entries of one message in both tables. `source`
// is the FROM clause that yields the key row `k` and the fields' rows; `m` and `b` name the
// message and body row (b "" for none).
std::string entry(bool remove, std::string_view source, std::string_view m, std::string_view b) {
  std::string out;
  for (auto table : kIndexTables) {
    if (remove)
      out += fmt::format("INSERT INTO {t} ({t}, rowid, {cols}) SELECT 'delete', k.skey, {fields} {source};\n",
                         fmt::arg("t", table), fmt::arg("cols", kColumns), fmt::arg("fields", fields(m, b)),
                         fmt::arg("source", source));
    else
      out += fmt::format("INSERT INTO {t} (rowid, {cols}) SELECT k.skey, {fields} {source};\n", fmt::arg("t", table),
                         fmt::arg("cols", kColumns), fmt::arg("fields", fields(m, b)), fmt::arg("source", source));
  }
  return out;
}

std::string key_of(std::string_view row) {
  return fmt::format("k.account_id = {0}.account_id AND k.folder = {0}.folder AND k.uid = {0}.uid", row);
}

// A message row `row` (new or old in a trigger) with the cached body of its key, if any.
std::string message_source(std::string_view row) {
  return fmt::format(
      "FROM search_keys k LEFT JOIN bodies b ON b.account_id = k.account_id AND b.folder = k.folder AND b.uid = k.uid "
      "WHERE {}",
      key_of(row));
}

// The indexed message (if there is one) of a body row `row`.
std::string body_source(std::string_view row) {
  return fmt::format(
      "FROM search_keys k JOIN messages m ON m.account_id = k.account_id AND m.folder = k.folder AND m.uid = k.uid "
      "WHERE {}",
      key_of(row));
}

// Keeps the words of the folded texts (a message's four fields, or a body's three) in the
// vocabulary. Words are never taken out: a word kept that no message holds any more only sends a
// search the long way.
std::string words_kept(std::string_view row, std::initializer_list<std::string_view> columns) {
  std::string joined;
  for (auto c : columns) joined += fmt::format("{}search_fold({}.{})", joined.empty() ? "" : " || ' ' || ", row, c);
  return fmt::format("INSERT OR IGNORE INTO search_vocabulary (word) SELECT value FROM json_each(search_words({}));\n",
                     joined);
}
const std::initializer_list<std::string_view> kMessageTexts = {"subject", "snippet", "from_name", "from_email"};
const std::initializer_list<std::string_view> kBodyTexts = {"text", "html", "att_names"};

std::string message_added(std::string_view row) {
  return allocate_key(values_of(row)) + "\n" + entry(false, message_source(row), row, "b") +
         words_kept(row, kMessageTexts);
}

std::string message_removed(std::string_view row) {
  return entry(true, message_source(row), row, "b") +
         fmt::format("DELETE FROM search_keys WHERE account_id = {0}.account_id AND folder = {0}.folder AND uid = {0}.uid;\n",
                     row);
}

// A body row comes: the message's entry without a body goes, the one with this body comes.
std::string body_added(std::string_view row) {
  return entry(true, body_source(row), "m", "") + entry(false, body_source(row), "m", row) + words_kept(row, kBodyTexts);
}

std::string body_removed(std::string_view row) {
  return entry(true, body_source(row), "m", row) + entry(false, body_source(row), "m", "");
}

constexpr std::string_view kCopySwitches =
    "UPDATE search_keys SET seen = new.seen, has_attachments = new.has_attachments "
    "WHERE account_id = new.account_id AND folder = new.folder AND uid = new.uid;\n";

std::string triggers() {
  constexpr std::string_view kTextColumns = "account_id, folder, uid, subject, snippet, from_name, from_email, date";
  std::string sql;
  auto trigger = [&](std::string_view name, std::string_view when, std::string_view body) {
    sql += fmt::format("DROP TRIGGER IF EXISTS {0};\nCREATE TRIGGER {0} {1} FOR EACH ROW BEGIN\n{2}END;\n", name, when, body);
  };
  trigger("search_messages_insert", "AFTER INSERT ON messages", message_added("new"));
  trigger("search_messages_delete", "AFTER DELETE ON messages", message_removed("old"));
  trigger("search_messages_update", fmt::format("AFTER UPDATE OF {} ON messages", kTextColumns),
          message_removed("old") + message_added("new"));
  // The switches ride along with the key, so that a search with them drops candidates before it
  // reads their messages.
  trigger("search_messages_switches", "AFTER UPDATE OF seen, has_attachments ON messages", kCopySwitches);
  trigger("search_bodies_insert", "AFTER INSERT ON bodies", body_added("new"));
  trigger("search_bodies_delete", "AFTER DELETE ON bodies", body_removed("old"));
  trigger("search_bodies_update", "AFTER UPDATE ON bodies", body_removed("old") + body_added("new"));
  trigger("search_vocabulary_insert", "AFTER INSERT ON search_vocabulary",
          "INSERT INTO search_vocabulary_text (rowid, word) VALUES (new.id, new.word);\n");
  return sql;
}

// Keys written before they carried the switches get them from their messages, once.
Result<void> add_switches_to_keys(sql::Connection& c) {
  auto has = c.query_row("SELECT count(*) FROM pragma_table_info('search_keys') WHERE name = 'seen'",
                         [](const sql::Row& r) { return r.i64(0); });
  if (!has) return std::unexpected(has.error());
  if (*has) return {};
  return c.execute_batch(
      "ALTER TABLE search_keys ADD COLUMN seen INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE search_keys ADD COLUMN has_attachments INTEGER NOT NULL DEFAULT 0;"
      "UPDATE search_keys AS k SET seen = m.seen, has_attachments = m.has_attachments FROM messages m "
      "WHERE m.account_id = k.account_id AND m.folder = k.folder AND m.uid = k.uid;");
}

// ================================================================ start-up build

constexpr std::size_t kBatch = 256;

Result<std::optional<std::string>> stored_version(sql::Connection& c) {
  return c.query_optional("SELECT version FROM search_state WHERE id = 1", [](const sql::Row& r) { return r.text(0); });
}

// The statements of an entry, one by one (entry() gives them as one text).
std::vector<std::string> statements(const std::string& batch) {
  std::vector<std::string> out;
  for (std::string_view rest = batch; !rest.empty();) {
    auto end = rest.find(";\n");
    out.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  return out;
}

struct Unindexed {
  std::int64_t rowid = 0;
  std::string account, folder, date;
  std::int64_t uid = 0, seen = 0, has_attachments = 0;
};

Result<Unindexed> read_unindexed(const sql::Row& r) {
  Unindexed u;
  auto id = r.i64(0);
  if (!id) return std::unexpected(id.error());
  auto account = r.text(1);
  if (!account) return std::unexpected(account.error());
  auto folder = r.text(2);
  if (!folder) return std::unexpected(folder.error());
  auto uid = r.i64(3);
  if (!uid) return std::unexpected(uid.error());
  auto date = r.text(4);
  if (!date) return std::unexpected(date.error());
  auto seen = r.i64(5);
  if (!seen) return std::unexpected(seen.error());
  auto has_attachments = r.i64(6);
  if (!has_attachments) return std::unexpected(has_attachments.error());
  return Unindexed{*id, std::move(*account), std::move(*folder), std::move(*date), *uid, *seen, *has_attachments};
}

// Gives every message of the cache that has no key yet its key and its entries, a batch of
// messages per transaction, then marks the index complete.
Result<void> index_unindexed(sql::Connection& c) {
  std::vector<std::string> steps = {allocate_key({"?1", "?2", "?3", "?4", "?5", "?6"})};
  for (auto& s : statements(entry(
           false,
           "FROM search_keys k JOIN messages m ON m.account_id = k.account_id AND m.folder = k.folder AND m.uid = k.uid "
           "LEFT JOIN bodies b ON b.account_id = k.account_id AND b.folder = k.folder AND b.uid = k.uid "
           "WHERE k.account_id = ?1 AND k.folder = ?2 AND k.uid = ?3",
           "m", "b")))
    steps.push_back(std::move(s));
  std::int64_t after = 0;
  for (;;) {
    auto batch = c.query(
        "SELECT m.rowid, m.account_id, m.folder, m.uid, m.date, m.seen, m.has_attachments FROM messages m WHERE m.rowid > ?1 AND NOT EXISTS "
        "(SELECT 1 FROM search_keys k WHERE k.account_id = m.account_id AND k.folder = m.folder AND k.uid = m.uid) "
        "ORDER BY m.rowid LIMIT ?2",
        read_unindexed, after, static_cast<std::int64_t>(kBatch));
    if (!batch) return std::unexpected(batch.error());
    if (batch->empty()) break;
    auto written = c.transaction([&](sql::Connection& c) -> Result<void> {
      std::vector<sql::Statement> prepared;
      for (const auto& s : steps) {
        auto st = c.prepare(s);
        if (!st) return std::unexpected(st.error());
        prepared.push_back(std::move(*st));
      }
      for (const auto& u : *batch) {
        // The key first (it takes the date and the switches as ?4 to ?6), then the entries of the
        // keyed message.
        for (std::size_t i = 0; i < prepared.size(); ++i) {
          auto b = i == 0 ? prepared[i].bind_all(u.account, u.folder, u.uid, u.date, u.seen, u.has_attachments)
                          : prepared[i].bind_all(u.account, u.folder, u.uid);
          if (!b) return b;
          if (auto e = prepared[i].execute(); !e) return std::unexpected(e.error());
        }
      }
      return {};
    });
    if (!written) return written;
    after = batch->back().rowid;
  }
  auto done = c.execute("UPDATE search_state SET complete = 1 WHERE id = 1");
  if (!done) return std::unexpected(done.error());
  return {};
}

// Gives the vocabulary the words of every cached message, a batch of messages per transaction,
// then marks it complete: for a store indexed before there was a vocabulary, and after every
// build of the index.
Result<void> fill_vocabulary(sql::Connection& c) {
  auto complete = c.query_optional("SELECT id FROM search_vocabulary_state WHERE id = 1", [](const sql::Row& r) { return r.i64(0); });
  if (!complete) return std::unexpected(complete.error());
  if (*complete) return {};
  const std::string words = fmt::format(
      "INSERT OR IGNORE INTO search_vocabulary (word) SELECT j.value FROM messages m LEFT JOIN bodies b ON "
      "b.account_id = m.account_id AND b.folder = m.folder AND b.uid = m.uid, json_each(search_words({} || ' ' || "
      "search_fold(b.text) || ' ' || search_fold(b.html) || ' ' || search_fold(b.att_names))) j WHERE m.rowid = ?1",
      "search_fold(m.subject) || ' ' || search_fold(m.snippet) || ' ' || search_fold(m.from_name) || ' ' || "
      "search_fold(m.from_email)");
  for (std::int64_t after = 0;;) {
    auto batch = c.query("SELECT rowid FROM messages WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
                         [](const sql::Row& r) { return r.i64(0); }, after, static_cast<std::int64_t>(kBatch));
    if (!batch) return std::unexpected(batch.error());
    if (batch->empty()) break;
    auto written = c.transaction([&](sql::Connection& c) -> Result<void> {
      auto st = c.prepare(words);
      if (!st) return std::unexpected(st.error());
      for (std::int64_t id : *batch) {
        st->reset();
        if (auto b = st->bind_all(id); !b) return b;
        if (auto e = st->execute(); !e) return std::unexpected(e.error());
      }
      return {};
    });
    if (!written) return written;
    after = batch->back();
  }
  auto done = c.execute("INSERT OR IGNORE INTO search_vocabulary_state (id) VALUES (1)");
  if (!done) return std::unexpected(done.error());
  return {};
}

// Drops whatever index there is and makes empty tables, marked incomplete, in one transaction.
Result<void> reset_index(sql::Connection& c, const std::string& version) {
  return c.transaction([&](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute_batch(kDropTables); !r) return r;
    if (auto r = c.execute_batch(kTables); !r) return r;
    // Dropping the vocabulary dropped the trigger that indexes its words.
    if (auto r = c.execute_batch(triggers()); !r) return r;
    auto r = c.execute(
        "INSERT INTO search_state (id, version, complete) VALUES (1, ?1, 0) "
        "ON CONFLICT(id) DO UPDATE SET version = excluded.version, complete = 0",
        version);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

}  // namespace

Result<void> prepare_search_index(sql::Connection& c) {
  if (auto r = register_search_functions(c); !r) return r;
  if (auto r = c.execute_batch("PRAGMA recursive_triggers = ON"); !r) return r;
  auto created = c.transaction([](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute_batch(kTables); !r) return r;
    if (auto r = add_switches_to_keys(c); !r) return r;
    return c.execute_batch(triggers());
  });
  if (!created) return created;
  const std::string version = index_version();
  auto stored = stored_version(c);
  if (!stored) return std::unexpected(stored.error());
  if (*stored != version)
    if (auto r = reset_index(c, version); !r) return r;
  auto complete = search_index_complete(c);
  if (!complete) return std::unexpected(complete.error());
  if (!*complete)
    if (auto r = index_unindexed(c); !r) return r;
  return fill_vocabulary(c);
}

Result<bool> search_index_complete(sql::Connection& c) {
  auto r = c.query_optional("SELECT complete FROM search_state WHERE id = 1", [](const sql::Row& r) { return r.i64(0); });
  if (!r) return std::unexpected(r.error());
  return *r && **r != 0;
}

Result<bool> search_vocabulary_complete(sql::Connection& c) {
  auto r = c.query_optional("SELECT id FROM search_vocabulary_state WHERE id = 1", [](const sql::Row& r) { return r.i64(0); });
  if (!r) return std::unexpected(r.error());
  return r->has_value();
}

Result<bool> vocabulary_may_hold(sql::Connection& c, std::string_view piece) {
  std::string phrase = "\"";
  for (char ch : piece) phrase += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  phrase += "\"";
  auto r = c.query_optional("SELECT 1 FROM search_vocabulary_text WHERE search_vocabulary_text MATCH ?1 LIMIT 1",
                            [](const sql::Row& r) { return r.i64(0); }, phrase);
  if (!r) return std::unexpected(r.error());
  return r->has_value();
}

Result<void> rebuild_search_index(sql::Connection& c) {
  if (auto r = reset_index(c, index_version()); !r) return r;
  if (auto r = index_unindexed(c); !r) return r;
  return fill_vocabulary(c);
}

}  // namespace pelinar::core::search_index
