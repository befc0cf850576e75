// The blocking pool: where every asynchronous command's work runs, so that several commands
// (IMAP, SMTP, HTTP, SQL) can be under way at once. Threads are started on demand up to a cap
// and leave again after a while without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pelinar::app {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();  // waits for queued and running jobs
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(std::function<void()> job);

  // The pool the dispatcher uses; created on first use and kept for the life of the process.
  static BlockingPool& shared();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_threads_;
  std::chrono::milliseconds keep_alive_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pelinar::app
