// The search commands: the local search with its relaxing ladder over the cached mail, and the
// search on the mail servers.
#include "commands.hpp"
#include "pelinar/core/local_search.hpp"
#include "pelinar/imap/server_search.hpp"

namespace pelinar::app {

void register_search_commands(Dispatcher& d) {
  d.add({"hladaj_filtrom", Mode::Async, true, [](Invocation& in) -> Answer {
           // A filter that is missing or cannot be read ends the command here, before the store is
           // touched. That error goes back as the reader gave it, while a failed search passes
           // through answer_error.
           auto filter = in.args.required<core::AiFilter>("filter");
           if (!filter) return std::unexpected(filter.error());
           auto answer = core::search_cached_mail(*in.state->db, *filter);
           if (!answer) return answer_error(answer.error());
           return core::write_search_answer(answer->rows, answer->note);
         }});

  d.add({"hladaj_na_serveri", Mode::Async, true, [](Invocation& in) -> Answer {
           auto filter = in.args.required<core::AiFilter>("filter");
           if (!filter) return std::unexpected(filter.error());
           // An absent ucet arrives as the empty text and is handed on as such, so the handler
           // draws no line between "no account named" and an empty name.
           auto account = in.args.optional<std::string>("ucet", "");
           if (!account) return std::unexpected(account.error());
           auto answer = imap::search_on_servers(*in.state->db, *filter, *account, in.state->session_options());
           if (!answer) return answer_error(answer.error());
           // Same writer as in hladaj_filtrom, so both answers have one form for rows and note.
           return core::write_search_answer(answer->rows, answer->note);
         }});
}

}  // namespace pelinar::app
