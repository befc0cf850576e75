#include "pelinar/app/blocking_pool.hpp"

namespace pelinar::app {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::vector<std::thread> BlockingPool::take_exited() {
  std::vector<std::thread> out;
  out.swap(exited_);
  return out;
}

void BlockingPool::spawn(std::function<void()> job) {
  std::vector<std::thread> exited;
  {
    std::unique_lock lock(mutex_);
    if (stopping_ && workers_.empty()) {
      lock.unlock();
      job();
      return;
    }
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
      work_ready_.notify_one();
    } else if (workers_.size() < max_threads_) {
      // The new thread waits for mutex_ before it looks at its own entry.
      Worker self = workers_.emplace(workers_.end());
      *self = std::thread([this, self] { work(self); });
    }
    // else: all threads busy at the cap; the job waits in the queue
    exited = take_exited();
  }
  for (auto& t : exited) t.join();  // they have left their loop; this only waits for the thread's end
}

void BlockingPool::work(Worker self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // the job's captures go before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_ready_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke) break;  // idle too long
  }
  exited_.push_back(std::move(*self));
  workers_.erase(self);
  if (workers_.empty()) all_done_.notify_all();
}

void BlockingPool::shutdown() {
  std::vector<std::thread> exited;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    all_done_.wait(lock, [&] { return workers_.empty(); });
    exited = take_exited();
  }
  for (auto& t : exited) t.join();
}

}  // namespace pelinar::app
