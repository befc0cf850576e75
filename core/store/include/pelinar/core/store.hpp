// The local store: the one SQLite connection ("pelinar.sqlite" in the application data
// directory) behind one mutex, the schema and its migrations, the accent-free SQL function
// `bezdia`, and the store operations on the message cache, the outbox, the contacts, the
// per-device settings and the written addresses.
//
// Every store operation locks the store once, runs all of its statements and unlocks before it
// returns; no lock is held across network or keyring work. Features that own a statement of
// their own run it the same way, through Store::with. Every SQLite failure is CoreError Db.
// Text read from the store that is not valid UTF-8 comes out with U+FFFD in place of bad bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/sql.hpp"

namespace pelinar::core {

// ================================================================ the store

class Store {
 public:
  // Opens one more read-only connection to the same database (with `bezdia` registered).
  using ReaderOpener = std::function<Result<sql::Connection>()>;

  // Without an opener every read runs on the writing connection, under its mutex.
  explicit Store(sql::Connection connection, ReaderOpener open_reader = {})
      : connection_(std::move(connection)), open_reader_(std::move(open_reader)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs `f` (sql::Connection& -> R) on the writing connection, holding the store's mutex for
  // the whole call.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(connection_);
  }

  // Runs `f` (sql::Connection& -> R) on a read-only connection that no other call uses
  // meanwhile. It never waits for with(): in WAL mode a reader sees the last committed state
  // while a writer works, so a long write (a folder's headers, a long search elsewhere) cannot
  // hold up the window's synchronous commands. Falls back to with() when no reader can be opened.
  template <class F>
  decltype(auto) read(F&& f) {
    auto reader = take_reader();
    if (!reader) return with(std::forward<F>(f));
    struct Return {
      Store& store;
      std::optional<sql::Connection>& reader;
      ~Return() { store.give_back(std::move(*reader)); }
    } give_back_on_exit{*this, reader};
    return std::forward<F>(f)(*reader);
  }

 private:
  std::optional<sql::Connection> take_reader();
  void give_back(sql::Connection reader);

  std::mutex mutex_;
  sql::Connection connection_;
  ReaderOpener open_reader_;
  std::mutex readers_mutex_;                // guards idle_readers_ only, never held during a query
  std::vector<sql::Connection> idle_readers_;
};

// The application data directory: $XDG_DATA_HOME/sk.pelinar.app ($XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share); the working directory "." when no home can be found.
std::filesystem::path app_data_dir();
// The database file inside it.
inline constexpr std::string_view kDatabaseFile = "pelinar.sqlite";

// Opens the database at `path`: creates the missing directories (mode 0700), narrows the
// database's own directory to 0700 when it is ours and wider, creates the file (mode 0600),
// opens it, sets WAL journaling and foreign keys, runs the schema and the migrations and
// registers `bezdia`. Reads (Store::read) get read-only connections of their own to the file.
// Only a migration that fails with "duplicate column name" is passed over;
// any other failure is returned. A directory that cannot be created is Other with the system's
// text; everything else is Db.
Result<std::shared_ptr<Store>> store_open(const std::filesystem::path& path);

// Registers the SQL function `bezdia` (one argument, UTF-8, deterministic) on a connection.
Result<void> register_bezdia(sql::Connection& connection);

// How start-up learns the body-cache retention in days (0 keeps every body): the settings
// document supplies it. A reader that fails means that nothing is trimmed.
using RetentionReader = std::function<Result<std::uint32_t>(Store&)>;

// The start-up step: store_open on app_data_dir()/pelinar.sqlite, then the body-cache
// retention (its failures are ignored). The error is the text with which start-up stops:
// "databáza sa nedá otvoriť: {debug form of the error}".
std::expected<std::shared_ptr<Store>, std::string> store_setup(const std::filesystem::path& path,
                                                               const RetentionReader& retention);

// Deletes the cached bodies of messages whose `date` sorts before now − days (RFC 3339 UTC text
// with +00:00). A cut-off before the year 1 deletes nothing.
Result<void> bodies_prune_older(Store& store, std::uint32_t days);
// The cut-off text for `days` before `now_ns` (nanoseconds since the Unix epoch), or none when
// it would fall before the year 1.
std::optional<std::string> retention_cutoff(std::int64_t now_ns, std::uint32_t days);

// ================================================================ message cache

// One message of a folder's list, as the message list shows it and table `messages` keeps it.
struct MessageRow {
  std::string account_id;
  std::string folder;
  std::uint32_t uid = 0;
  std::string subject;
  std::string from_name;
  std::string from_email;
  std::string date;  // RFC 3339 UTC, "" when unknown
  bool seen = false;
  bool flagged = false;
  std::string snippet;
  std::uint32_t size = 0;
  bool has_attachments = false;
  std::string message_id;  // "" when the message has none
  std::string thread_id;   // "" when the message has none
  bool operator==(const MessageRow&) const = default;
};

// Reads the 14 columns account_id … thread_id of a result row in field order.
Result<MessageRow> read_message_row(const sql::Row& row);

// The key of a cached message: the first three columns of a query.
struct MessageKey {
  std::string account_id;
  std::string folder;
  std::uint32_t uid = 0;
  bool operator==(const MessageKey&) const = default;
};
Result<MessageKey> read_message_key_row(const sql::Row& row);

// A cached body: cleaned HTML and plain text, each may be absent.
struct CachedBody {
  std::optional<std::string> html;
  std::optional<std::string> text;
  bool operator==(const CachedBody&) const = default;
};

Result<std::vector<MessageRow>> messages_list(Store& store, std::string_view account_id, std::string_view folder,
                                              std::uint32_t limit);
// Writes the rows of one folder in one transaction: new rows whole; for cached ones only seen and
// flagged, and message_id / thread_id when the new value is not empty. All or nothing.
Result<void> messages_upsert(Store& store, std::string_view account_id, std::string_view folder,
                             const std::vector<MessageRow>& rows);
// Removes cached rows (and bodies) at or above the lower bound that `server_uids` does not list;
// the bound is 0 for a complete listing, else the smallest listed UID. No UIDs empties the folder.
Result<void> messages_prune(Store& store, std::string_view account_id, std::string_view folder,
                            const std::vector<std::uint32_t>& server_uids, bool complete_listing);
Result<void> messages_delete_uids(Store& store, std::string_view account_id, std::string_view folder,
                                  const std::vector<std::uint32_t>& uids);
// `field` "flagged" sets flagged; any other name sets seen.
Result<void> messages_set_flag_uids(Store& store, std::string_view account_id, std::string_view folder,
                                    const std::vector<std::uint32_t>& uids, std::string_view field, bool value);
Result<void> message_set_seen(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                              bool seen);
// The cached row of one message when it is among the `newest` first rows of messages_list for its
// folder (date descending, then uid); found by its key, not by reading the list.
Result<std::optional<MessageRow>> message_get_among_newest(Store& store, std::string_view account_id,
                                                           std::string_view folder, std::uint32_t uid,
                                                           std::uint32_t newest);
// The read mark and flag of a cached message.
struct MessageFlags {
  std::uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
  bool operator==(const MessageFlags&) const = default;
};
// UID, seen and flagged of the `newest` first rows of messages_list for the folder.
Result<std::vector<MessageFlags>> messages_newest_flags(Store& store, std::string_view account_id,
                                                        std::string_view folder, std::uint32_t newest);
// The smallest UID cached for the folder; none when nothing is.
Result<std::optional<std::uint32_t>> messages_lowest_uid(Store& store, std::string_view account_id,
                                                         std::string_view folder);
// The UIDs of the `newest` first rows of messages_list for the folder, without reading the rows.
Result<std::vector<std::uint32_t>> messages_newest_uids(Store& store, std::string_view account_id,
                                                        std::string_view folder, std::uint32_t newest);
// The newest rows of every account's "INBOX", or with `flagged_only` the flagged rows of every folder.
Result<std::vector<MessageRow>> messages_unified(Store& store, std::uint32_t limit, bool flagged_only);
Result<std::optional<CachedBody>> body_get(Store& store, std::string_view account_id, std::string_view folder,
                                           std::uint32_t uid);
Result<void> body_put(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                      const std::optional<std::string>& html, const std::optional<std::string>& text,
                      std::string_view att_names);

// The UIDVALIDITY of a folder as the server announced it at this synchronisation. When it differs
// from the stored one, the folder's cached rows and bodies are dropped first; the new value is
// stored either way, in one transaction. Gives true when the cache was dropped. A folder seen for
// the first time keeps what is cached.
Result<bool> folder_uidvalidity_check(Store& store, std::string_view account_id, std::string_view folder,
                                      std::uint32_t uidvalidity);
// The UIDVALIDITY stored for a folder, if any.
Result<std::optional<std::uint32_t>> folder_uidvalidity_get(Store& store, std::string_view account_id,
                                                           std::string_view folder);
// What a synchronisation learnt of a folder's messages, for dropping the cached rows the server
// no longer holds.
struct WindowListing {
  // Every UID of the window, read in full or already cached. None: the folder is empty (or holds
  // nothing within the mail depth).
  std::vector<std::uint32_t> uids;
  // The window reached the folder's end (or its depth): nothing below it is kept.
  bool complete = false;
  // The UIDs the server holds below the window's lowest UID, when they were asked for (ascending).
  // Cached rows below the window that it does not list were deleted elsewhere.
  std::optional<std::vector<std::uint32_t>> below;
};
// A synchronised window of a folder in one transaction: the UIDVALIDITY check above (when the
// server announced one), then messages_upsert of the rows read in full, then the new read marks
// and flags of cached rows that were not read again (a row that is not cached is not created by
// them), then, with a listing, the removal of cached rows and bodies the server no longer holds:
// in the window as messages_prune does, and below it those `below` does not list. Gives true
// when the old cache was dropped first.
Result<bool> messages_store_window(Store& store, std::string_view account_id, std::string_view folder,
                                   std::optional<std::uint32_t> uidvalidity, const std::vector<MessageRow>& rows,
                                   const std::vector<MessageFlags>& flag_changes = {},
                                   const WindowListing* listing = nullptr);

// ================================================================ local search

// Lower-cases and folds the accents of Latin letters ("Žltá Ďateľ ß" -> "zlta datel ss").
// Bytes that are not UTF-8 come out as U+FFFD.
std::string bezdia_text(std::string_view text);

struct SearchQuery {
  std::optional<std::string> sender;
  std::vector<std::string> words;
  std::optional<std::string> date_from;  // YYYY-MM-DD, inclusive
  std::optional<std::string> date_to;    // YYYY-MM-DD, inclusive
  bool unread_only = false;
  bool with_attachments = false;
  std::uint16_t limit = 300;
};

// The statement and its parameters (all texts, in placeholder order ?1, ?2, …).
struct SearchStatement {
  std::string sql;
  std::vector<std::string> params;
};
// The scan statement that defines what a search finds: sender and words folded by `bezdia` and
// compared with LIKE '%…%' against the folded fields (every word somewhere in subject, snippet,
// sender name or address, cached body text, HTML or attachment names; the sender in name or
// address), the days on the first ten characters of the date, newest first (rows of one date by
// row id, newest first), at most the limit.
SearchStatement messages_search_statement(const SearchQuery& query);
// The rows of that statement, answered from the search index where a word or the sender can be
// looked up there (search_index.hpp), by the scan otherwise.
Result<std::vector<MessageRow>> messages_search(Store& store, const SearchQuery& query);
// The same rows, always by the scan (newest first along the date index). For comparisons.
Result<std::vector<MessageRow>> messages_search_scan(Store& store, const SearchQuery& query);

// ================================================================ outbox

struct OutboxRow {
  std::int64_t id = 0;
  std::string account_id;
  std::string message;  // the Outgoing as JSON text
  std::optional<std::string> sent_folder;
  std::string send_at;
  std::string status;  // "caka", "chyba", "odoslane"
  std::string error;
  std::int64_t pokusy = 0;
  std::string created_at;
  bool operator==(const OutboxRow&) const = default;
};


Result<std::int64_t> outbox_insert(Store& store, std::string_view account_id, std::string_view message,
                                   const std::optional<std::string>& sent_folder, std::string_view send_at);
Result<std::vector<OutboxRow>> outbox_all(Store& store);
Result<std::optional<OutboxRow>> outbox_find(Store& store, std::int64_t id);
Result<void> outbox_delete(Store& store, std::int64_t id);

// ================================================================ contacts

// One contact as a source hands it over; the source is given once for the whole list.
struct ContactInput {
  std::string id;
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string position;
  std::string companies = "[]";  // JSON array of texts
};

// One contact as read back.
struct ContactRow {
  std::string id;
  std::string source;
  std::string name;
  std::string email;
  std::string phone;
  std::string company;
  std::string position;
  std::vector<std::string> companies;
  bool operator==(const ContactRow&) const = default;
};

// Reads id, source, name, email, phone, company, position, companies (columns 0 to 7).
// A companies text that is not a JSON array of texts reads as an empty list.
Result<ContactRow> read_contact_row(const sql::Row& row);
// Reads a row of "SELECT source, COUNT(*) FROM contacts GROUP BY source".
Result<std::pair<std::string, std::uint32_t>> read_source_count_row(const sql::Row& row);

// Replaces every contact of `source` by `contacts` in one transaction. Contacts are keyed by
// source and id, so one source never replaces another source's rows.
Result<void> contacts_replace_source(Store& store, std::string_view source, const std::vector<ContactInput>& contacts);
Result<std::uint32_t> contacts_total(Store& store);
// Rows per source, in byte order of the source. A row that cannot be read is left out, and a
// failure while stepping ends the count with what was read; only a statement that cannot be
// prepared fails.
Result<std::map<std::string, std::uint32_t>> contacts_count_by_source(Store& store);
// Contacts whose name, email, company, companies or phone is LIKE %q% (q trimmed, nothing else
// done to it), only those with an e-mail address unless `all`, by name, at most `limit`.
Result<std::vector<ContactRow>> contacts_search(Store& store, std::string_view q, std::uint32_t limit, bool all);

// ================================================================ device settings, written addresses

Result<std::optional<std::string>> device_setting_get(Store& store, std::string_view key);
Result<void> device_setting_set(Store& store, std::string_view key, std::string_view value);
// Remembers addresses the user has written to (trimmed, fully lower-cased, with "@", under 255
// bytes; others skipped), all in one transaction; an address already known keeps its `zdroj`.
Result<void> pisane_adresy_add(Store& store, const std::vector<std::string>& addresses, std::string_view zdroj);

}  // namespace pelinar::core

namespace pelinar::core::json {

// A message of the list: the 14 keys in field order; uid and size numbers, the three flags
// booleans.
template <>
struct RecordTraits<MessageRow> {
  using T = MessageRow;
  static constexpr std::string_view name = "MessageRow";
  static constexpr std::array fields{
      field<&T::account_id>("account_id", kRequired),
      field<&T::folder>("folder", kRequired),
      field<&T::uid>("uid", kRequired),
      field<&T::subject>("subject", kRequired),
      field<&T::from_name>("from_name", kRequired),
      field<&T::from_email>("from_email", kRequired),
      field<&T::date>("date", kRequired),
      field<&T::seen>("seen", kRequired),
      field<&T::flagged>("flagged", kRequired),
      field<&T::snippet>("snippet", kRequired),
      field<&T::size>("size", kRequired),
      field<&T::has_attachments>("has_attachments", kRequired),
      field<&T::message_id>("message_id", kRequired),
      field<&T::thread_id>("thread_id", kRequired),
  };
};

// An outbox row: the nine keys in column order; sent_folder null when absent.
template <>
struct RecordTraits<OutboxRow> {
  using T = OutboxRow;
  static constexpr std::string_view name = "OutboxRow";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::account_id>("account_id", kRequired),
      field<&T::message>("message", kRequired),
      field<&T::sent_folder>("sent_folder", kOptional),
      field<&T::send_at>("send_at", kRequired),
      field<&T::status>("status", kRequired),
      field<&T::error>("error", kRequired),
      field<&T::pokusy>("pokusy", kRequired),
      field<&T::created_at>("created_at", kRequired),
  };
};

// A contact of the address completion: id, source, name, email, phone, company, position,
// companies (array of strings).
template <>
struct RecordTraits<ContactRow> {
  using T = ContactRow;
  static constexpr std::string_view name = "ContactRow";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::source>("source", kRequired),
      field<&T::name>("name", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::phone>("phone", kRequired),
      field<&T::company>("company", kRequired),
      field<&T::position>("position", kRequired),
      field<&T::companies>("companies", kRequired),
  };
};

}  // namespace pelinar::core::json
