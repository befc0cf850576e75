// Store::read: read-only connections of their own, beside the one writing connection.
#include <barrier>
#include <thread>

#include "store_test_util.hpp"

using namespace pelinar;

namespace {

// Checks that Store::read gives callbacks connections that can be in use together, see rows
// already stored and refuse writes, and that a Store built on a bare connection runs its reads on
// that one. The fixture supplies the store and exec; the threads then report what they saw through
// a shared vector.
class StoreReaders : public test::StoreTest {};

TEST_F(StoreReaders, OverlappingReadsEachGetAConnectionAndSeeCommittedRows) {
  exec("INSERT INTO folder_uidvalidity (account_id, folder, uidvalidity) VALUES ('a', 'INBOX', 7)");
  constexpr int kReaders = 3;
  std::barrier inside(kReaders);  // every read is inside its own connection at the same time
  std::vector<std::thread> threads;
  std::vector<std::string> seen(kReaders);
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&, i] {
      store->read([&](core::sql::Connection& c) {
        // If reads took turns, the first would wait here for two others that could never enter,
        // and the test would hang instead of failing.
        inside.arrive_and_wait();
        auto v = c.query_row("SELECT uidvalidity FROM folder_uidvalidity", [](const core::sql::Row& r) { return r.i64(0); });
        // Each thread writes only its own element of a vector sized beforehand, so no lock is
        // needed; an error's text lands there too and fails the comparison.
        seen[i] = v ? std::to_string(*v) : v.error().display();
        return 0;
      });
    });
  for (auto& t : threads) t.join();
  for (const auto& v : seen) EXPECT_EQ(v, "7");
}

TEST_F(StoreReaders, ReadConnectionsCannotWrite) {
  auto r = store->read([](core::sql::Connection& c) { return c.execute_batch("DELETE FROM folder_uidvalidity"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "databáza: attempt to write a readonly database");
}

TEST_F(StoreReaders, WithoutAReaderOpenerReadsRunOnTheWritingConnection) {
  auto conn = core::sql::Connection::open((dir.path() / "plain.sqlite").string());
  ASSERT_TRUE(conn.has_value());
  core::Store plain(std::move(*conn));
  auto r = plain.read([](core::sql::Connection& c) { return c.execute_batch("CREATE TABLE t (x)"); });
  EXPECT_TRUE(r.has_value()) << "the writing connection takes the read";
}

}  // namespace
