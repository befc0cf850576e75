// The blocking pool: where every asynchronous command's work runs, so that several commands
// (IMAP, SMTP, HTTP, SQL) can be under way at once. Threads are started on demand up to a cap
// and leave again after a while without work.
//
// The pool owns its threads: every worker is joined, either by a later spawn() once it has left
// for idleness or by shutdown(). A worker's exit includes its thread-local clean-up (OpenSSL's
// per-thread random generators, GLib's per-thread data), so after shutdown() returns no code of
// the pool's jobs runs any more and the process may tear down what they used.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace pelinar::app {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();  // shutdown()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job. After shutdown() the job runs on the calling thread, so that a job is never
  // lost (a command's answer is owed exactly once).
  void spawn(std::function<void()> job);

  // Runs the queued jobs to their end, then joins every worker. Idempotent.
  void shutdown();

  // Workers alive now (running or idle); for tests and diagnostics.
  std::size_t threads() const;

 private:
  using Worker = std::list<std::thread>::iterator;
  void work(Worker self);
  std::vector<std::thread> take_exited();  // caller holds mutex_

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> workers_;   // running or idle
  std::vector<std::thread> exited_;  // left their loop; joined by the next spawn() or shutdown()
  std::size_t max_threads_;
  std::chrono::milliseconds keep_alive_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pelinar::app
