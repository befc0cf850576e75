// The runtime and its blocking pool own their threads: shutdown() returns only when every
// worker and long-lived thread has ended, thread-local clean-up included, and no job is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "pelinar/app/runtime.hpp"
#include "pelinar/core/uuid.hpp"

using namespace pelinar;
using namespace std::chrono_literals;

namespace {

// A thread-local whose destructor is slow, like library clean-up at a thread's end (OpenSSL's
// per-thread random generators, GLib's thread data). It counts the clean-ups that finished.
std::atomic<int> cleanups_done{0};
struct SlowThreadCleanup {
  bool used = false;
  ~SlowThreadCleanup() {
    if (!used) return;
    std::this_thread::sleep_for(30ms);
    cleanups_done.fetch_add(1);
  }
};
thread_local SlowThreadCleanup t_cleanup;

TEST(BlockingPool, ShutdownReturnsAfterEveryWorkersThreadEnded) {
  constexpr int kJobs = 12;
  cleanups_done = 0;
  std::barrier all_running(kJobs);
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  {
    app::BlockingPool pool;
    for (int i = 0; i < kJobs; ++i)
      pool.spawn([&] {
        t_cleanup.used = true;
        all_running.arrive_and_wait();  // every job on its own worker
        std::lock_guard lock(ids_mutex);
        ids.insert(std::this_thread::get_id());
      });
    pool.shutdown();
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_EQ(cleanups_done.load(), kJobs) << "a worker's thread-local clean-up still ran after shutdown()";
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kJobs));
}

// The fault this guards against: a worker that had drawn random bytes (a new account's id) was
// still ending when the process exited, and OpenSSL's exit-time clean-up freed the same
// per-thread state as the worker's own clean-up ("double free or corruption"). Each worker is
// held in its ending for up to 2 ms, as on a busy machine, so the endings spread over the exit.
struct JitteredThreadEnd {
  int micros = -1;
  ~JitteredThreadEnd() {
    if (micros >= 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
};
thread_local JitteredThreadEnd t_jitter;

TEST(BlockingPoolDeathTest, ProcessExitsCleanlyRightAfterShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 20; ++run)
    EXPECT_EXIT(
        {
          app::BlockingPool pool;
          std::barrier all_running(20);
          for (int i = 0; i < 20; ++i)
            pool.spawn([&all_running, i] {
              t_jitter.micros = (i * 137) % 2000;
              (void)core::uuid_v4();
              all_running.arrive_and_wait();  // twenty workers, each with its own random state
            });
          pool.shutdown();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(BlockingPool, IdleWorkersLeaveAndAreJoined) {
  cleanups_done = 0;
  app::BlockingPool pool(8, 20ms);
  std::promise<void> ran;
  pool.spawn([&] {
    t_cleanup.used = true;
    ran.set_value();
  });
  ran.get_future().get();
  for (int i = 0; i < 200 && pool.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0u) << "an idle worker leaves after its keep-alive";
  // The next spawn joins the worker that left, so its clean-up has finished by then.
  std::promise<void> second;
  pool.spawn([&] { second.set_value(); });
  EXPECT_EQ(cleanups_done.load(), 1);
  second.get_future().get();
}

TEST(BlockingPool, QueuedJobsAllRunBeforeShutdownReturns) {
  std::atomic<int> ran = 0;
  app::BlockingPool pool(2);
  for (int i = 0; i < 40; ++i)
    pool.spawn([&] {
      std::this_thread::sleep_for(1ms);
      ran.fetch_add(1);
    });
  pool.shutdown();
  EXPECT_EQ(ran.load(), 40);
}

TEST(BlockingPool, JobSpawnedAfterShutdownRunsOnTheCaller) {
  app::BlockingPool pool;
  pool.shutdown();
  std::thread::id where;
  pool.spawn([&] { where = std::this_thread::get_id(); });
  EXPECT_EQ(where, std::this_thread::get_id());
  pool.shutdown();  // again: nothing left to do
}

TEST(BlockingPool, JobMaySpawnAnotherWhileThePoolStops) {
  std::atomic<int> ran = 0;
  app::BlockingPool pool;
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  pool.spawn([&, released] {
    started.set_value();
    released.wait();
    pool.spawn([&] { ran.fetch_add(1); });
    ran.fetch_add(1);
  });
  started.get_future().get();
  std::thread stopper([&] { pool.shutdown(); });
  std::this_thread::sleep_for(20ms);
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 2);
}

TEST(Runtime, ShutdownStopsLongLivedThreadsThenThePool) {
  std::atomic<bool> loop_saw_stop = false;
  std::atomic<bool> pool_job_ran = false;
  app::Runtime runtime;
  std::promise<void> looping;
  ASSERT_TRUE(runtime.start("test-loop", [&](std::stop_token stop) {
    looping.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    loop_saw_stop = true;
    // Work a stopping loop hands to the pool still runs: the pool stops after the loops.
    runtime.pool().spawn([&] { pool_job_ran = true; });
  }));
  looping.get_future().get();
  runtime.shutdown();
  EXPECT_TRUE(loop_saw_stop);
  EXPECT_TRUE(pool_job_ran);
  EXPECT_EQ(runtime.pool().threads(), 0u);
  EXPECT_FALSE(runtime.start("late", [](std::stop_token) {})) << "no thread starts once shutdown began";
}

TEST(Runtime, LongLivedThreadCarriesItsName) {
  app::Runtime runtime;
  std::promise<std::string> name;
  runtime.start("pelinar-planovac-dlhy", [&](std::stop_token) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name.set_value(buf);
  });
  EXPECT_EQ(name.get_future().get(), "pelinar-planova");
}

}  // namespace
