// pelinar_invoke: runs back-end commands without a window, through the same dispatcher the
// shell uses, and prints each answer as one JSON line: {"ok":<answer>} or {"err":"<text>"}.
//
//   pelinar_invoke COMMAND [ARGS_JSON]        one command (ARGS_JSON defaults to {})
//   pelinar_invoke --bytes COMMAND            one command called with a raw byte payload
//   pelinar_invoke < FILE                     one command per line: COMMAND [ARGS_JSON]
//   pelinar_invoke --serve                    one call per line: ID COMMAND [ARGS_JSON]; calls run
//                                             side by side, each answer is {"id":ID,"ok":…} or
//                                             {"id":ID,"err":…}, and every event the back end emits
//                                             to the window is a line {"event":NAME,"payload":…}
//
// The data directory is the program's own ($XDG_DATA_HOME/sk.pelinar.app); point XDG_DATA_HOME
// at a temp dir in tests. Exit status: 0 when every answer was ok, 1 otherwise, 2 on misuse.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/events.hpp"
#include "pelinar/app/runtime.hpp"
#include "pelinar/app/setup.hpp"
#include "test_trust.hpp"

using namespace pelinar;

namespace {

// The program's services trusting the test peers' CA, but the model registry and release feed of
// the AI update overview are a stand-in's base URL from PELINAR_TEST_AI_OUTSIDE when that is set.
app::Services invoke_services() {
  app::Services s = app::program_services(test::peers_trust_anchors());
  if (const char* outside = std::getenv("PELINAR_TEST_AI_OUTSIDE"); outside && *outside) s.ollama_hosts = {outside, outside};
  return s;
}

std::string answer_line(const app::Answer& a) {
  if (a) return "{\"ok\":" + *a + "}";
  return core::json::dump(core::json::Value{{"err", a.error()}});
}

bool invoke(app::Dispatcher& d, std::string command, app::CallArgs args) {
  std::promise<app::Answer> answered;
  auto future = answered.get_future();
  app::Call call{command, std::move(args), [&answered](app::Answer a) { answered.set_value(std::move(a)); }, nullptr};
  app::Answer a = d.invoke_handler(std::move(call)) ? future.get()
                                                    : app::Answer(std::unexpected("Command " + command + " not found"));
  std::cout << answer_line(a) << std::endl;
  return a.has_value();
}

bool invoke_text(app::Dispatcher& d, const std::string& command, const std::string& args_text) {
  auto args = core::json::parse_arguments(args_text.empty() ? "{}" : args_text);
  if (!args) {
    std::cout << answer_line(std::unexpected("pelinar_invoke: argumenty nie sú JSON: " + args.error().message())) << std::endl;
    return false;
  }
  return invoke(d, command, *args);
}

// Answers and events share stdout; each is written whole, one line at a time.
class ServeOutput {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cout << text << std::endl;
  }
  void started() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  void answered(std::string_view id, const app::Answer& a) {
    std::string text = a ? "{\"id\":" + core::json::dump(core::json::Value(std::string(id))) + ",\"ok\":" + *a + "}"
                         : core::json::dump(core::json::Value{{"id", std::string(id)}, {"err", a.error()}});
    std::lock_guard lock(mutex_);
    std::cout << text << std::endl;
    if (--pending_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int pending_ = 0;
};

int serve(app::ManagedState& managed, app::Dispatcher& d) {
  auto out = std::make_shared<ServeOutput>();
  managed.manage(std::make_shared<app::WindowEvents>(app::WindowEvents{
      [out](std::string_view name, const core::json::Value& payload) {
        out->line(core::json::dump(core::json::Value{{"event", std::string(name)}, {"payload", payload}}));
      }}));
  for (std::string line; std::getline(std::cin, line);) {
    auto first = line.find(' ');
    if (line.empty() || first == std::string::npos) continue;
    std::string id = line.substr(0, first);
    auto second = line.find(' ', first + 1);
    std::string command = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string args_text = second == std::string::npos ? "{}" : line.substr(second + 1);
    out->started();
    auto args = core::json::parse_arguments(args_text);
    if (!args) {
      out->answered(id, std::unexpected("pelinar_invoke: argumenty nie sú JSON: " + args.error().message()));
      continue;
    }
    app::Call call{command, std::move(*args), [out, id](app::Answer a) { out->answered(id, a); }, nullptr};
    if (!d.invoke_handler(std::move(call))) out->answered(id, std::unexpected("Command " + command + " not found"));
  }
  out->wait_idle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  app::ManagedState managed;
  app::Runtime runtime;  // joined at the end of main, before the managed state goes
  app::Dispatcher dispatcher(managed, runtime.pool());
  app::register_commands(dispatcher);
  if (auto ready = app::setup_headless(managed, invoke_services()); !ready) {
    std::fprintf(stderr, "pelinar_invoke: %s\n", ready.error().c_str());
    return 2;
  }

  if (argc == 2 && std::string(argv[1]) == "--serve") return serve(managed, dispatcher);
  if (argc >= 2 && std::string(argv[1]) == "--bytes") {
    if (argc != 3) return std::fprintf(stderr, "usage: pelinar_invoke --bytes COMMAND\n"), 2;
    return invoke(dispatcher, argv[2], std::vector<std::uint8_t>{1, 2, 3}) ? 0 : 1;
  }
  if (argc >= 2) {
    if (argc > 3) return std::fprintf(stderr, "usage: pelinar_invoke COMMAND [ARGS_JSON]\n"), 2;
    return invoke_text(dispatcher, argv[1], argc == 3 ? argv[2] : "{}") ? 0 : 1;
  }
  bool all_ok = true;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
    all_ok &= invoke_text(dispatcher, command, args);
  }
  return all_ok ? 0 : 1;
}
