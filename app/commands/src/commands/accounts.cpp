// The account commands: list, add, change and remove mail accounts, report which lack a stored
// password, and propose servers for an address. Passwords go only to the vault; answers never
// carry them.
#include "commands.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/presets.hpp"

namespace pelinar::app {

// Registers the account handlers, which share one path: read the arguments, call one core
// function, turn its result into an answer. An argument error is already text and goes back as it
// stands, while a core error passes through answer_error or answer_record. Arguments are read
// before the store is touched, so a malformed call changes nothing.
void register_accounts_commands(Dispatcher& d) {
  d.add({"list_accounts", Mode::Sync, true,
         [](Invocation& in) -> Answer { return answer_record(core::accounts_all(*in.state->db)); }});

  d.add({"add_account", Mode::Async, true, [](Invocation& in) -> Answer {
           auto input = in.args.required<core::AccountInput>("input");
           if (!input) return std::unexpected(input.error());
           return answer_record(core::account_insert(*in.state->db, *input));
         }});

  // The id is read before the input, so a call with both malformed reports the id. The input is a
  // whole AccountInput, the same type add_account reads.
  d.add({"update_account", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::string>("id");
           if (!id) return std::unexpected(id.error());
           auto input = in.args.required<core::AccountInput>("input");
           if (!input) return std::unexpected(input.error());
           return answer_record(core::account_update(*in.state->db, *id, *input));
         }});

  // Deletion yields no value, so success is answered with null and just the failure carries text.
  d.add({"delete_account", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::string>("id");
           if (!id) return std::unexpected(id.error());
           if (auto r = core::account_delete(*in.state->db, *id); !r) return answer_error(r.error());
           return answer_null();
         }});

  d.add({"accounts_missing_password", Mode::Async, true, [](Invocation& in) -> Answer {
           auto missing = core::accounts_missing_password(*in.state->db);
           if (!missing) return answer_error(missing.error());
           return answer_json(core::json::Value(*missing));
         }});

  // Works from the address alone, hence the false: the handler must not use `in.state`. One that
  // starts to need the store has to be registered with true.
  d.add({"guess_servers", Mode::Sync, false, [](Invocation& in) -> Answer {
           auto email = in.args.required<std::string>("email");
           if (!email) return std::unexpected(email.error());
           auto guess = core::guess_servers(*email);
           if (!guess) return answer_error(guess.error());
           return answer_json(core::server_guess_to_json(*guess));
         }});
}

}  // namespace pelinar::app
