/*
 * Wraps SQLite handles in move-only owners and turns its return codes into error values instead of
 * exceptions. Opening yields a connection, preparing SQL on it yields a statement, and stepping
 * that statement moves it to a row whose columns are read through typed getters. The getters check
 * index and stored type first and refuse a mismatch rather than let SQLite convert it. SQLite
 * failures pass through one function that builds the error from the code and the connection's
 * current message, so the error must be built before another call on that connection replaces the
 * message.
 */
#include "pelinar/core/sql.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <limits>

#include "pelinar/core/text.hpp"

namespace pelinar::core::sql {

// The low byte of an extended code is its primary code: 2067 (a unique constraint) gives 2067 &
// 0xff = 19, SQLITE_CONSTRAINT. Without a connection message, the text comes from the code alone.
DbError db_error(int extended_code, const char* connection_message) {
  DbError e{extended_code & 0xff, extended_code, {}};
  if (connection_message && *connection_message)
    e.message = connection_message;
  else
    e.message = fmt::format("Error code {}: {}", extended_code, sqlite3_errstr(extended_code));
  return e;
}

std::string_view type_name(Type t) {
  switch (t) {
    case Type::Null: return "Null";
    case Type::Integer: return "Integer";
    case Type::Real: return "Real";
    case Type::Text: return "Text";
    case Type::Blob: return "Blob";
  }
  return "";
}

// ---------------------------------------------------------------- Row

int Row::size() const { return sqlite3_column_count(stmt_); }

Type Row::type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

std::string Row::name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n ? n : "";
}

// Both codes are 0 because the mismatch is found here, not reported by SQLite.
CoreError Row::invalid_type(int index) const {
  return DbError{0, 0, fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type(index)), index, name(index))};
}

Result<std::string> Row::text(int index) const {
  if (index < 0 || index >= size()) return std::unexpected(CoreError(DbError{0, 0, fmt::format("Invalid column index: {}", index)}));
  if (type(index) != Type::Text) return std::unexpected(invalid_type(index));
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The length is asked after the text, so that it counts the bytes of the UTF-8 form just
  // fetched.
  int n = sqlite3_column_bytes(stmt_, index);
  return text::lossy_utf8(std::string_view(p ? p : "", p ? static_cast<std::size_t>(n) : 0));
}

Result<std::optional<std::string>> Row::opt_text(int index) const {
  // Only a valid index holding NULL becomes an empty optional; a bad index falls through to
  // text(), which reports it.
  if (index >= 0 && index < size() && type(index) == Type::Null) return std::optional<std::string>{};
  auto t = text(index);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::int64_t> Row::i64(int index) const {
  if (index < 0 || index >= size()) return std::unexpected(CoreError(DbError{0, 0, fmt::format("Invalid column index: {}", index)}));
  if (type(index) != Type::Integer) return std::unexpected(invalid_type(index));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

namespace {
// The bounds are compared as 64-bit integers before the cast, so nothing wraps: for u32, -1 is
// refused and 4294967295 passes. T's whole range must fit in int64.
template <class T>
Result<T> narrow(Result<std::int64_t> v, int index) {
  if (!v) return std::unexpected(v.error());
  if (*v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      *v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return std::unexpected(CoreError(DbError{0, 0, fmt::format("Integer {} out of range at index {}", *v, index)}));
  return static_cast<T>(*v);
}
}  // namespace

Result<std::int32_t> Row::i32(int index) const { return narrow<std::int32_t>(i64(index), index); }
Result<std::uint32_t> Row::u32(int index) const { return narrow<std::uint32_t>(i64(index), index); }

Result<bool> Row::boolean(int index) const {
  // Any nonzero value in the i32 range is true; 4294967296 is an error, not a truncated 0.
  auto v = i32(index);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

// ---------------------------------------------------------------- Statement

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    // The source is left with null, which its destructor may finalize harmlessly.
    stmt_ = std::exchange(o.stmt_, nullptr);
    texts_borrowed_ = o.texts_borrowed_;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

CoreError Statement::error(int rc) const { return db_error(rc, db_ ? sqlite3_errmsg(db_) : nullptr); }

Result<void> Statement::bind(int index, std::string_view text) {
  // With borrowed texts SQLite keeps only the pointer, so the caller's bytes must outlive their
  // use by the statement; otherwise SQLite takes its own copy.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), texts_borrowed_ ? SQLITE_STATIC : SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, Null) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is taken before the reset, while the connection's message still belongs to this
  // step.
  auto e = error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

void Statement::reset() { sqlite3_reset(stmt_); }

// Runs to the end, discarding any rows. After a statement other than INSERT, UPDATE or DELETE, the
// count is still that of the latest such statement.
Result<int> Statement::execute() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  int changes = sqlite3_changes(db_);
  sqlite3_reset(stmt_);
  return changes;
}

// ---------------------------------------------------------------- Connection

Result<Connection> Connection::open(const std::string& path) {
  // NOMUTEX leaves out SQLite's own locking, so two threads must not use one connection at the
  // same time.
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_read_only(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection> Connection::open_with(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Without a handle SQLite can only describe the code.
    CoreError e = db ? db_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db)) : db_error(rc, nullptr);
    // A failed open usually still hands back a handle, which must be closed, but only after its
    // message has been read.
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  Connection c(db);
  // From here on return codes arrive in extended form, which error(rc) passes on to db_error.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return c;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // If statements are still open, sqlite3_close_v2 defers the release until the last is
    // finalized, so a Statement may be destroyed after its Connection.
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

CoreError Connection::error(int rc) const { return db_error(rc, sqlite3_errmsg(db_)); }

Result<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);  // sqlite3_exec needs a terminated string
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    CoreError e = db_error(sqlite3_extended_errcode(db_), message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  // Blank or comment-only SQL prepares successfully but yields no statement.
  if (!stmt) return std::unexpected(CoreError(DbError{SQLITE_MISUSE, SQLITE_MISUSE, "Query is empty"}));
  return Statement(db_, stmt);
}

void Connection::rollback() {
  // SQLite may already have rolled back by itself after an error; autocommit is then on again and
  // there is nothing to undo.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

}  // namespace pelinar::core::sql
