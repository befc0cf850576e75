// ai_apple_info: the platform's on-device model does not exist here; the answer is constant.
#include "commands.hpp"
#include "pelinar/core/ai_status.hpp"

namespace pelinar::app {

void register_ai_apple_commands(Dispatcher& d) {
  d.add({"ai_apple_info", Mode::Sync, false, [](Invocation&) -> Answer { return answer_json(core::apple_ai_info()); }});
}

}  // namespace pelinar::app
