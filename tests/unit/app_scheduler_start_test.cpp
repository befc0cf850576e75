// Starting the scheduler at start-up: only once the store is registered, only once per process
// state, on a named long-lived thread of the runtime that ends with the runtime's shutdown (also
// while it waits for its first cycle). Start-up turns rows left in flight into rows for the user.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/runtime.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/outbox.hpp"
#include "pelinar/core/store_outbox.hpp"
#include "test_support.hpp"

using namespace pelinar;

namespace {

class SchedulerStart : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  test::TempDir dir;
};

TEST_F(SchedulerStart, StartsOnceAfterTheStoreOnAThreadTheRuntimeStops) {
  app::ManagedState managed;
  app::Runtime runtime;
  std::atomic<int> emitted = 0;
  auto emit = [&](std::string_view, const core::json::Value&) { ++emitted; };
  EXPECT_FALSE(app::start_scheduler(runtime, managed, emit)) << "no store registered yet";
  ASSERT_TRUE(app::setup_headless(managed).has_value());
  EXPECT_TRUE(app::start_scheduler(runtime, managed, emit));
  EXPECT_FALSE(app::start_scheduler(runtime, managed, emit)) << "a second scheduler on one database";

  // The thread is there under its name (which it gives itself as it starts), waiting for its
  // first cycle.
  auto named = [] {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "pelinar-planova") return true;
    }
    return false;
  };
  for (int i = 0; i < 200 && !named(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(named());
  runtime.shutdown();  // returns although the first cycle is seconds away
  EXPECT_EQ(emitted, 0);
}

TEST_F(SchedulerStart, SetUpTurnsRowsLeftInFlightIntoRowsForTheUser) {
  {
    app::ManagedState first;
    ASSERT_TRUE(app::setup_headless(first).has_value());
    core::Store& store = *first.get<app::AppState>()->db;
    auto id = core::outbox_insert(store, "a", "{}", std::nullopt, "2026-03-01T10:00:00+00:00");
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(core::outbox_mark_in_flight(store, *id, true).has_value());
  }
  app::ManagedState again;
  ASSERT_TRUE(app::setup_headless(again).has_value());
  auto rows = core::outbox_all(*again.get<app::AppState>()->db).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "chyba");
  EXPECT_EQ(rows[0].pokusy, core::kOutboxAttemptLimit);
  EXPECT_EQ(rows[0].error, core::kOutboxInterruptedError);
}

}  // namespace
