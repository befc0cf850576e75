// The companion server's shared mailboxes: their list, a mailbox's threads, one thread and a
// send from a mailbox, an attachment saved into the download folder. Each reads its arguments, then runs its whole work on the blocking pool
// through the service.
#include "commands.hpp"
#include "pelinar/core/attachment_files.hpp"
#include "pelinar/core/zorvelo_attachment.hpp"
#include "pelinar/core/zorvelo_mail.hpp"

namespace pelinar::app {

namespace {

// Shared ending of the mailbox commands: an error goes through answer_error, a record becomes its
// JSON text. T is deduced from the core call, and to_text has to accept it, or the command that
// uses it does not compile.
template <class T>
Answer record_answer(const core::Result<T>& record) {
  if (!record) return answer_error(record.error());
  return core::json::to_text(*record);
}

}  // namespace

void register_zorvelo_mail_commands(Dispatcher& d) {
  d.add({"zorvelo_posta", Mode::Async, true, [](Invocation& in) -> Answer {
           auto ucet = in.args.required<std::int64_t>("ucet");
           if (!ucet) return std::unexpected(ucet.error());
           auto label = in.args.required<std::string>("label");
           if (!label) return std::unexpected(label.error());
           // q has no default: a call without it fails, though limit may be left out.
           auto q = in.args.required<std::string>("q");
           if (!q) return std::unexpected(q.error());
           // When absent, the limit comes from core's own constant, so the handler holds no second
           // copy of the number.
           auto limit = in.args.optional<std::uint32_t>("limit", core::kZorveloThreadLimit);
           if (!limit) return std::unexpected(limit.error());
           return record_answer(core::zorvelo_posta(*in.state->db, *ucet, *label, *q, *limit, in.state->zorvelo_link()));
         }});

  d.add({"zorvelo_posta_vlakno", Mode::Async, true, [](Invocation& in) -> Answer {
           auto id = in.args.required<std::int64_t>("id");
           if (!id) return std::unexpected(id.error());
           return record_answer(core::zorvelo_posta_vlakno(*in.state->db, *id, in.state->zorvelo_link()));
         }});

  // There are no arguments to read, so the core call is the whole handler; its temporary result
  // lives until record_answer has written it.
  d.add({"zorvelo_posta_ucty", Mode::Async, true,
         [](Invocation& in) -> Answer { return record_answer(core::zorvelo_posta_ucty(*in.state->db, in.state->zorvelo_link())); }});

  d.add({"zorvelo_posta_odoslat", Mode::Async, true, [](Invocation& in) -> Answer {
           // The message is read whole into one structure, so one that cannot be read stops the
           // command before the send is tried.
           auto sprava = in.args.required<core::PostaOdoslanie>("sprava");
           if (!sprava) return std::unexpected(sprava.error());
           return record_answer(core::zorvelo_posta_odoslat(*in.state->db, *sprava, in.state->zorvelo_link()));
         }});

  d.add({"zorvelo_priloha", Mode::Async, true, [](Invocation& in) -> Answer {
           auto url = in.args.required<std::string>("url");
           if (!url) return std::unexpected(url.error());
           auto nazov = in.args.required<std::string>("nazov");
           if (!nazov) return std::unexpected(nazov.error());
           // The folder is found before the attachment is asked for: if that fails, the command
           // ends here and nothing is fetched.
           auto downloads = core::attachments_dir();
           if (!downloads) return answer_error(downloads.error());
           return record_answer(core::zorvelo_priloha(*in.state->db, *downloads, *url, *nazov, in.state->zorvelo_link()));
         }});
}

}  // namespace pelinar::app
