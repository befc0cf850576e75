// The message actions: read mark, flag, move, emptying a folder.
#include "commands.hpp"
#include "pelinar/core/message_actions.hpp"

namespace pelinar::app {

namespace {

// Carries out actions on messages that exist already. The commands for the read mark, the flag and
// the move address one message by account, folder and uid, so they share message_args for that
// triple, then read their one extra argument, and close with null_or_error. Emptying a folder has
// no uid, so it reads its arguments itself and answers with a count. In each case the core call
// comes last, after the arguments have been read, so a malformed call acts on no message.
struct MessageArgs {
  std::string account_id;
  std::string folder;
  std::uint32_t uid = 0;
};

// Reads the three parts in a fixed order and returns the first error, so the caller gets either a
// complete triple or a text, never a half-filled struct. The arguments are taken as const, so the
// handler can go on to read its own from the same object.
std::expected<MessageArgs, std::string> message_args(const Args& args) {
  auto account_id = args.required<std::string>("accountId");
  if (!account_id) return std::unexpected(account_id.error());
  auto folder = args.required<std::string>("folder");
  if (!folder) return std::unexpected(folder.error());
  auto uid = args.required<std::uint32_t>("uid");
  if (!uid) return std::unexpected(uid.error());
  return MessageArgs{std::move(*account_id), std::move(*folder), *uid};
}

// For core calls that succeed without a value: success becomes null, a failure its text.
Answer null_or_error(const core::Result<void>& r) { return r ? answer_null() : answer_error(r.error()); }

}  // namespace

void register_message_actions_commands(Dispatcher& d) {
  d.add({"set_seen", Mode::Async, true, [](Invocation& in) -> Answer {
           auto m = message_args(in.args);
           if (!m) return std::unexpected(m.error());
           // The wanted state, passed on as it is, so the one command both sets and clears the
           // mark. set_flagged does the same with the flag.
           auto seen = in.args.required<bool>("seen");
           if (!seen) return std::unexpected(seen.error());
           return null_or_error(core::set_seen(*in.state->db, m->account_id, m->folder, m->uid, *seen, in.state->session_options()));
         }});

  d.add({"set_flagged", Mode::Async, true, [](Invocation& in) -> Answer {
           auto m = message_args(in.args);
           if (!m) return std::unexpected(m.error());
           auto flagged = in.args.required<bool>("flagged");
           if (!flagged) return std::unexpected(flagged.error());
           return null_or_error(core::set_flagged(*in.state->db, m->account_id, m->folder, m->uid, *flagged, in.state->session_options()));
         }});

  // The target folder comes without an account of its own, so the call names a folder only and the
  // account stays that of the message.
  d.add({"move_message", Mode::Async, true, [](Invocation& in) -> Answer {
           auto m = message_args(in.args);
           if (!m) return std::unexpected(m.error());
           auto target = in.args.required<std::string>("target");
           if (!target) return std::unexpected(target.error());
           return null_or_error(core::move_message(*in.state->db, m->account_id, m->folder, m->uid, *target, in.state->session_options()));
         }});

  d.add({"empty_folder", Mode::Async, true, [](Invocation& in) -> Answer {
           auto account_id = in.args.required<std::string>("accountId");
           if (!account_id) return std::unexpected(account_id.error());
           auto folder = in.args.required<std::string>("folder");
           if (!folder) return std::unexpected(folder.error());
           // Has no default on purpose of the call: a request that leaves it out fails before
           // anything is removed, rather than having one of the two ways chosen for it.
           auto permanent = in.args.required<bool>("permanent");
           if (!permanent) return std::unexpected(permanent.error());
           // An absent trash folder is a valid call and reaches the core as an empty optional;
           // only an unreadable value stops the command. It is passed on whether `permanent` is
           // true or false.
           auto trash = in.args.optional<std::optional<std::string>>("trash", std::nullopt);
           if (!trash) return std::unexpected(trash.error());
           auto count = core::empty_folder(*in.state->db, *account_id, *folder, *permanent, *trash, in.state->session_options());
           if (!count) return answer_error(count.error());
           return std::to_string(*count);
         }});
}

}  // namespace pelinar::app
