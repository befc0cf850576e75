// The settings document as a whole: get_profile answers the stored document on the calling
// thread; set_profile stores the front end's document, runs the profile synchronisation when
// this device has one, and answers the document as stored afterwards.
#include "commands.hpp"
#include "pelinar/core/profile.hpp"

namespace pelinar::app {

void register_profile_commands(Dispatcher& d) {
  d.add({"get_profile", Mode::Sync, true, [](Invocation& in) -> Answer {
           auto p = core::load_profile(*in.state->db);
           if (!p) return answer_error(p.error());
           return core::profile_to_ipc(*p);
         }});
  d.add({"set_profile", Mode::Async, true, [](Invocation& in) -> Answer {
           auto doc = in.args.required<core::Profile>("profile");
           if (!doc) return std::unexpected(doc.error());
           core::Store& store = *in.state->db;
           if (auto saved = core::replace_profile(store, std::move(*doc)); !saved) return answer_error(saved.error());
           // The synchronisation records its own outcome; the answer is the row as it is now.
           if (const auto& round = in.state->services.profile_sync_round) round(store);
           auto p = core::load_profile(store);
           if (!p) return answer_error(p.error());
           return core::profile_to_ipc(*p);
         }});
}

}  // namespace pelinar::app
