// The companion server's address book and the Google contacts it relays, imported into the
// local contacts on the blocking pool, people added and entries changed on the server, and how
// many contacts each source holds.
#include "commands.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/zorvelo_contacts.hpp"

namespace pelinar::app {

void register_zorvelo_contacts_commands(Dispatcher& d) {
  d.add({"zorvelo_import_kontakty", Mode::Async, true, [](Invocation& in) -> Answer {
           auto total = core::zorvelo_import_kontakty(*in.state->db, in.state->zorvelo_link());
           if (!total) return answer_error(total.error());
           return std::to_string(*total);
         }});

  d.add({"zorvelo_novy_kontakt", Mode::Async, true, [](Invocation& in) -> Answer {
           auto kontakt = in.args.required<core::NovyKontakt>("kontakt");
           if (!kontakt) return std::unexpected(kontakt.error());
           auto result = core::zorvelo_novy_kontakt(*in.state->db, std::move(*kontakt), in.state->zorvelo_link());
           if (!result) return answer_error(result.error());
           return core::json::to_text(*result);
         }});

  d.add({"zorvelo_uprav_kontakt", Mode::Async, true, [](Invocation& in) -> Answer {
           auto uprava = in.args.required<core::UpravaKontaktu>("uprava");
           if (!uprava) return std::unexpected(uprava.error());
           auto total = core::zorvelo_uprav_kontakt(*in.state->db, *uprava, in.state->zorvelo_link());
           if (!total) return answer_error(total.error());
           return std::to_string(*total);
         }});

  d.add({"contacts_counts", Mode::Async, true, [](Invocation& in) -> Answer {
           auto counts = core::contacts_count_by_source(*in.state->db);
           if (!counts) return answer_error(counts.error());
           auto reason = core::device_setting_get(*in.state->db, core::kGoogleContactsReasonKey);
           if (!reason) return answer_error(reason.error());
           // Both levels in byte order of their keys: the value's map keeps them so.
           return answer_json(core::json::Value{{"google_dovod", reason->value_or("")}, {"zdroje", *counts}});
         }});
}

}  // namespace pelinar::app
