// A thin layer over one SQLite connection: prepared statements, parameter binding, typed column
// reading and transactions, every failure as a DbError inside CoreError.
//
// Nothing here locks: a Connection is used by one thread at a time, through Store::with or
// Store::read (store.hpp). Column readers give the database layer's row-check
// texts ("Invalid column type {} at index: {}, name: {}", "Integer {} out of range at index {}")
// and read text that is not valid UTF-8 lossily (U+FFFD), so a bad byte in a cached header never
// fails a list or ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelinar/core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace pelinar::core::sql {

// Storage class of a column value.
enum class Type { Null, Integer, Real, Text, Blob };
std::string_view type_name(Type t);  // "Null", "Integer", "Real", "Text", "Blob"

// The error of a failed SQLite call: the connection's message when there is one, otherwise
// "Error code {extended}: {description of the code}".
DbError db_error(int extended_code, const char* connection_message);

// Binds SQL NULL.
struct Null {};

// The current result row of a statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int size() const;
  Type type(int index) const;
  std::string name(int index) const;

  // Text columns; the optional form reads NULL as absent. Other storage classes fail.
  Result<std::string> text(int index) const;
  Result<std::optional<std::string>> opt_text(int index) const;
  // Integer columns, checked against the target's range. Other storage classes fail.
  Result<std::int64_t> i64(int index) const;
  Result<std::int32_t> i32(int index) const;
  Result<std::uint32_t> u32(int index) const;
  // A 32-bit integer, true when not 0.
  Result<bool> boolean(int index) const;

 private:
  CoreError invalid_type(int index) const;
  sqlite3_stmt* stmt_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept
      : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)), texts_borrowed_(o.texts_borrowed_) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Texts bound from here on are read in place instead of copied: the caller keeps each one
  // alive and unchanged until the statement is finalized. A large text is then not held twice.
  void borrow_texts() { texts_borrowed_ = true; }

  // Parameters are numbered from 1.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, Null);
  Result<void> bind(int index, bool value) { return bind(index, std::int64_t(value ? 1 : 0)); }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, std::int64_t>)
  Result<void> bind(int index, I value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, Null{});
  }

  // Binds the values to parameters 1, 2, 3, … in order.
  template <class... A>
  Result<void> bind_all(const A&... values) {
    return bind_from(1, values...);
  }
  // Binds the values to parameters `first`, `first` + 1, … in order.
  template <class... A>
  Result<void> bind_from(int first, const A&... values) {
    Result<void> r;
    int i = first - 1;
    ((r = r ? bind(++i, values) : r), ...);
    return r;
  }

  // Runs to the next row: true when a row is there, false when the statement is done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  // Makes the statement ready to run again (bindings stay until rebound).
  void reset();
  // Runs the statement to its end and gives the number of rows it changed.
  Result<int> execute();

  // Every row mapped with `map` (Row -> Result<T>); the first row that fails fails the whole.
  template <class F>
  auto collect(F&& map) -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Row&>::value_type;
    std::vector<T> out;
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      auto v = map(row());
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
  }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  CoreError error(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool texts_borrowed_ = false;
};

class Connection {
 public:
  // Opens the file read-write, creating it when missing, with URI names accepted and without a
  // per-connection mutex; extended result codes on; busy timeout 5,000 ms.
  static Result<Connection> open(const std::string& path);
  // Opens an existing file read-only, otherwise as open() does.
  static Result<Connection> open_read_only(const std::string& path);

  Connection() = default;
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements separated by semicolons.
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds and runs one statement; gives the number of rows changed. The statement is
  // finalized before this returns and runs no code of the caller's, so the parameters stay as they
  // were bound: their texts are read in place (a large document is not copied once more).
  template <class... A>
  Result<int> execute(std::string_view sql, const A&... params) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->borrow_texts();
    if (auto b = st->bind_all(params...); !b) return std::unexpected(b.error());
    return st->execute();
  }

  // Every row of a query, mapped with `map` (Row -> Result<T>).
  template <class F, class... A>
  auto query(std::string_view sql, F&& map, const A&... params)
      -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(params...); !b) return std::unexpected(b.error());
    return st->collect(std::forward<F>(map));
  }

  // The first row of a query mapped with `map`, or none when there is no row.
  template <class F, class... A>
  auto query_optional(std::string_view sql, F&& map, const A&... params)
      -> Result<std::optional<typename std::invoke_result_t<F, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Row&>::value_type;
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(params...); !b) return std::unexpected(b.error());
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<T>{};
    auto v = map(st->row());
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  // The first row of a query mapped with `map`; no row is "Query returned no rows".
  template <class F, class... A>
  auto query_row(std::string_view sql, F&& map, const A&... params)
      -> Result<typename std::invoke_result_t<F, const Row&>::value_type> {
    auto r = query_optional(sql, std::forward<F>(map), params...);
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(CoreError(DbError::no_rows()));
    return std::move(**r);
  }

  // Runs `body` (Connection& -> Result<T>) inside "BEGIN DEFERRED" … "COMMIT". The first failure
  // (of the body or of the commit) runs "ROLLBACK", whose own failure is ignored, and is given back.
  template <class F>
  auto transaction(F&& body) -> std::invoke_result_t<F, Connection&> {
    if (auto b = execute_batch("BEGIN DEFERRED"); !b) return std::unexpected(b.error());
    auto r = body(*this);
    if (!r) {
      rollback();
      return r;
    }
    if (auto c = execute_batch("COMMIT"); !c) {
      rollback();
      return std::unexpected(c.error());
    }
    return r;
  }

  std::int64_t last_insert_rowid() const;
  int changes() const;
  // The connection's error for a failed call with result code `rc`.
  CoreError error(int rc) const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static Result<Connection> open_with(const std::string& path, int flags);
  void rollback();
  sqlite3* db_ = nullptr;
};

}  // namespace pelinar::core::sql
