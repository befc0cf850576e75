// The companion server commands: pairing and unpairing, the identity, the paired devices, shared
// accounts in both directions and signatures. Each reads its arguments, then runs its whole work
// on the blocking pool through the service.
#include "commands.hpp"
#include "pelinar/core/zorvelo_accounts.hpp"
#include "pelinar/core/zorvelo_devices.hpp"
#include "pelinar/core/zorvelo_identity.hpp"
#include "pelinar/core/zorvelo_pairing.hpp"
#include "pelinar/core/zorvelo_signatures.hpp"

namespace pelinar::app {

// Handlers that need the companion link ask the state for it at the moment of the call. The link
// is built anew each time and lives until the call into core returns, so core must not keep a
// reference to it past that.
void register_zorvelo_commands(Dispatcher& d) {
  d.add({"zorvelo_sparovat", Mode::Async, true, [](Invocation& in) -> Answer {
           auto read = in.args.required_all<std::string, std::string, std::string>("url", "kod", "zariadenie");
           if (!read) return std::unexpected(read.error());
           // References into read, not copies; read outlives the call that uses them.
           const auto& [url, kod, zariadenie] = *read;
           return profile_answer(core::zorvelo_sparovat(*in.state->db, url, kod, zariadenie, in.state->zorvelo_link()));
         }});

  // Takes no link, unlike zorvelo_sparovat: the call gets the store and nothing else, so it needs
  // no connection settings from the state.
  d.add({"zorvelo_odpojit", Mode::Async, true,
         [](Invocation& in) -> Answer { return profile_answer(core::zorvelo_odpojit(*in.state->db)); }});

  d.add({"zorvelo_pouzivam", Mode::Async, true, [](Invocation& in) -> Answer {
           auto zapnut = in.args.required<bool>("zapnut");
           // Tests whether the argument was read. With zapnut false the result still holds a
           // value, so the command goes on and passes false to the core call.
           if (!zapnut) return std::unexpected(zapnut.error());
           return profile_answer(core::zorvelo_pouzivam(*in.state->db, *zapnut));
         }});

  d.add({"zorvelo_stav", Mode::Async, true, [](Invocation& in) -> Answer {
           return answer_record(core::zorvelo_stav(*in.state->db, in.state->zorvelo_link()));
         }});

  d.add({"zorvelo_zariadenia", Mode::Async, true, [](Invocation& in) -> Answer {
           return answer_record(core::zorvelo_zariadenia(*in.state->db, in.state->zorvelo_link()));
         }});

  d.add({"zorvelo_zariadenie_zrusit", Mode::Async, true, [](Invocation& in) -> Answer {
           auto read = in.args.required_all<std::int64_t, bool>("id", "vymazatUcty");
           if (!read) return std::unexpected(read.error());
           // Taken by value, since an integer and a bool are as cheap to copy as to refer to.
           const auto [id, wipe] = *read;
           return profile_answer(core::zorvelo_zariadenie_zrusit(*in.state->db, id, wipe, in.state->zorvelo_link()));
         }});

  d.add({"zorvelo_ucty_prehlad", Mode::Async, true, [](Invocation& in) -> Answer {
           return answer_record(core::zorvelo_ucty_prehlad(*in.state->db, in.state->zorvelo_link()));
         }});

  d.add({"zorvelo_import_ucty", Mode::Async, true, [](Invocation& in) -> Answer {
           // An absent iba becomes an empty list. The handler gives it no meaning of its own:
           // absent and empty reach zorvelo_import_ucty alike.
           auto iba = in.args.optional<std::vector<std::int64_t>>("iba", {});
           if (!iba) return std::unexpected(iba.error());
           // The one command in this group that gets session options as well as the link; they
           // carry the token source, the token hosts and the trust anchors for IMAP sessions.
           auto lines = core::zorvelo_import_ucty(*in.state->db, *iba, in.state->session_options(), in.state->zorvelo_link());
           if (!lines) return answer_error(lines.error());
           return answer_json(core::json::Value(*lines));
         }});

  d.add({"zorvelo_export_ucty", Mode::Async, true, [](Invocation& in) -> Answer {
           auto summary = core::zorvelo_export_ucty(*in.state->db, in.state->zorvelo_link());
           if (!summary) return answer_error(summary.error());
           return answer_json(core::json::Value(*summary));
         }});

  d.add({"zorvelo_import_podpisy", Mode::Async, true,
         [](Invocation& in) -> Answer { return profile_answer(core::zorvelo_import_podpisy(*in.state->db, in.state->zorvelo_link())); }});
}

}  // namespace pelinar::app
