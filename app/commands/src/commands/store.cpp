// The commands answered from the local store on the calling thread: the cached list of one
// folder, the unified inbox or flagged list, and the contact search for address completion.
#include "commands.hpp"

namespace pelinar::app {

// In these handlers the test after each read asks whether the argument could be read, not what it
// holds; the value is reached with *. A flaggedOnly of false therefore passes the test and goes on
// to the query.
void register_store_commands(Dispatcher& d) {
  d.add({"cached_headers", Mode::Sync, true, [](Invocation& in) -> Answer {
           auto account = in.args.required<std::string>("accountId");
           if (!account) return std::unexpected(account.error());
           auto folder = in.args.required<std::string>("folder");
           if (!folder) return std::unexpected(folder.error());
           // Without a limit 100 rows are asked for; a limit that is given but cannot be read is
           // an error and does not fall back to 100.
           auto limit = in.args.optional<std::uint32_t>("limit", 100);
           if (!limit) return std::unexpected(limit.error());
           return answer_record(core::messages_list(*in.state->db, *account, *folder, *limit));
         }});
  d.add({"cached_all", Mode::Sync, true, [](Invocation& in) -> Answer {
           // Read before flaggedOnly, so a call with both arguments wrong reports the limit.
           auto limit = in.args.optional<std::uint32_t>("limit", 200);
           if (!limit) return std::unexpected(limit.error());
           // No default here: the caller has to say which of the two lists it wants.
           auto flagged_only = in.args.required<bool>("flaggedOnly");
           if (!flagged_only) return std::unexpected(flagged_only.error());
           return answer_record(core::messages_unified(*in.state->db, *limit, *flagged_only));
         }});
  d.add({"search_contacts", Mode::Sync, true, [](Invocation& in) -> Answer {
           auto q = in.args.required<std::string>("q");
           if (!q) return std::unexpected(q.error());
           auto limit = in.args.optional<std::uint32_t>("limit", 8);
           if (!limit) return std::unexpected(limit.error());
           auto all = in.args.optional<bool>("vsetky", false);
           if (!all) return std::unexpected(all.error());
           return answer_record(core::contacts_search(*in.state->db, *q, *limit, *all));
         }});
}

}  // namespace pelinar::app
