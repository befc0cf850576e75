// Commands on single messages: reading one.
#include "commands.hpp"
#include "pelinar/core/message_reading.hpp"

namespace pelinar::app {

void register_messages_commands(Dispatcher& d) {
  d.add({"get_message", Mode::Async, true, [](Invocation& in) -> Answer {
           auto account_id = in.args.required<std::string>("accountId");
           if (!account_id) return std::unexpected(account_id.error());
           auto folder = in.args.required<std::string>("folder");
           if (!folder) return std::unexpected(folder.error());
           auto uid = in.args.required<std::uint32_t>("uid");
           if (!uid) return std::unexpected(uid.error());
           auto message = core::read_message(*in.state->db, *account_id, *folder, *uid, in.state->session_options());
           if (!message) return answer_error(message.error());
           return answer_json(core::full_message_json(*message));
         }});
}

}  // namespace pelinar::app
