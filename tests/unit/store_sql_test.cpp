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
