// The companion server's address book and the Google contacts it relays, imported into the
// local contacts on the blocking pool.
#include "commands.hpp"
#include "pelinar/core/zorvelo_contacts.hpp"

namespace pelinar::app {

void register_zorvelo_contacts_commands(Dispatcher& d) {
  d.add({"zorvelo_import_kontakty", Mode::Async, true, [](Invocation& in) -> Answer {
           auto total = core::zorvelo_import_kontakty(*in.state->db);
           if (!total) return answer_error(total.error());
           return std::to_string(*total);
         }});
}

}  // namespace pelinar::app
