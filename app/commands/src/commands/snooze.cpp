// Snoozing from the message list and returning a snoozed message at once. Both answer the whole
// settings document as stored afterwards, in get_profile's form.
#include "commands.hpp"
#include "pelinar/core/snooze.hpp"

namespace pelinar::app {

void register_snooze_commands(Dispatcher& d) {
  d.add({"snooze", Mode::Async, true, [](Invocation& in) -> Answer {
           // The four arguments are read in one call with a single error to check, so the snooze
           // is not attempted unless each of them could be read.
           auto read = in.args.required_all<std::string, std::string, std::uint32_t, std::string>("accountId", "folder",
                                                                                                   "uid", "until");
           if (!read) return std::unexpected(read.error());
           // Names bound by reference into read, without copying the texts; read has to stay alive
           // until the call below returns.
           const auto& [account_id, folder, uid, until] = *read;
           auto profile = core::snooze_message(*in.state->db, account_id, folder, uid, until, in.state->session_options());
           if (!profile) return answer_error(profile.error());
           // snooze_message already hands back the settings document, so no second load is needed
           // here, unlike in snooze_wake.
           return core::profile_to_ipc(*profile);
         }});

  d.add({"snooze_wake", Mode::Async, true, [](Invocation& in) -> Answer {
           auto read = in.args.required_all<std::string, std::string>("account", "messageId");
           if (!read) return std::unexpected(read.error());
           const auto& [account, message_id] = *read;
           core::Store& store = *in.state->db;
           if (auto woke = core::wake_snoozed(store, account, message_id, in.state->session_options()); !woke)
             return answer_error(woke.error());
           // The document is loaded after the wake; loaded earlier it would show the state before
           // it. An error from this load comes after wake_snoozed has succeeded, so it does not
           // mean that the wake failed.
           auto profile = core::load_profile(store);
           if (!profile) return answer_error(profile.error());
           return core::profile_to_ipc(*profile);
         }});
}

}  // namespace pelinar::app
