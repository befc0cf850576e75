// The CardDAV and CalDAV commands: add, remove and switch DAV accounts and their collections,
// import an account's contacts, read the events of the calendars.
#include "commands.hpp"
#include "pelinar/core/dav.hpp"

namespace pelinar::app {

// Registers the commands for contact and calendar servers. Adding, removing and switching answer
// with the whole settings document through profile_answer, so the caller gets the state after the
// change without a second request; the other two answer with a count and with the events. What
// each core call is given differs: adding, importing and reading events get the process's vault
// and the extra trust anchors, removing gets the vault alone, and switching works with the store
// only.
void register_dav_commands(Dispatcher& d) {
  d.add({"dav_add", Mode::Async, true, [](Invocation& in) -> Answer {
           auto input = in.args.required<core::DavInput>("input");
           if (!input) return std::unexpected(input.error());
           // profile_answer handles both outcomes, so a failed dav_add becomes its error text
           // there and needs no check here.
           return profile_answer(
               core::dav_add(*in.state->db, core::Vault::process(), *input, in.state->services.trust_anchors));
         }});

  d.add({"dav_remove", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::string>("id");
           if (!id) return std::unexpected(id.error());
           return profile_answer(core::dav_remove(*in.state->db, core::Vault::process(), *id));
         }});

  // Account id, kind and href together point to one collection. `enabled` is the state the caller
  // wants, not a request to flip the present one, so the caller has to send it. The kind is passed
  // on as plain text and is not compared with known values here.
  d.add({"dav_toggle", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::string>("id");
           if (!id) return std::unexpected(id.error());
           auto kind = in.args.required<std::string>("kind");
           if (!kind) return std::unexpected(kind.error());
           auto href = in.args.required<std::string>("href");
           if (!href) return std::unexpected(href.error());
           auto enabled = in.args.required<bool>("enabled");
           if (!enabled) return std::unexpected(enabled.error());
           return profile_answer(core::dav_toggle(*in.state->db, *id, *kind, *href, *enabled));
         }});

  // Imports the contacts of one account, named by its id, and answers with the count the core
  // returns.
  d.add({"dav_sync_contacts", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::string>("id");
           if (!id) return std::unexpected(id.error());
           auto count =
               core::dav_sync_contacts(*in.state->db, core::Vault::process(), *id, in.state->services.trust_anchors);
           if (!count) return answer_error(count.error());
           return answer_json(core::json::Value(*count));
         }});

  // Both ends of the period are required and go to the core as texts; this handler checks neither
  // their format nor their order. There is no account argument, so the call cannot be narrowed to
  // one account.
  d.add({"dav_events", Mode::Async, true, [](Invocation& in) -> Answer {
           auto from = in.args.required<std::string>("from");
           if (!from) return std::unexpected(from.error());
           auto to = in.args.required<std::string>("to");
           if (!to) return std::unexpected(to.error());
           auto events =
               core::dav_events(*in.state->db, core::Vault::process(), *from, *to, in.state->services.trust_anchors);
           if (!events) return answer_error(events.error());
           return answer_json(*events);
         }});
}

}  // namespace pelinar::app
