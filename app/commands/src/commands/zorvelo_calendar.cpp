// The companion server's calendar, work items and notifications, read for the views. Each reads
// its arguments, then runs its whole work on the blocking pool through the service.
#include "commands.hpp"
#include "pelinar/core/zorvelo_calendar.hpp"

namespace pelinar::app {

void register_zorvelo_calendar_commands(Dispatcher& d) {
  d.add({"zorvelo_kalendar", Mode::Async, true, [](Invocation& in) -> Answer {
           // od and do are passed on as texts, with no check here of their format or order.
           auto od = in.args.required<std::string>("od");
           if (!od) return std::unexpected(od.error());
           // The C++ name has an underscore since do is a keyword; the argument's key stays "do".
           auto do_ = in.args.required<std::string>("do");
           if (!do_) return std::unexpected(do_.error());
           auto kalendar = core::zorvelo_kalendar(*in.state->db, *od, *do_, in.state->zorvelo_link());
           if (!kalendar) return answer_error(kalendar.error());
           return core::json::to_text(*kalendar);
         }});

  d.add({"zorvelo_polozka", Mode::Async, true, [](Invocation& in) -> Answer {
           auto typ = in.args.required<std::string>("typ");
           if (!typ) return std::unexpected(typ.error());
           auto id = in.args.required<std::int64_t>("id");
           if (!id) return std::unexpected(id.error());
           // Two layers: the outer result says whether the argument could be read, the inner
           // optional whether a partner was given. An absent partner gives a good result holding
           // nullopt, and 5 gives one holding 5.
           auto partner = in.args.optional<std::optional<std::int64_t>>("partner", std::nullopt);
           if (!partner) return std::unexpected(partner.error());
           // One dereference takes off the outer layer only, so zorvelo_polozka still receives an
           // optional and can tell "no partner" from partner 0.
           auto polozka = core::zorvelo_polozka(*in.state->db, *typ, *id, *partner, in.state->zorvelo_link());
           if (!polozka) return answer_error(polozka.error());
           return core::json::to_text(*polozka);
         }});

  d.add({"zorvelo_notifikacie", Mode::Async, true, [](Invocation& in) -> Answer {
           auto list = core::zorvelo_notifikacie(*in.state->db, in.state->zorvelo_link());
           if (!list) return answer_error(list.error());
           return core::json::to_text(*list);
         }});
}

}  // namespace pelinar::app
