// Folder synchronisation commands: one folder, or every account's inbox.
#include "commands.hpp"
#include "pelinar/core/folder_sync.hpp"

namespace pelinar::app {

// Registers the two synchronisation commands, for one named folder and for the inboxes of the
// accounts. Both take the same optional limit with the same default, log in with this state's
// session options and answer through answer_record, which covers success and failure alike.
void register_mail_sync_commands(Dispatcher& d) {
  d.add({"sync_folder", Mode::Async, true, [](Invocation& in) -> Answer {
           auto account_id = in.args.required<std::string>("accountId");
           if (!account_id) return std::unexpected(account_id.error());
           auto folder = in.args.required<std::string>("folder");
           if (!folder) return std::unexpected(folder.error());
           // A missing limit means kDefaultListLimit, but one that cannot be read fails the
           // command instead of falling back to it.
           auto limit = in.args.optional<std::uint32_t>("limit", core::kDefaultListLimit);
           if (!limit) return std::unexpected(limit.error());
           return answer_record(
               core::sync_folder(*in.state->db, *account_id, *folder, *limit, in.state->session_options()));
         }});

  d.add({"sync_all_inboxes", Mode::Async, true, [](Invocation& in) -> Answer {
           auto limit = in.args.optional<std::uint32_t>("limit", core::kDefaultListLimit);
           if (!limit) return std::unexpected(limit.error());
           return answer_record(core::sync_all_inboxes(*in.state->db, *limit, in.state->session_options()));
         }});
}

}  // namespace pelinar::app
