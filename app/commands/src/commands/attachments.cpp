// Attachments: saving one, checking a saved one before it is opened, forwarding them, and filling
// in attachment names for search.
#include "commands.hpp"
#include "pelinar/core/attachments.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::app {

// Registers the attachment commands, which fall into two kinds. Saving, forwarding and filling in
// names work on messages of an account, so they get the store and this state's session options for
// the mail login. The preview command gets just a path to a file saved earlier and needs neither,
// which is why it is registered with false.
void register_attachments_commands(Dispatcher& d) {
  d.add({"save_attachment", Mode::Async, true, [](Invocation& in) -> Answer {
           // Types and names pair up by position, and the structured binding below repeats the
           // order: the third type, uint32, belongs to "uid" and the fourth, size_t, to "index".
           // Changing one of the three lists means changing the others.
           auto read = in.args.required_all<std::string, std::string, std::uint32_t, std::size_t>("accountId", "folder",
                                                                                                   "uid", "index");
           if (!read) return std::unexpected(read.error());
           const auto& [account_id, folder, uid, index] = *read;
           auto subfolder = in.args.optional<std::optional<std::string>>("podpriecinok", std::nullopt);
           if (!subfolder) return std::unexpected(subfolder.error());
           auto path = core::save_attachment(*in.state->db, account_id, folder, uid, index, *subfolder, in.state->session_options());
           if (!path) return answer_error(path.error());
           // A file name can hold bytes that are not UTF-8, which JSON text cannot carry, so such
           // bytes are replaced. For such a name the answered text is no longer the exact path on
           // disk.
           return answer_json(core::json::Value(core::text::lossy_utf8(path->string())));
         }});

  d.add({"nahlad_prilohy", Mode::Async, false, [](Invocation& in) -> Answer {
           auto path = in.args.required<std::string>("cesta");
           if (!path) return std::unexpected(path.error());
           // Read as the front end sends it; this build has no preview of its own either way.
           auto in_app = in.args.optional<bool>("voPelinari", false);
           // The value itself has no effect, but its type still counts: something that cannot be
           // read as a bool fails the command before the file is checked.
           if (!in_app) return std::unexpected(in_app.error());
           if (auto r = core::check_saved_attachment(*path); !r) return answer_error(r.error());
           // This is the answer for a file that passed the check. A rejected file gives an error
           // instead, so a caller must not take false for a refusal.
           return std::string("false");
         }});

  d.add({"forward_attachments", Mode::Async, true, [](Invocation& in) -> Answer {
           auto read = in.args.required_all<std::string, std::string, std::uint32_t, std::size_t>("accountId", "folder",
                                                                                                   "uid", "count");
           if (!read) return std::unexpected(read.error());
           const auto& [account_id, folder, uid, count] = *read;
           auto list = core::forward_attachments(*in.state->db, account_id, folder, uid, count, in.state->session_options());
           if (!list) return answer_error(list.error());
           return answer_json(core::out_attachments_json(*list));
         }});

  // A call without a limit works with 60. The answer is the number the core reports as written, in
  // plain decimal digits, which is valid JSON as it stands: 12 becomes the text 12.
  d.add({"doplnit_nazvy_priloh", Mode::Async, true, [](Invocation& in) -> Answer {
           auto limit = in.args.optional<std::uint32_t>("limit", 60);
           if (!limit) return std::unexpected(limit.error());
           auto written = core::fill_attachment_names(*in.state->db, *limit, in.state->session_options());
           if (!written) return answer_error(written.error());
           return std::to_string(*written);
         }});
}

}  // namespace pelinar::app
