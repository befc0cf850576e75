// Mail access commands that talk to servers: the security overview (and, as they are built, the
// account test and the folder list). Every one runs on the blocking pool.
#include "commands.hpp"
#include "pelinar/core/security_overview.hpp"

namespace pelinar::app {

void register_mail_access_commands(Dispatcher& d) {
  d.add({"zabezpecenie_prehlad", Mode::Async, true, [](Invocation& in) -> Answer {
           auto rows = core::zabezpecenie_prehlad(*in.state->db);
           if (!rows) return answer_error(rows.error());
           core::json::Ordered list = core::json::Ordered::array();
           for (const auto& r : *rows) list.push_back(core::security_row_to_json(r));
           return answer_json(list);
         }});
}

}  // namespace pelinar::app
