// Mail access commands that talk to servers: the account test, the folder list and the security
// overview. Every one runs on the blocking pool.
#include "commands.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/security_overview.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::app {

void register_mail_access_commands(Dispatcher& d) {
  // Needs no store; a Google account is tested with the services start-up gave, when there are any.
  d.add({"test_account", Mode::Async, false, [](Invocation& in) -> Answer {
           auto input = in.args.required<core::AccountInput>("input");
           if (!input) return std::unexpected(input.error());
           auto state = in.managed.get<AppState>();
           auto options = state ? state->session_options() : imap::SessionOptions{};
           if (auto r = imap::test_account(*input, options); !r) return answer_error(r.error());
           return std::string("true");
         }});

  d.add({"list_folders", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::string>("accountId");
           if (!id) return std::unexpected(id.error());
           auto account = core::account_get(*in.state->db, *id);
           if (!account) return answer_error(account.error());
           if (!*account) return std::unexpected(std::string("účet neexistuje"));
           auto folders = imap::list_imap_folders(**account, in.state->session_options());
           if (!folders) return answer_error(folders.error());
           return answer_json(core::folders_to_json(*folders));
         }});

  d.add({"zabezpecenie_prehlad", Mode::Async, true, [](Invocation& in) -> Answer {
           return answer_record(core::zabezpecenie_prehlad(*in.state->db, in.state->services.own_servers,
                                                           in.state->services.trust_anchors));
         }});
}

}  // namespace pelinar::app
