// Snoozing from the message list and returning a snoozed message at once. Both answer the whole
// settings document as stored afterwards, in get_profile's form.
#include "commands.hpp"
#include "pelinar/core/snooze.hpp"

namespace pelinar::app {

void register_snooze_commands(Dispatcher& d) {
  d.add({"snooze", Mode::Async, true, [](Invocation& in) -> Answer {
           auto account_id = in.args.required<std::string>("accountId");
           if (!account_id) return std::unexpected(account_id.error());
           auto folder = in.args.required<std::string>("folder");
           if (!folder) return std::unexpected(folder.error());
           auto uid = in.args.required<std::uint32_t>("uid");
           if (!uid) return std::unexpected(uid.error());
           auto until = in.args.required<std::string>("until");
           if (!until) return std::unexpected(until.error());
           auto profile = core::snooze_message(*in.state->db, *account_id, *folder, *uid, *until, in.state->session_options());
           if (!profile) return answer_error(profile.error());
           return core::profile_to_ipc(*profile);
         }});

  d.add({"snooze_wake", Mode::Async, true, [](Invocation& in) -> Answer {
           auto account = in.args.required<std::string>("account");
           if (!account) return std::unexpected(account.error());
           auto message_id = in.args.required<std::string>("messageId");
           if (!message_id) return std::unexpected(message_id.error());
           core::Store& store = *in.state->db;
           if (auto woke = core::wake_snoozed(store, *account, *message_id, in.state->session_options()); !woke) return answer_error(woke.error());
           auto profile = core::load_profile(store);
           if (!profile) return answer_error(profile.error());
           return core::profile_to_ipc(*profile);
         }});
}

}  // namespace pelinar::app
