// The search commands: the local search with its relaxing ladder over the cached mail.
#include "commands.hpp"
#include "pelinar/core/local_search.hpp"

namespace pelinar::app {

void register_search_commands(Dispatcher& d) {
  d.add({"hladaj_filtrom", Mode::Async, true, [](Invocation& in) -> Answer {
           auto filter = in.args.required<core::AiFilter>("filter");
           if (!filter) return std::unexpected(filter.error());
           auto answer = core::search_cached_mail(*in.state->db, *filter);
           if (!answer) return answer_error(answer.error());
           return core::write_search_answer(answer->rows, answer->note);
         }});
}

}  // namespace pelinar::app
