// The runtime: the owner of every thread the program starts after start-up. One object, built
// by the executable (or a headless tool) before the commands run, holding
//   - the blocking pool, where asynchronous commands and the shell's off-main-thread work run;
//   - the long-lived threads (a loop that runs until the program ends), each a std::jthread
//     whose loop watches its stop token.
// shutdown() asks the long-lived threads to stop and joins them, then finishes the pool's jobs
// and joins its workers. The owner calls it when the window's loop has ended and before the
// managed state, the dispatcher and the shell's plug-ins are destroyed, so no thread outlives
// what it uses. The destructor calls it too.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pelinar/app/blocking_pool.hpp"

namespace pelinar::app {

class Runtime {
 public:
  Runtime() = default;
  explicit Runtime(std::size_t max_pool_threads) : pool_(max_pool_threads) {}
  ~Runtime() { shutdown(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  BlockingPool& pool() { return pool_; }

  // Starts a long-lived thread named `name` (shown by debuggers; at most 15 bytes are kept).
  // `loop` should return soon after its token is asked to stop. Refused (false) once
  // shutdown() has begun.
  bool start(std::string name, std::function<void(std::stop_token)> loop);

  // Stops and joins the long-lived threads (in the reverse order of their start), then the
  // pool. Idempotent.
  void shutdown();

 private:
  BlockingPool pool_;
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
  bool stopping_ = false;
};

}  // namespace pelinar::app
