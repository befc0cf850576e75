// The companion agent's whole-request limit, shortened while a ShortZorveloLimit lives: the agent
// asks the test program through pelinar_test_zorvelo_request_limit_ms, which only test programs
// define. Include this in one source file of a test program.
#pragma once

#include <atomic>
#include <chrono>

namespace pelinar::test {
inline std::atomic<long> zorvelo_request_limit_ms{0};  // 0: the agent's own limit

class ShortZorveloLimit {
 public:
  explicit ShortZorveloLimit(std::chrono::milliseconds limit) { zorvelo_request_limit_ms = static_cast<long>(limit.count()); }
  ~ShortZorveloLimit() { zorvelo_request_limit_ms = 0; }
  ShortZorveloLimit(const ShortZorveloLimit&) = delete;
  ShortZorveloLimit& operator=(const ShortZorveloLimit&) = delete;
};
}  // namespace pelinar::test

extern "C" long pelinar_test_zorvelo_request_limit_ms() { return pelinar::test::zorvelo_request_limit_ms.load(); }
