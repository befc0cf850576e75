// The account commands: list, add, change and remove mail accounts, report which lack a stored
// password, and propose servers for an address.
#include "commands.hpp"
#include "pelinar/core/presets.hpp"

namespace pelinar::app {

void register_accounts_commands(Dispatcher& d) {
  d.add({"guess_servers", Mode::Sync, false, [](Invocation& in) -> Answer {
           auto email = in.args.required<std::string>("email");
           if (!email) return std::unexpected(email.error());
           auto guess = core::guess_servers(*email);
           if (!guess) return answer_error(guess.error());
           return answer_json(core::server_guess_to_json(*guess));
         }});
}

}  // namespace pelinar::app
