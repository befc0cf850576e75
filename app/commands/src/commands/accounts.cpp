// The account commands: list, add, change and remove mail accounts, report which lack a stored
// password, and propose servers for an address. Passwords go only to the vault; answers never
// carry them.
#include "commands.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/presets.hpp"

namespace pelinar::app {

namespace {

Answer accounts_answer(const core::Result<std::vector<core::Account>>& accounts) {
  if (!accounts) return answer_error(accounts.error());
  core::json::Ordered list = core::json::Ordered::array();
  for (const auto& a : *accounts) list.push_back(core::account_to_json(a));
  return answer_json(list);
}

Answer account_answer(const core::Result<core::Account>& account) {
  if (!account) return answer_error(account.error());
  return answer_json(core::account_to_json(*account));
}

}  // namespace

void register_accounts_commands(Dispatcher& d) {
  d.add({"list_accounts", Mode::Sync, true,
         [](Invocation& in) -> Answer { return accounts_answer(core::accounts_all(*in.state->db)); }});

  d.add({"add_account", Mode::Async, true, [](Invocation& in) -> Answer {
           auto input = in.args.required<core::AccountInput>("input");
           if (!input) return std::unexpected(input.error());
           return account_answer(core::account_insert(*in.state->db, *input));
         }});

  d.add({"update_account", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::string>("id");
           if (!id) return std::unexpected(id.error());
           auto input = in.args.required<core::AccountInput>("input");
           if (!input) return std::unexpected(input.error());
           return account_answer(core::account_update(*in.state->db, *id, *input));
         }});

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

  d.add({"guess_servers", Mode::Sync, false, [](Invocation& in) -> Answer {
           auto email = in.args.required<std::string>("email");
           if (!email) return std::unexpected(email.error());
           auto guess = core::guess_servers(*email);
           if (!guess) return answer_error(guess.error());
           return answer_json(core::server_guess_to_json(*guess));
         }});
}

}  // namespace pelinar::app
