// ai_apple_info: the platform's on-device model does not exist here; the answer is constant.
#include "commands.hpp"

namespace pelinar::app {

void register_ai_apple_commands(Dispatcher& d) {
  d.add({"ai_apple_info", Mode::Sync, false, [](Invocation&) -> Answer {
           static constexpr std::string_view kInfo =
               R"({"stav":"ina_platforma","jazyk":"","jazyk_podporovany":false,"podporovane":[]})";
           return answer_json(*core::json::parse(kInfo));
         }});
}

}  // namespace pelinar::app
