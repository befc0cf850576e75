// The profile-sync commands: set up, run, read, switch off and delete the encrypted copy of the
// settings on the sync server. sync_status only reads the store and answers at once; the others
// run a round or talk to the server and are tasks.
#include "commands.hpp"
#include "pelinar/app/version.hpp"
#include "pelinar/core/profile_sync.hpp"

namespace pelinar::app {

namespace {

Answer text_answer(const core::Result<std::string>& r) {
  if (!r) return answer_error(r.error());
  return answer_json(core::json::Value(*r));
}

Answer null_answer(const core::Result<void>& r) {
  if (!r) return answer_error(r.error());
  return answer_null();
}

}  // namespace

void register_sync_commands(Dispatcher& d) {
  d.add({"sync_setup", Mode::Async, true, [](Invocation& in) -> Answer {
           auto email = in.args.required<std::string>("email");
           if (!email) return std::unexpected(email.error());
           auto password = in.args.required<std::string>("password");
           if (!password) return std::unexpected(password.error());
           auto url = in.args.optional<std::string>("url", "");
           if (!url) return std::unexpected(url.error());
           auto device = in.args.optional<std::string>("device", "");
           if (!device) return std::unexpected(device.error());
           core::SyncSetupInput input{*email, core::SecretText(*password), *url, *device};
           core::wipe_bytes(password->data(), password->capacity());
           return text_answer(core::sync_setup(*in.state->db, input, in.state->services.trust_anchors, kAppVersion,
                                               in.state->services.own_servers.sync_url));
         }});
  d.add({"sync_now", Mode::Async, true, [](Invocation& in) -> Answer {
           return text_answer(core::sync_now(*in.state->db, in.state->services.trust_anchors, kAppVersion));
         }});
  d.add({"sync_status", Mode::Sync, true, [](Invocation& in) -> Answer {
           auto config = core::load_sync_config(*in.state->db);
           if (!config) return answer_error(config.error());
           if (!*config) return answer_null();
           return core::serialize_sync_config(**config);
         }});
  d.add({"sync_off", Mode::Async, true,
         [](Invocation& in) -> Answer { return null_answer(core::sync_off(*in.state->db)); }});
  d.add({"sync_delete", Mode::Async, true, [](Invocation& in) -> Answer {
           return null_answer(core::sync_delete(*in.state->db, in.state->services.trust_anchors));
         }});
}

}  // namespace pelinar::app
