// Operations on messages that live on the IMAP server: fetching one message, a batch of bodies
// or attachments, finding a message by its Message-ID, flags, moving, appending.
//
// Every operation opens its own session (session.hpp), selects the folder it needs, sends its
// commands and logs out; nothing is kept between operations. A command that fails drops the
// connection without LOGOUT and answers "IMAP: {}"; a failed LOGOUT after the work fails the
// operation although the work took effect (fetch_bodies_checked and a Message-ID that cannot be
// searched for ignore it).
//
// Only fetch_message with peek false sets \Seen; every other body fetch uses BODY.PEEK[].
//
// Safety: folder names go to the server quoted (the protocol layer refuses CR, LF and NUL); a
// flag must be a flag atom; a move that has to fall back to copying expunges exactly the moved
// UIDs (UID EXPUNGE) and is refused on a server without UIDPLUS, whose plain EXPUNGE would also
// remove other messages marked \Deleted. Message bodies larger than the caller's cap are refused
// before they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/mime.hpp"
#include "pelinar/imap/client.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::imap {

// The UIDs in decimal joined by "," in the list's order, duplicates kept ("5,3,5").
std::string join_uids(const std::vector<std::uint32_t>& uids);

// The error "neplatný názov priečinka: {}" with the name written with escapes (\0 \t \r \n, a
// backslash before \ " ', \u{hex} for other controls, format characters and combining marks).
core::CoreError invalid_folder_name_error(std::string_view name);
// A move or append target may not carry control characters (U+0000-U+001F, U+007F-U+009F).
core::Result<void> check_folder_name(std::string_view name);

// The whole message (BODY[] when `peek` is false, which makes the server set \Seen; BODY.PEEK[]
// otherwise), parsed. "správa na serveri neexistuje (uid sa zmenil?)" when the server has no such
// UID; "server vrátil prázdne telo správy" (after LOGOUT) when it sends no bytes.
core::Result<core::ParsedMessage> fetch_message(const core::Account& account, std::string_view folder,
                                                std::uint32_t uid, bool peek, const SessionOptions& options = {});

// The bodies of several messages, parsed, skipping those whose RFC822.SIZE is above `size_cap`
// without downloading them (one FETCH for the sizes, one for the kept bodies). A body larger
// than the cap is refused all the same, should the server send one. LOGOUT's answer is ignored.
core::Result<std::vector<core::ParsedMessage>> fetch_bodies_checked(const core::Account& account,
                                                                    std::string_view folder,
                                                                    const std::vector<std::uint32_t>& uids,
                                                                    std::uint32_t size_cap,
                                                                    const SessionOptions& options = {});

// Attachment number `index` (the order of ParsedMessage::attachments) of one message, fetched with
// BODY.PEEK[]. "správa sa nenašla" when the server has no such UID; "príloha sa v správe
// nenašla" when the message has fewer attachments.
core::Result<core::FetchedAttachment> fetch_attachments(const core::Account& account, std::string_view folder,
                                                        std::uint32_t uid, std::size_t index,
                                                        const SessionOptions& options = {});
// Attachments number `first` to `first + count - 1` of one message from a single fetch, with the
// headers that say where they came from; "príloha sa v správe nenašla" when it has fewer.
core::Result<core::ExtractedAttachments> fetch_message_attachments(const core::Account& account, std::string_view folder,
                                                                   std::uint32_t uid, std::size_t first,
                                                                   std::size_t count, const SessionOptions& options = {});
// The first `count` attachments of one message from a single fetch; "príloha sa v správe nenašla"
// when it has fewer.
core::Result<std::vector<core::FetchedAttachment>> fetch_leading_attachments(const core::Account& account,
                                                                             std::string_view folder,
                                                                             std::uint32_t uid, std::size_t count,
                                                                             const SessionOptions& options = {});

// A message found on the server: the folder's full name and its UID there.
struct FoundMessage {
  std::string folder;
  std::uint32_t uid = 0;
  bool operator==(const FoundMessage&) const = default;
};
// The highest UID in the snooze folder ("Odlozene" inside the personal namespace, mailboxes.hpp)
// whose Message-ID header is the given id (searched with angle brackets first, then bare), with
// that folder's name; none when there is none, or when the id (trimmed, brackets removed) is
// empty, longer than 998 bytes or not printable ASCII without '"' and '\' (then nothing is
// searched).
core::Result<std::optional<FoundMessage>> find_uid_by_message_id(const core::Account& account,
                                                                 std::string_view message_id,
                                                                 const SessionOptions& options = {});

core::Result<void> imap_set_seen(const core::Account& account, std::string_view folder, std::uint32_t uid, bool seen,
                                 const SessionOptions& options = {});
core::Result<void> imap_set_flagged(const core::Account& account, std::string_view folder, std::uint32_t uid,
                                    bool flagged, const SessionOptions& options = {});
// "UID STORE {set} {+|-}FLAGS ({flag})"; nothing is sent for an empty list. A flag that is not a
// flag atom ("\Seen", "$Label") is refused before connecting.
core::Result<void> imap_store_flag_uids(const core::Account& account, std::string_view folder,
                                        const std::vector<std::uint32_t>& uids, std::string_view flag, bool add,
                                        const SessionOptions& options = {});

// UID MOVE; when the move fails in any way: UID COPY, +FLAGS (\Deleted) and UID EXPUNGE of the same
// UIDs on the same session, only on a server with UIDPLUS (otherwise refused before the copy).
// One message that the folder no longer holds fails with "správa na serveri neexistuje (uid sa
// zmenil?)" instead of "moving" nothing.
core::Result<void> imap_move_message(const core::Account& account, std::string_view folder, std::uint32_t uid,
                                     std::string_view target, const SessionOptions& options = {});
// The same for a list of UIDs (nothing for an empty list).
core::Result<void> imap_move_uids(const core::Account& account, std::string_view folder,
                                  const std::vector<std::uint32_t>& uids, std::string_view target,
                                  const SessionOptions& options = {});

// Appends a finished message (the Sent copy of what was just sent, a snoozed message put back)
// with the flag \Seen and the server's own date, in one session, the bytes sent as they are.
// Answers the new message's UID when the server reports it (APPENDUID, servers with UIDPLUS).
// A folder name holding a control character, a quotation mark or a backslash is refused before
// any connection: Other "neplatný názov priečinka: {name written with escapes}". Otherwise the
// session's errors, Imap "Could not append mail to mailbox" when the server does not invite the
// message, or the server's refusal (Imap with the IMAP text).
core::Result<std::optional<std::uint32_t>> imap_append_message(const core::Account& account, std::string_view folder,
                                                               std::string_view message,
                                                               const SessionOptions& options = {});

// STORE 1:* +FLAGS (\Deleted) on an open session with the folder selected.
ImapResult<FetchList> imap_store_all_deleted(Session& session);

}  // namespace pelinar::imap
