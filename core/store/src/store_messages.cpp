// The message cache: table `messages` (the folders' lists), table `bodies` (cleaned bodies) and
// the UIDVALIDITY of each synchronised folder.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "pelinar/core/store.hpp"

namespace pelinar::core {

namespace {

// The UIDs 3, 7 and 9 become "3,7,9". The text is spliced into SQL as it is, which works because
// it can hold nothing but digits and commas. Callers handle an empty list before they come here.
std::string join_uids(const std::vector<std::uint32_t>& uids) { return fmt::format("{}", fmt::join(uids, ",")); }

// Rows go in as many per statement as kUpsertBatch allows: the search index's triggers write to
// FTS5 tables, and FTS5 writes out its pending entries at every statement that fires them, so one
// statement per row would cost a new index segment (and its merges) per row. FTS5 also writes them
// out when a key is lower than the one before, so the gain is for rows newest first, the order
// header synchronisation gives them in (search keys grow as dates fall).
constexpr std::size_t kUpsertBatch = 256;
// A full batch therefore binds 2 + 256 × 12 = 3074 parameters. Whoever raises kUpsertBatch or adds
// a column must keep that product under SQLite's limit of parameters per statement.
constexpr int kUpsertRowParams = 12;  // after ?1 account_id and ?2 folder

// The upsert of `count` rows: ?1 and ?2 are the account and folder of all of them, then twelve
// values per row.
std::string upsert_statement(std::size_t count) {
  // The column order here, the placeholders below and the bind_from call in upsert_rows must
  // change together; a new column also needs a new kUpsertRowParams.
  std::string sql =
      "INSERT INTO messages (account_id,folder,uid,subject,from_name,from_email,date,seen,flagged,snippet,size,"
      "has_attachments,message_id,thread_id) VALUES ";
  for (std::size_t i = 0; i < count; ++i) {
    // Row 0 takes ?3 to ?14, row 1 takes ?15 to ?26, and so on; upsert_rows computes the same
    // start when it binds.
    int p = 3 + static_cast<int>(i) * kUpsertRowParams;
    sql += fmt::format("{}(?1,?2,?{},?{},?{},?{},?{},?{},?{},?{},?{},?{},?{},?{})", i ? "," : "", p, p + 1, p + 2, p + 3,
                       p + 4, p + 5, p + 6, p + 7, p + 8, p + 9, p + 10, p + 11);
  }
  // For a UID already cached only the flags and the two ids are refreshed; subject, sender, date,
  // snippet, size and has_attachments stay as first stored. An empty incoming message_id or
  // thread_id does not wipe a known one, so rows may be given without them.
  return sql +
         " ON CONFLICT(account_id,folder,uid) DO UPDATE SET seen=excluded.seen, flagged=excluded.flagged, "
         "message_id=CASE WHEN excluded.message_id<>'' THEN excluded.message_id ELSE messages.message_id END, "
         "thread_id=CASE WHEN excluded.thread_id<>'' THEN excluded.thread_id ELSE messages.thread_id END";
}

// The order matches read_message_row: account and folder first, then the twelve columns of
// read_row_tail. The trailing space lets messages_unified append its WHERE directly.
constexpr std::string_view kUnifiedColumns =
    "SELECT account_id,folder,uid,subject,from_name,from_email,date,seen,flagged,snippet,size,has_attachments,"
    "message_id,thread_id FROM messages ";

// The twelve columns uid … thread_id starting at `first`, into `m`.
Result<void> read_row_tail(const sql::Row& row, int first, MessageRow& m) {
  // Each of the three helpers below moves `i` on by one column, so the order of the calls is the
  // order of the columns in the SELECT. Swapping two calls would put values into the wrong fields.
  int i = first;
  auto text = [&](std::string& out) -> Result<void> {
    auto v = row.text(i++);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  auto u32 = [&](std::uint32_t& out) -> Result<void> {
    auto v = row.u32(i++);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  auto boolean = [&](bool& out) -> Result<void> {
    auto v = row.boolean(i++);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  // After the first column that cannot be read the remaining steps are skipped, and its error is
  // what the caller gets; `m` is then only partly filled.
  Result<void> r = u32(m.uid);
  if (r) r = text(m.subject);
  if (r) r = text(m.from_name);
  if (r) r = text(m.from_email);
  if (r) r = text(m.date);
  if (r) r = boolean(m.seen);
  if (r) r = boolean(m.flagged);
  if (r) r = text(m.snippet);
  if (r) r = u32(m.size);
  if (r) r = boolean(m.has_attachments);
  if (r) r = text(m.message_id);
  if (r) r = text(m.thread_id);
  return r;
}

}  // namespace

// Needs all fourteen columns, with account_id and folder at 0 and 1; the shared tail then starts
// at column 2.
Result<MessageRow> read_message_row(const sql::Row& row) {
  MessageRow m;
  auto account = row.text(0);
  if (!account) return std::unexpected(account.error());
  auto folder = row.text(1);
  if (!folder) return std::unexpected(folder.error());
  m.account_id = std::move(*account);
  m.folder = std::move(*folder);
  if (auto r = read_row_tail(row, 2, m); !r) return std::unexpected(r.error());
  return m;
}

Result<MessageKey> read_message_key_row(const sql::Row& row) {
  auto account = row.text(0);
  if (!account) return std::unexpected(account.error());
  auto folder = row.text(1);
  if (!folder) return std::unexpected(folder.error());
  auto uid = row.u32(2);
  if (!uid) return std::unexpected(uid.error());
  return MessageKey{std::move(*account), std::move(*folder), *uid};
}

// Newest first by date, which is stored and compared as text, and by UID among equal dates. As a
// UID is unique within its folder, this order has no ties, and the other "newest" functions below
// rely on the very same order.
Result<std::vector<MessageRow>> messages_list(Store& store, std::string_view account_id, std::string_view folder,
                                              std::uint32_t limit) {
  return store.read([&](sql::Connection& c) {
    return c.query(
        "SELECT uid,subject,from_name,from_email,date,seen,flagged,snippet,size,has_attachments,message_id,thread_id "
        "FROM messages WHERE account_id=?1 AND folder=?2 ORDER BY date DESC, uid DESC LIMIT ?3",
        [&](const sql::Row& row) -> Result<MessageRow> {
          // Account and folder are the same for the whole result, so they are filled in from the
          // arguments and not selected; that is why the tail starts at column 0 here.
          MessageRow m;
          m.account_id = account_id;
          m.folder = folder;
          if (auto r = read_row_tail(row, 0, m); !r) return std::unexpected(r.error());
          return m;
        },
        account_id, folder, limit);
  });
}

// Gives the row only if messages_list with a limit of `newest` would include it. It looks the row
// up by key and then counts the rows sorted before it, instead of loading the list. The comparison
// must follow the ORDER BY of messages_list.
Result<std::optional<MessageRow>> message_get_among_newest(Store& store, std::string_view account_id,
                                                           std::string_view folder, std::uint32_t uid,
                                                           std::uint32_t newest) {
  return store.with([&](sql::Connection& c) -> Result<std::optional<MessageRow>> {
    auto row = c.query_optional(
        "SELECT account_id,folder,uid,subject,from_name,from_email,date,seen,flagged,snippet,size,has_attachments,"
        "message_id,thread_id FROM messages WHERE account_id=?1 AND folder=?2 AND uid=?3",
        read_message_row, account_id, folder, uid);
    // Passes on a failed query as well as a UID that is not cached, so the row can be dereferenced
    // below.
    if (!row || !*row) return row;
    // Rows that messages_list puts before it, counted no further than needed.
    auto ahead = c.query_optional(
        "SELECT COUNT(*) FROM (SELECT 1 FROM messages WHERE account_id=?1 AND folder=?2 AND "
        "(date > ?3 OR (date = ?3 AND uid > ?4)) LIMIT ?5)",
        [](const sql::Row& r) { return r.i64(0); }, account_id, folder, (*row)->date, uid, newest);
    if (!ahead) return std::unexpected(ahead.error());
    // With `newest` = 50, a row with 49 others ahead is the fiftieth and is returned; with 50
    // ahead it is outside. The LIMIT stops the count at 50, which is already enough to decide. A
    // `newest` of 0 counts 0 rows and so excludes everything.
    if (!*ahead || **ahead >= static_cast<std::int64_t>(newest)) return std::optional<MessageRow>{};
    return row;
  });
}

// Same filter, order and limit as messages_list, so the flags belong to the rows that the list
// shows for the same number.
Result<std::vector<MessageFlags>> messages_newest_flags(Store& store, std::string_view account_id,
                                                        std::string_view folder, std::uint32_t newest) {
  return store.read([&](sql::Connection& c) {
    return c.query(
        "SELECT uid, seen, flagged FROM messages WHERE account_id=?1 AND folder=?2 ORDER BY date DESC, uid DESC LIMIT ?3",
        [](const sql::Row& r) -> Result<MessageFlags> {
          auto uid = r.u32(0);
          if (!uid) return std::unexpected(uid.error());
          auto seen = r.boolean(1);
          if (!seen) return std::unexpected(seen.error());
          auto flagged = r.boolean(2);
          if (!flagged) return std::unexpected(flagged.error());
          return MessageFlags{*uid, *seen, *flagged};
        },
        account_id, folder, newest);
  });
}

Result<std::optional<std::uint32_t>> messages_lowest_uid(Store& store, std::string_view account_id,
                                                         std::string_view folder) {
  return store.read([&](sql::Connection& c) -> Result<std::optional<std::uint32_t>> {
    // min() over no rows still answers with one row, holding NULL. Hence two layers of optional:
    // the outer for a row, the inner for a value in it.
    auto lowest = c.query_optional("SELECT min(uid) FROM messages WHERE account_id=?1 AND folder=?2",
                                   [](const sql::Row& r) -> Result<std::optional<std::uint32_t>> {
                                     if (r.type(0) == sql::Type::Null) return std::optional<std::uint32_t>{};
                                     auto uid = r.u32(0);
                                     if (!uid) return std::unexpected(uid.error());
                                     return std::optional<std::uint32_t>{*uid};
                                   },
                                   account_id, folder);
    if (!lowest) return std::unexpected(lowest.error());
    // Folds both layers into one, so that a folder without cached messages gives an empty
    // optional.
    return *lowest ? **lowest : std::optional<std::uint32_t>{};
  });
}

Result<std::vector<std::uint32_t>> messages_newest_uids(Store& store, std::string_view account_id,
                                                        std::string_view folder, std::uint32_t newest) {
  return store.read([&](sql::Connection& c) {
    return c.query("SELECT uid FROM messages WHERE account_id=?1 AND folder=?2 ORDER BY date DESC, uid DESC LIMIT ?3",
                   [](const sql::Row& r) { return r.u32(0); }, account_id, folder, newest);
  });
}

namespace {

// Runs inside the caller's transaction and opens none itself. Account and folder come from the
// arguments; the fields of that name in the rows are not read. With no rows the loop does not run
// and nothing is prepared.
Result<void> upsert_rows(sql::Connection& c, std::string_view account_id, std::string_view folder,
                         const std::vector<MessageRow>& rows) {
  std::optional<sql::Statement> full;  // prepared once, for every batch of kUpsertBatch rows
  for (std::size_t from = 0; from < rows.size(); from += kUpsertBatch) {
    const std::size_t count = std::min(kUpsertBatch, rows.size() - from);
    std::optional<sql::Statement> tail;
    // 600 rows go in as 256, 256 and 88. The first two batches share `full`, while the last needs
    // a statement with fewer placeholders and gets it in `tail`, which lives for that one pass.
    std::optional<sql::Statement>& st = count == kUpsertBatch ? full : tail;
    if (!st) {
      auto prepared = c.prepare(upsert_statement(count));
      if (!prepared) return std::unexpected(prepared.error());
      st = std::move(*prepared);
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
    // reused `full` would fail at its second batch without this.
    st->reset();
    auto b = st->bind_all(account_id, folder);
    // The loop also ends at the first failed binding, and the check after it returns that error
    // before anything is executed for this batch.
    for (std::size_t i = 0; i < count && b; ++i) {
      const auto& r = rows[from + i];
      b = st->bind_from(3 + static_cast<int>(i) * kUpsertRowParams, r.uid, r.subject, r.from_name, r.from_email, r.date,
                        r.seen, r.flagged, r.snippet, r.size, r.has_attachments, r.message_id, r.thread_id);
    }
    if (!b) return b;
    if (auto e = st->execute(); !e) return std::unexpected(e.error());
  }
  return {};
}

// Inside a transaction: compares and stores the folder's UIDVALIDITY, dropping its cached rows
// and bodies when it changed. True when they were dropped.
Result<bool> check_uidvalidity(sql::Connection& c, std::string_view account_id, std::string_view folder,
                               std::uint32_t uidvalidity) {
  auto stored = c.query_optional("SELECT uidvalidity FROM folder_uidvalidity WHERE account_id=?1 AND folder=?2",
                                 [](const sql::Row& r) { return r.i64(0); }, account_id, folder);
  if (!stored) return std::unexpected(stored.error());
  // A folder without a stored value does not count as changed: its value is recorded below, its
  // cached rows stay and the answer is false.
  bool changed = *stored && **stored != static_cast<std::int64_t>(uidvalidity);
  if (changed) {
    // In IMAP a UID identifies a message only together with its UIDVALIDITY. Under a new value the
    // old UIDs may stand for other messages, so both the rows and the bodies have to go.
    for (std::string_view sql : {"DELETE FROM messages WHERE account_id=?1 AND folder=?2",
                                 "DELETE FROM bodies WHERE account_id=?1 AND folder=?2"})
      if (auto r = c.execute(sql, account_id, folder); !r) return std::unexpected(r.error());
  }
  // An unchanged value is not written again, so the usual synchronisation only reads this table.
  if (!*stored || changed) {
    auto r = c.execute(
        "INSERT INTO folder_uidvalidity (account_id, folder, uidvalidity) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(account_id, folder) DO UPDATE SET uidvalidity=excluded.uidvalidity",
        account_id, folder, uidvalidity);
    if (!r) return std::unexpected(r.error());
  }
  return changed;
}

// Cached rows and bodies at or above the lower bound that the listing does not hold; the bound is
// 0 for a complete listing, else its smallest UID. No UIDs empties the folder.
Result<void> prune_rows(sql::Connection& c, std::string_view account_id, std::string_view folder,
                        const std::vector<std::uint32_t>& server_uids, bool complete_listing) {
  // The folder is emptied for a partial listing too. Leaving early also keeps min_element below
  // from being dereferenced on an empty list.
  if (server_uids.empty()) {
    for (std::string_view sql : {"DELETE FROM messages WHERE account_id=?1 AND folder=?2",
                                 "DELETE FROM bodies WHERE account_id=?1 AND folder=?2"})
      if (auto r = c.execute(sql, account_id, folder); !r) return std::unexpected(r.error());
    return {};
  }
  // For a partial listing of 40, 42 and 45 the bound is 40: cached 41 and 46 are deleted, while 39
  // stays because the listing says nothing about it. With a complete listing 39 goes as well.
  std::uint32_t lower = complete_listing ? 0 : *std::min_element(server_uids.begin(), server_uids.end());
  std::string list = join_uids(server_uids);
  for (std::string_view table : {"messages", "bodies"}) {
    auto r = c.execute(
        fmt::format("DELETE FROM {} WHERE account_id=?1 AND folder=?2 AND uid >= ?3 AND uid NOT IN ({})", table, list),
        account_id, folder, lower);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// Cached rows and bodies below `lowest` whose UID the server's ascending list `held` lacks: the
// cache's UIDs are read and compared here, so the statement never carries the server's list
// (tens of thousands of UIDs in a large folder), only the few that went.
Result<void> drop_vanished_below(sql::Connection& c, std::string_view account_id, std::string_view folder,
                                 std::uint32_t lowest, const std::vector<std::uint32_t>& held) {
  // The UNION also finds bodies that have no row in `messages`, and it names a UID present in both
  // tables once.
  auto cached = c.query(
      "SELECT uid FROM messages WHERE account_id=?1 AND folder=?2 AND uid < ?3 "
      "UNION SELECT uid FROM bodies WHERE account_id=?1 AND folder=?2 AND uid < ?3",
      [](const sql::Row& r) { return r.u32(0); }, account_id, folder, lowest);
  if (!cached) return std::unexpected(cached.error());
  // Each DELETE is prepared when the first vanished UID turns up and reused for the next ones; if
  // nothing vanished, neither is prepared.
  std::optional<sql::Statement> rows, bodies;
  for (std::uint32_t uid : *cached) {
    // The binary search depends on `held` being in ascending order. In an unsorted list it could
    // miss a UID the server still has, and that message would be dropped from the cache.
    if (std::binary_search(held.begin(), held.end(), uid)) continue;
    for (auto [st, sql] : {std::pair{&rows, "DELETE FROM messages WHERE account_id=?1 AND folder=?2 AND uid=?3"},
                           std::pair{&bodies, "DELETE FROM bodies WHERE account_id=?1 AND folder=?2 AND uid=?3"}}) {
      if (!*st) {
        auto prepared = c.prepare(sql);
        if (!prepared) return std::unexpected(prepared.error());
        st->emplace(std::move(*prepared));
      }
      (*st)->reset();
      if (auto b = (*st)->bind_all(account_id, folder, uid); !b) return std::unexpected(b.error());
      if (auto e = (*st)->execute(); !e) return std::unexpected(e.error());
    }
  }
  return {};
}

}  // namespace

// One transaction around all batches, which upsert_rows leaves to its callers.
Result<void> messages_upsert(Store& store, std::string_view account_id, std::string_view folder,
                             const std::vector<MessageRow>& rows) {
  return store.with([&](sql::Connection& c) {
    return c.transaction([&](sql::Connection& c) { return upsert_rows(c, account_id, folder, rows); });
  });
}

// Only looks the value up: unlike folder_uidvalidity_check it neither stores anything nor drops
// cached rows. Empty when no value has been recorded for the folder.
Result<std::optional<std::uint32_t>> folder_uidvalidity_get(Store& store, std::string_view account_id,
                                                           std::string_view folder) {
  return store.read([&](sql::Connection& c) {
    return c.query_optional("SELECT uidvalidity FROM folder_uidvalidity WHERE account_id=?1 AND folder=?2",
                            [](const sql::Row& r) { return r.u32(0); }, account_id, folder);
  });
}

// Stores one synchronisation step of a folder in a single transaction: UIDVALIDITY, rows, changed
// flags, then deletions. The result is true when a changed UIDVALIDITY emptied the folder's cache
// first.
Result<bool> messages_store_window(Store& store, std::string_view account_id, std::string_view folder,
                                   std::optional<std::uint32_t> uidvalidity, const std::vector<MessageRow>& rows,
                                   const std::vector<MessageFlags>& flag_changes, const WindowListing* listing) {
  return store.with([&](sql::Connection& c) {
    return c.transaction([&](sql::Connection& c) -> Result<bool> {
      bool dropped = false;
      // This must come before the upsert, as a changed value deletes everything cached for the
      // folder and would take the new rows along. Without a value nothing is compared and the
      // result stays false.
      if (uidvalidity) {
        auto r = check_uidvalidity(c, account_id, folder, *uidvalidity);
        if (!r) return std::unexpected(r.error());
        dropped = *r;
      }
      if (auto r = upsert_rows(c, account_id, folder, rows); !r) return std::unexpected(r.error());
      // Flag changes carry no other columns, so they can only update rows that exist; a UID that
      // is not cached matches nothing and is no error.
      if (!flag_changes.empty()) {
        auto st = c.prepare("UPDATE messages SET seen=?4, flagged=?5 WHERE account_id=?1 AND folder=?2 AND uid=?3");
        if (!st) return std::unexpected(st.error());
        for (const auto& f : flag_changes) {
          st->reset();
          if (auto b = st->bind_all(account_id, folder, f.uid, f.seen, f.flagged); !b) return std::unexpected(b.error());
          if (auto e = st->execute(); !e) return std::unexpected(e.error());
        }
      }
      // A null listing means that nothing is deleted here. Otherwise the listing decides even over
      // the rows stored above: within its range, a row whose UID it lacks is removed again.
      if (listing) {
        if (auto r = prune_rows(c, account_id, folder, listing->uids, listing->complete); !r) return std::unexpected(r.error());
        // prune_rows stops at the smallest UID of a partial listing, and `below` covers what lies
        // under it. With uids from 40 up and `below` holding 10 and 30, cached 20 goes and 30
        // stays. An empty listing has already emptied the folder and has no smallest UID to start
        // from.
        if (listing->below && !listing->uids.empty()) {
          auto r = drop_vanished_below(c, account_id, folder,
                                       *std::min_element(listing->uids.begin(), listing->uids.end()), *listing->below);
          if (!r) return std::unexpected(r.error());
        }
      }
      return dropped;
    });
  });
}

// An empty `server_uids` clears the folder's cache, so it must stand for an empty folder and not
// for a listing that could not be fetched.
Result<void> messages_prune(Store& store, std::string_view account_id, std::string_view folder,
                            const std::vector<std::uint32_t>& server_uids, bool complete_listing) {
  return store.with([&](sql::Connection& c) { return prune_rows(c, account_id, folder, server_uids, complete_listing); });
}

Result<void> messages_delete_uids(Store& store, std::string_view account_id, std::string_view folder,
                                  const std::vector<std::uint32_t>& uids) {
  if (uids.empty()) return {};
  std::string list = join_uids(uids);
  return store.with([&](sql::Connection& c) -> Result<void> {
    // No foreign key ties `bodies` to `messages`, so the bodies have to be deleted by a statement
    // of their own.
    for (std::string_view table : {"messages", "bodies"}) {
      auto r = c.execute(fmt::format("DELETE FROM {} WHERE account_id=?1 AND folder=?2 AND uid IN ({})", table, list),
                         account_id, folder);
      if (!r) return std::unexpected(r.error());
    }
    return {};
  });
}

// A `field` other than "flagged" is taken as "seen", so a misspelt name raises no error. With no
// UIDs the function returns before it touches the store.
Result<void> messages_set_flag_uids(Store& store, std::string_view account_id, std::string_view folder,
                                    const std::vector<std::uint32_t>& uids, std::string_view field, bool value) {
  if (uids.empty()) return {};
  // Only the two fixed column names ever reach the statement.
  std::string_view column = field == "flagged" ? "flagged" : "seen";
  // Column and UIDs are part of the text, since a column name cannot be a bound parameter; the
  // value itself is bound as ?3.
  std::string sql =
      fmt::format("UPDATE messages SET {}=?3 WHERE account_id=?1 AND folder=?2 AND uid IN ({})", column, join_uids(uids));
  return store.with([&](sql::Connection& c) -> Result<void> {
    if (auto r = c.execute(sql, account_id, folder, value); !r) return std::unexpected(r.error());
    return {};
  });
}

// Changes the cached row only. A UID that is not cached updates no row and still counts as
// success.
Result<void> message_set_seen(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                              bool seen) {
  return store.with([&](sql::Connection& c) -> Result<void> {
    auto r = c.execute("UPDATE messages SET seen=?4 WHERE account_id=?1 AND folder=?2 AND uid=?3", account_id, folder, uid,
                       seen);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

Result<std::vector<MessageRow>> messages_unified(Store& store, std::uint32_t limit, bool flagged_only) {
  std::string sql(kUnifiedColumns);
  // Flagged messages come from every folder of every account, the other view only from folders
  // named exactly 'INBOX'. Unlike in messages_list, rows with equal dates have no defined order
  // here, as UIDs of different folders cannot be compared.
  sql += flagged_only ? "WHERE flagged=1 ORDER BY date DESC LIMIT ?1" : "WHERE folder='INBOX' ORDER BY date DESC LIMIT ?1";
  return store.read([&](sql::Connection& c) { return c.query(sql, read_message_row, limit); });
}

// An empty result means that no body is cached. A cached body may still lack html, text or both,
// since the two columns can be NULL.
Result<std::optional<CachedBody>> body_get(Store& store, std::string_view account_id, std::string_view folder,
                                           std::uint32_t uid) {
  return store.read([&](sql::Connection& c) {
    return c.query_optional(
        "SELECT html, text FROM bodies WHERE account_id=?1 AND folder=?2 AND uid=?3",
        [](const sql::Row& row) -> Result<CachedBody> {
          auto html = row.opt_text(0);
          if (!html) return std::unexpected(html.error());
          auto text = row.opt_text(1);
          if (!text) return std::unexpected(text.error());
          return CachedBody{std::move(*html), std::move(*text)};
        },
        account_id, folder, uid);
  });
}

Result<void> body_put(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                      const std::optional<std::string>& html, const std::optional<std::string>& text,
                      std::string_view att_names) {
  return store.with([&](sql::Connection& c) -> Result<void> {
    // A body already cached is replaced as a whole: an html or text passed as empty overwrites the
    // earlier one with NULL, and fetched_at, which is not listed, starts again at the current
    // time.
    auto r = c.execute("INSERT OR REPLACE INTO bodies (account_id,folder,uid,html,text,att_names) VALUES (?1,?2,?3,?4,?5,?6)",
                       account_id, folder, uid, html, text, att_names);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

// For callers that check the folder on its own; messages_store_window makes the same check inside
// its larger transaction. The transaction here keeps the deletions and the new value together.
Result<bool> folder_uidvalidity_check(Store& store, std::string_view account_id, std::string_view folder,
                                      std::uint32_t uidvalidity) {
  return store.with([&](sql::Connection& c) {
    return c.transaction([&](sql::Connection& c) { return check_uidvalidity(c, account_id, folder, uidvalidity); });
  });
}

}  // namespace pelinar::core
