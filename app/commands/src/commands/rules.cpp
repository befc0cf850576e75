// The rules and spam settings applied at once to the cached inboxes of every account.
#include "commands.hpp"
#include "pelinar/core/apply_now.hpp"

namespace pelinar::app {

namespace {

Answer count_or_error(const core::Result<std::uint32_t>& r) {
  return r ? Answer(std::to_string(*r)) : answer_error(r.error());
}

}  // namespace

void register_rules_commands(Dispatcher& d) {
  d.add({"rules_apply_now", Mode::Async, true,
         [](Invocation& in) -> Answer { return count_or_error(core::rules_apply_now(*in.state->db, in.state->session_options())); }});
  d.add({"spam_uplatnit_teraz", Mode::Async, true,
         [](Invocation& in) -> Answer { return count_or_error(core::spam_uplatnit_teraz(*in.state->db, in.state->session_options())); }});
}

}  // namespace pelinar::app
