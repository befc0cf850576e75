// Named events from the back end to the window ("pelinar://…") for commands that report while
// they run. The shell registers it as managed state when its window exists; without a window
// (headless tools) there is none and such events go nowhere. Any thread may emit; events from
// one thread arrive in the order sent.
#pragma once

#include <functional>
#include <string_view>

#include "pelinar/core/json.hpp"

namespace pelinar::app {

struct WindowEvents {
  // Failures to deliver are the sender's to ignore.
  std::function<void(std::string_view name, const core::json::Value& payload)> emit;
};

}  // namespace pelinar::app
