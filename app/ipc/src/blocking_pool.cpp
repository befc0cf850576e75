#include "pelinar/app/blocking_pool.hpp"

#include <thread>

namespace pelinar::app {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  all_done_.wait(lock, [&] { return threads_ == 0; });
}

BlockingPool& BlockingPool::shared() {
  // Never destroyed: detached jobs may still run while static destructors do.
  static auto* pool = new BlockingPool();
  return *pool;
}

void BlockingPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (idle_ > 0) {
    work_ready_.notify_one();
  } else if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  }
  // else: all threads busy at the cap; the job waits in the queue
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_ready_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke) break;  // idle too long
  }
  --threads_;
  if (threads_ == 0) all_done_.notify_all();
}

}  // namespace pelinar::app
