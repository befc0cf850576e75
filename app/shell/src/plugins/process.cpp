// The process plug-in: exit (with a code, default 0) and restart (the same program with the
// same arguments, in place of this process).
#include "pelinar/app/args.hpp"
#include "pelinar/shell/plugins.hpp"

namespace pelinar::shell {

namespace {

class Process : public Plugin {
 public:
  std::string name() const override { return "process"; }

  bool handle(PluginCall& call) override {
    if (call.command == "exit") {
      app::CallArgs raw = call.args;
      auto code = app::Args("exit", raw).optional<std::int32_t>("code", 0);
      if (!code) {
        call.respond(std::unexpected(code.error()));
        return true;
      }
      call.respond(std::string("null"));
      call.app->exit(*code);
      return true;
    }
    if (call.command == "restart") {
      call.respond(std::string("null"));
      call.app->restart();
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<Process>(); }

}  // namespace pelinar::shell
