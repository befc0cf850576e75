// The dispatcher: routes every front-end call by its exact name to the command that owns it.
//
// Synchronous commands are answered on the calling thread (the window's main thread);
// asynchronous ones run on the blocking pool and answer when their work ends. A name the
// dispatcher does not know is not answered: invoke_handler returns false and the shell answers
// "Command {} not found".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelinar/app/args.hpp"
#include "pelinar/app/blocking_pool.hpp"
#include "pelinar/app/call.hpp"
#include "pelinar/app/managed_state.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"

namespace pelinar::app {

// The application state of the commands (the store); defined by the command layer, so the
// dispatcher only hands the pointer through.
struct AppState;

// What a command's handler gets: its arguments, the store state when it asked for it, the
// managed state, and the calling window.
struct Invocation {
  std::string_view command;
  Args args;
  std::shared_ptr<AppState> state;  // set when the command uses the store
  ManagedState& managed;
  std::shared_ptr<CallingWindow> window;
};

using Handler = std::function<Answer(Invocation&)>;

enum class Mode {
  Sync,         // answered on the calling thread
  Async,        // work runs on the blocking pool
};

struct Command {
  std::string name;
  Mode mode = Mode::Async;
  bool uses_state = false;  // looks up AppState before reading arguments
  Handler handler;
};

class Dispatcher {
 public:
  Dispatcher(ManagedState& managed, BlockingPool& pool) : managed_(managed), pool_(pool) {}

  // Adds a command; a name registered twice is a programming error and aborts.
  void add(Command command);

  // Handles one call: true when the name is a known command (the call is then answered exactly
  // once, now or later), false otherwise (the call is dropped unanswered).
  bool invoke_handler(Call call);

  std::vector<std::string> names() const;
  ManagedState& managed() { return managed_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void run(const Command& command, Call& call);

  ManagedState& managed_;
  BlockingPool& pool_;
  std::unordered_map<std::string, Command, Hash, std::equal_to<>> commands_;
};

// Answer helpers for handlers.
inline Answer answer_null() { return std::string("null"); }
inline Answer answer_json(const core::json::Value& v) { return core::json::dump(v); }
inline Answer answer_json(const core::json::Ordered& v) { return core::json::dump(v); }
inline Answer answer_error(const core::CoreError& e) { return std::unexpected(e.display()); }
// A described record (or a list of them) in its JSON form, or the error's text.
template <class T>
Answer answer_record(const core::Result<T>& result) {
  if (!result) return answer_error(result.error());
  return core::json::to_text(*result);
}

}  // namespace pelinar::app
