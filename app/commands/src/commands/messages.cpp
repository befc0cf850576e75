// Commands on single messages: reading one.
#include "commands.hpp"
#include "pelinar/core/message_reading.hpp"

namespace pelinar::app {

// Reads one message, addressed by account, folder and uid, and answers it as JSON; the core gets
// session options besides the store, so that it can log in to the mail server.
void register_messages_commands(Dispatcher& d) {
  d.add({"get_message", Mode::Async, true, [](Invocation& in) -> Answer {
           auto read = in.args.required_all<std::string, std::string, std::uint32_t>("accountId", "folder", "uid");
           if (!read) return std::unexpected(read.error());
           // These names refer into `read`, which therefore has to live until the core call is
           // done.
           const auto& [account_id, folder, uid] = *read;
           auto message = core::read_message(*in.state->db, account_id, folder, uid, in.state->session_options());
           if (!message) return answer_error(message.error());
           return answer_json(core::full_message_json(*message));
         }});
}

}  // namespace pelinar::app
