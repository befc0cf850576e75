// pelinar_invoke: runs back-end commands without a window, through the same dispatcher the
// shell uses, and prints each answer as one JSON line: {"ok":<answer>} or {"err":"<text>"}.
//
//   pelinar_invoke COMMAND [ARGS_JSON]        one command (ARGS_JSON defaults to {})
//   pelinar_invoke --bytes COMMAND            one command called with a raw byte payload
//   pelinar_invoke < FILE                     one command per line: COMMAND [ARGS_JSON]
//
// The data directory is the program's own ($XDG_DATA_HOME/sk.pelinar.app); point XDG_DATA_HOME
// at a temp dir in tests. Exit status: 0 when every answer was ok, 1 otherwise, 2 on misuse.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/runtime.hpp"
#include "pelinar/app/setup.hpp"

using namespace pelinar;

namespace {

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
  auto args = core::json::parse(args_text.empty() ? "{}" : args_text);
  if (!args) {
    std::cout << answer_line(std::unexpected("pelinar_invoke: argumenty nie sú JSON: " + args.error().message())) << std::endl;
    return false;
  }
  return invoke(d, command, *args);
}

}  // namespace

int main(int argc, char** argv) {
  app::ManagedState managed;
  app::Runtime runtime;  // joined at the end of main, before the managed state goes
  app::Dispatcher dispatcher(managed, runtime.pool());
  app::register_commands(dispatcher);
  if (auto ready = app::setup_headless(managed); !ready) {
    std::fprintf(stderr, "pelinar_invoke: %s\n", ready.error().c_str());
    return 2;
  }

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
