/*
 * Finds a call's command by exact name and runs its handler, at once for Sync commands or as a
 * pool job otherwise. Both ways meet in run, which passes one answer to respond. The command table
 * has no lock, so add must not overlap invoke_handler.
 */
#include "pelinar/app/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace pelinar::app {

void Dispatcher::add(Command command) {
  // Copied because command is moved below while the name is still needed.
  std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    std::fprintf(stderr, "command registered twice: %s\n", name.c_str());
    std::abort();
  }
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

void Dispatcher::run(const Command& command, Call& call) {
  Invocation inv{command.name, Args(command.name, call.args), nullptr, managed_, call.window};
  if (command.uses_state) {
    inv.state = managed_.get<AppState>();
    if (!inv.state) {
      call.respond(std::unexpected(fmt::format(
          "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
          command.name)));
      return;
    }
  }
  call.respond(command.handler(inv));
}

bool Dispatcher::invoke_handler(Call call) {
  auto it = commands_.find(std::string_view(call.command));
  if (it == commands_.end()) return false;
  const Command& command = it->second;  // commands are never removed, so the reference stays valid
  if (command.mode == Mode::Sync) {
    run(command, call);
  } else {
    // The job owns the call but only points at the dispatcher, which must outlive it.
    pool_.spawn([this, &command, call = std::move(call)]() mutable { run(command, call); });
  }
  return true;
}

}  // namespace pelinar::app
