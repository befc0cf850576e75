#include "pelinar/app/runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace pelinar::app {

bool Runtime::start(std::string name, std::function<void(std::stop_token)> loop) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  name.resize(std::min<std::size_t>(name.size(), 15));  // the kernel keeps 15 bytes
  threads_.emplace_back([name = std::move(name), loop = std::move(loop)](std::stop_token stop) {
    pthread_setname_np(pthread_self(), name.c_str());
    loop(stop);
  });
  return true;
}

void Runtime::shutdown() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) t.request_stop();  // all at once, so their stops overlap
  while (!threads.empty()) threads.pop_back();  // joins, newest first
  pool_.shutdown();
}

}  // namespace pelinar::app
