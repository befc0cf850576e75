// The statement layer's error texts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "pelinar/core/error.hpp"
#include "pelinar/core/sql.hpp"

using namespace pelinar::core;

TEST(SqlError, ConnectionMessageOrCodeDescription) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_NE(sqlite3_exec(db, "SELECT * FROM missing", nullptr, nullptr, nullptr), SQLITE_OK);
  auto e = sql::db_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  EXPECT_EQ(CoreError(e).display(), "databáza: no such table: missing");
  sqlite3_close(db);

  auto bare = sql::db_error(SQLITE_BUSY_SNAPSHOT, nullptr);
  EXPECT_EQ(bare.code, SQLITE_BUSY);
  EXPECT_EQ(CoreError(bare).display(), "databáza: Error code 517: database is locked");
}

// A text bound by the one-call execute() is read in place; one bound to a prepared statement is
// copied, so the statement still runs with it after the caller's string has changed or gone.
TEST(SqlBinding, TextsReachTheRowWhetherBorrowedOrCopied) {
  auto c = sql::Connection::open(":memory:");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
  const std::string large(3'000'000, 'x');  // far past one page: the row spills over many
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {{"empty", ""}, {"short", "žltý kôň"}, {"large", large + "ž" + large}};
  auto stored = [&](int id) {
    return c->query_row("SELECT v FROM t WHERE id = ?1", [](const sql::Row& r) { return r.text(0); }, id);
  };
  int id = 0;
  for (const auto& k : cases) {
    ++id;
    // A temporary: it lives until the statement has run and been finalized.
    ASSERT_TRUE(c->execute("INSERT INTO t (id, v) VALUES (?1, ?2)", id, std::string(k.text))) << k.name;
    auto read = stored(id);
    ASSERT_TRUE(read) << k.name;
    EXPECT_EQ(*read, k.text) << k.name;

    ++id;
    auto st = c->prepare("INSERT INTO t (id, v) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    {
      std::string bound = k.text;
      ASSERT_TRUE(st->bind_all(id, bound));
      bound.assign(bound.size(), '?');  // changed, then gone, before the statement runs
    }
    ASSERT_TRUE(st->execute()) << k.name;
    read = stored(id);
    ASSERT_TRUE(read) << k.name;
    EXPECT_EQ(*read, k.text) << k.name;
  }
}
