// The outbox commands: schedule a message, list, cancel (answering the stored message so the
// composer can reopen it whole) and send a row now. Every one runs on the blocking pool.
#include "commands.hpp"
#include "pelinar/core/outbox.hpp"

namespace pelinar::app {

// Manages messages that wait to be sent. Scheduling answers with the id of the stored row, and
// cancelling or sending at once takes such an id to pick the row. Only sending at once is given
// the send options with this state's tokens and hosts; the others work on the store alone.
void register_outbox_commands(Dispatcher& d) {
  d.add({"send_later", Mode::Async, true, [](Invocation& in) -> Answer {
           auto account_id = in.args.required<std::string>("accountId");
           if (!account_id) return std::unexpected(account_id.error());
           auto message = in.args.required<core::Outgoing>("message");
           if (!message) return std::unexpected(message.error());
           auto sent_folder = in.args.optional<std::optional<std::string>>("sentFolder", std::nullopt);
           if (!sent_folder) return std::unexpected(sent_folder.error());
           // The time goes to the core as text, so this handler checks only that it is there.
           // Unlike the optional sent folder, it has no default.
           auto send_at = in.args.required<std::string>("sendAt");
           if (!send_at) return std::unexpected(send_at.error());
           auto id = core::outbox_send_later(*in.state->db, *account_id, *message, *sent_folder, *send_at);
           if (!id) return answer_error(id.error());
           return std::to_string(*id);
         }});

  d.add({"outbox_list", Mode::Async, true, [](Invocation& in) -> Answer {
           return answer_record(core::outbox_items(*in.state->db));
         }});

  d.add({"outbox_cancel", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::int64_t>("id");
           if (!id) return std::unexpected(id.error());
           auto message = core::outbox_cancel(*in.state->db, *id);
           if (!message) return answer_error(message.error());
           // Two levels again: an error in the outer result means that cancelling failed, while an
           // empty inner value means that it went through without a message to hand back. The
           // caller must expect null here and then has nothing to reopen.
           if (!*message) return std::string("null");
           return core::outgoing_to_json(**message);
         }});

  d.add({"outbox_send_now", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::int64_t>("id");
           if (!id) return std::unexpected(id.error());
           // The core call runs inside this command, so an error it returns reaches the caller as
           // the answer; null stands for success.
           if (auto r = core::outbox_send_now(*in.state->db, *id, in.state->send_message_options()); !r) return answer_error(r.error());
           return std::string("null");
         }});
}

}  // namespace pelinar::app
