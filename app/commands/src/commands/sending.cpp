// Sending a message now. Runs on the blocking pool; the answer comes after the Sent copy was
// attempted: null, or the text telling that the message went out but its Sent copy was lost.
#include "commands.hpp"
#include "pelinar/core/outgoing.hpp"
#include "pelinar/core/send_message.hpp"

namespace pelinar::app {

void register_sending_commands(Dispatcher& d) {
  d.add({"send_message", Mode::Async, true, [](Invocation& in) -> Answer {
           auto account_id = in.args.required<std::string>("accountId");
           if (!account_id) return std::unexpected(account_id.error());
           auto message = in.args.required<core::Outgoing>("message");
           if (!message) return std::unexpected(message.error());
           // Absent or null: found by role; any text, the empty one included: that folder.
           auto sent_folder = in.args.optional<std::optional<std::string>>("sentFolder", std::nullopt);
           if (!sent_folder) return std::unexpected(sent_folder.error());
           auto r = core::send_message_now(*in.state->db, *account_id, *message, *sent_folder, in.state->send_message_options());
           if (!r) return answer_error(r.error());
           // Sent: null, or the notice that the Sent copy was lost (a JSON string).
           if (!*r) return std::string("null");
           return core::json::dump(core::json::Value(**r));
         }});
}

}  // namespace pelinar::app
