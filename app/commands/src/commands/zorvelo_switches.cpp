// The companion views' switches in the settings document: each stores its one field and answers
// the whole document as stored.
#include "commands.hpp"
#include "pelinar/core/zorvelo_switches.hpp"

namespace pelinar::app {

// None of these handlers loads the settings document itself: each passes the result of its core
// call straight to profile_answer.
void register_zorvelo_switch_commands(Dispatcher& d) {
  d.add({"zorvelo_posta_zapnut", Mode::Async, true, [](Invocation& in) -> Answer {
           auto zapnut = in.args.required<bool>("zapnut");
           if (!zapnut) return std::unexpected(zapnut.error());
           return profile_answer(core::zorvelo_posta_zapnut(*in.state->db, *zapnut));
         }});

  d.add({"zorvelo_posta_ucty_set", Mode::Async, true, [](Invocation& in) -> Answer {
           // The list goes on as read, with no check here for an empty list or repeated ids.
           auto ids = in.args.required<std::vector<std::int64_t>>("ids");
           if (!ids) return std::unexpected(ids.error());
           return profile_answer(core::zorvelo_posta_ucty_set(*in.state->db, *ids));
         }});

  d.add({"zorvelo_set_firmy", Mode::Async, true, [](Invocation& in) -> Answer {
           auto firmy = in.args.required<std::vector<std::int64_t>>("firmy");
           if (!firmy) return std::unexpected(firmy.error());
           // The one switch here that also gets the companion link; the other three are given just
           // the store and the new value.
           return profile_answer(core::zorvelo_set_firmy(*in.state->db, *firmy, in.state->zorvelo_link()));
         }});

  d.add({"zorvelo_google_kontakty_set", Mode::Async, true, [](Invocation& in) -> Answer {
           auto zapnut = in.args.required<bool>("zapnut");
           // An error here means unreadable, not switched off: false is passed on like true.
           if (!zapnut) return std::unexpected(zapnut.error());
           return profile_answer(core::zorvelo_google_kontakty_set(*in.state->db, *zapnut));
         }});
}

}  // namespace pelinar::app
