// One call from the front end, as the shell hands it to the dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pelinar/core/json.hpp"

namespace pelinar::app {

// The arguments: one JSON value (normally an object of named arguments) or a raw byte payload.
using CallArgs = std::variant<core::json::Value, std::vector<std::uint8_t>>;

// A command's answer: JSON text on success, one line of text on failure.
using Answer = std::expected<std::string, std::string>;

// The web view that made a call; the shell implements it. Commands that act on their caller
// (reload, clearing browsing data) use it; everything else ignores it.
class CallingWindow {
 public:
  virtual ~CallingWindow() = default;
  virtual std::string label() const = 0;
  // Hands a script to the web view; fails when the view can no longer take it.
  virtual std::expected<void, std::string> evaluate_script(const std::string& script) = 0;
  virtual void clear_browsing_data() = 0;
};

struct Call {
  std::string command;
  CallArgs args;
  std::function<void(Answer)> respond;     // called exactly once, from any thread
  std::shared_ptr<CallingWindow> window;   // null when the caller is not a window
};

}  // namespace pelinar::app
