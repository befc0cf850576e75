// Helpers shared by the store tests: a store on a real file in a temp dir, raw SQL on it, and
// message rows made to order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelinar/core/store.hpp"
#include "test_support.hpp"

namespace pelinar::test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = core::store_open(dir.path() / "data" / "pelinar.sqlite");
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    store = *s;
  }

  // Runs SQL on the store's connection; fails the test on error.
  void exec(const std::string& sql) {
    auto r = store->with([&](core::sql::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().display();
  }

  // One integer or text value as text ("" for NULL).
  std::string scalar(const std::string& sql) {
    auto r = store->with([&](core::sql::Connection& c) {
      return c.query_row(sql, [](const core::sql::Row& row) -> core::Result<std::string> {
        if (row.type(0) == core::sql::Type::Null) return std::string();
        if (row.type(0) == core::sql::Type::Integer) return std::to_string(*row.i64(0));
        return row.text(0);
      });
    });
    EXPECT_TRUE(r.has_value()) << sql;
    return r ? *r : std::string("<error>");
  }

  TempDir dir;
  std::shared_ptr<core::Store> store;
};

inline core::MessageRow message(std::uint32_t uid, std::string date = "2025-01-01T10:00:00+00:00",
                                std::string subject = "Predmet") {
  core::MessageRow m;
  m.uid = uid;
  m.date = std::move(date);
  m.subject = std::move(subject);
  m.from_name = "Odosielateľ";
  m.from_email = "odosielatel@example.test";
  m.size = 1000 + uid;
  return m;
}

inline std::vector<std::uint32_t> uids_of(const std::vector<core::MessageRow>& rows) {
  std::vector<std::uint32_t> out;
  for (const auto& r : rows) out.push_back(r.uid);
  return out;
}

}  // namespace pelinar::test
