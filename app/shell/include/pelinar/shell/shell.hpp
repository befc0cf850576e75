// The desktop shell: one GTK window with a WebKitGTK web view, the app scheme that serves the
// embedded front end under the content-security policy, the command call and event channel of
// the page, the permission check of the shell's own and plug-in commands, and the plug-ins.
//
// The shell knows nothing of mail: the program hands it a command handler, a setup hook, a
// run-event callback and its managed state, exactly like the builder of a desktop framework.
// Threads: everything that touches GTK or WebKit runs on the main thread; answers and events
// may be handed over from any thread and are marshalled there.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/app/call.hpp"
#include "pelinar/app/managed_state.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/shell/acl.hpp"
#include "pelinar/shell/context.hpp"

namespace pelinar::shell {

// An error of the shell, shown in its debug form when start-up fails: Kind("message").
struct ShellError {
  std::string kind;
  std::string message;
  std::string debug() const;
};

// A window of the running shell (main thread only).
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
};

// The running application, as setup hooks, run-event callbacks and plug-ins see it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual app::ManagedState& managed() = 0;
  virtual const Context& context() const = 0;
  // Sends a named event with a JSON payload to every page that listens to it. Any thread.
  // Event names are letters, digits and "-", "/", ":", "_".
  virtual std::expected<void, std::string> emit(std::string_view event, const core::json::Value& payload) = 0;
  // A window by label, or null (main thread).
  virtual WindowHandle* window(std::string_view label) = 0;
  // Ends the event loop with this exit code (any thread).
  virtual void exit(int code) = 0;
  // Replaces the process with a fresh start of the same program and arguments (any thread).
  virtual void restart() = 0;
};

bool valid_event_name(std::string_view name);

// One call of a plug-in command that passed the permission check.
struct PluginCall {
  std::string command;                            // the command within the component ("open_url")
  std::string full_name;                          // "plugin:opener|open_url"
  core::json::Value args;
  Scope scope;
  AppHandle* app = nullptr;
  std::function<void(app::Answer)> respond;       // exactly once, from any thread
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once when the shell has been built (main thread).
  virtual void init(AppHandle&) {}
  // Handles one call; false when the plug-in does not implement the command (the shell then
  // answers "Command {} not found").
  virtual bool handle(PluginCall& call) = 0;
};

struct RunEvent {
  enum class Kind { Ready, Opened, Reopen, Exit };
  Kind kind;
  std::vector<std::string> urls;   // Opened: the URLs the system asked the program to open
};

using InvokeHandler = std::function<bool(app::Call)>;
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using RunEventCallback = std::function<void(AppHandle&, const RunEvent&)>;

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the main thread; answers the loop's exit code. A second start of
  // the program hands its arguments to the running one (as an Opened run event) and ends.
  virtual int run(int argc, char** argv, RunEventCallback on_run_event) = 0;
};

class Builder {
 public:
  explicit Builder(app::ManagedState& managed) : managed_(managed) {}

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    managed_.manage(std::move(value));
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h) {
    invoke_ = std::move(h);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  // Opens the display and prepares the application; fails when there is no display.
  std::expected<std::unique_ptr<Application>, ShellError> build(Context context);

 private:
  app::ManagedState& managed_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  SetupHook setup_;
};

// Platform paths: the application data directory ($XDG_DATA_HOME/sk.pelinar.app) and the
// user's Downloads directory (the XDG download directory, fallback ~/Downloads).
std::filesystem::path app_data_dir(std::string_view identifier);
std::filesystem::path app_cache_dir(std::string_view identifier);
std::filesystem::path download_dir();

}  // namespace pelinar::shell
