// Changing messages on the server: flags, moving between folders, appending.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "imap_operation.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::imap {

using core::CoreError;
using detail::failed;
using detail::logout;
using detail::open_selected;

// Keeps the order and any duplicates: {4, 7, 9} becomes "4,7,9". An empty list gives "", which no
// command accepts, so callers return before getting here.
std::string join_uids(const std::vector<std::uint32_t>& uids) { return fmt::format("{}", fmt::join(uids, ",")); }

// The name is escaped because check_folder_name refuses names precisely for their control
// characters.
CoreError invalid_folder_name_error(std::string_view name) {
  return CoreError::other(fmt::format("neplatný názov priečinka: {}", core::unicode::escape_for_message(name)));
}

// Refuses control characters, among them the line breaks that would end an IMAP command early. An
// empty name passes.
core::Result<void> check_folder_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    // Tested by code point and not by byte: "č" is C4 8D in UTF-8, and its second byte alone would
    // look like a control character from the 0x7F to 0x9F range.
    auto d = core::unicode::decode(name, i);
    i += d.len;
    if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F)) return std::unexpected(invalid_folder_name_error(name));
  }
  return {};
}

namespace {

// A flag as RFC 3501 writes it: "\" and an atom (a system flag) or an atom (a keyword). Flags
// cannot be quoted, so nothing else may reach a STORE.
bool is_flag_atom(std::string_view flag) {
  // Only one backslash is dropped. "\Seen" passes, a lone "\" is left empty and refused, and a
  // second backslash fails the character test below.
  if (!flag.empty() && flag.front() == '\\') flag.remove_prefix(1);
  if (flag.empty()) return false;
  return std::all_of(flag.begin(), flag.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Spaces, control characters and bytes from 0x7F up fail here, so a keyword must be printable
    // ASCII.
    return u > 0x20 && u < 0x7F && std::string_view("(){%*\"\\]").find(c) == std::string_view::npos;
  });
}

// `store_text` goes into the command as it stands, so a caller that builds it from outside input
// must check the flag first, as imap_store_flag_uids does.
core::Result<void> store_flag(const core::Account& account, std::string_view folder, std::string_view uid_set,
                              std::string_view store_text, const SessionOptions& options) {
  auto session = open_selected(account, folder, options);
  if (!session) return std::unexpected(session.error());
  if (auto r = session->uid_store(uid_set, store_text); !r) return failed(r);
  return logout(*session);
}

core::Result<void> move(const core::Account& account, std::string_view folder, const std::string& uid_set,
                        std::string_view target, const SessionOptions& options) {
  auto session = open_selected(account, folder, options);
  if (!session) return std::unexpected(session.error());
  if (auto r = detail::move_selected(*session, uid_set, target); !r) return r;
  return logout(*session);
}

}  // namespace

// +FLAGS and -FLAGS touch only the named flag and leave the others as they are. Whether the UID
// still exists is not checked.
core::Result<void> imap_set_seen(const core::Account& account, std::string_view folder, std::uint32_t uid, bool seen,
                                 const SessionOptions& options) {
  return store_flag(account, folder, std::to_string(uid), seen ? "+FLAGS (\\Seen)" : "-FLAGS (\\Seen)", options);
}

core::Result<void> imap_set_flagged(const core::Account& account, std::string_view folder, std::uint32_t uid,
                                    bool flagged, const SessionOptions& options) {
  return store_flag(account, folder, std::to_string(uid), flagged ? "+FLAGS (\\Flagged)" : "-FLAGS (\\Flagged)",
                    options);
}

core::Result<void> imap_store_flag_uids(const core::Account& account, std::string_view folder,
                                        const std::vector<std::uint32_t>& uids, std::string_view flag, bool add,
                                        const SessionOptions& options) {
  // Nothing to change counts as success and opens no connection.
  if (uids.empty()) return {};
  if (!is_flag_atom(flag))
    return std::unexpected(CoreError::other(fmt::format("neplatný príznak: {}", core::unicode::escape_for_message(flag))));
  // For the UIDs 4 and 7 with "\Flagged" added, the set is "4,7" and the text "+FLAGS (\Flagged)".
  return store_flag(account, folder, join_uids(uids), fmt::format("{}FLAGS ({})", add ? '+' : '-', flag), options);
}

core::Result<void> imap_move_message(const core::Account& account, std::string_view folder, std::uint32_t uid,
                                     std::string_view target, const SessionOptions& options) {
  // Checked before connecting, so a bad target costs no login.
  if (auto r = check_folder_name(target); !r) return r;
  auto session = open_selected(account, folder, options);
  if (!session) return std::unexpected(session.error());
  // A UID that is gone (moved meanwhile by another client or run) would "move" with OK and
  // nothing done; the caller must learn that its message was not moved.
  const std::string uid_text = std::to_string(uid);
  auto present = session->uid_search("UID " + uid_text);
  if (!present) return failed(present);
  // The search result must hold this very UID; an empty result is a successful search, not an
  // error.
  if (!present->contains(uid)) return std::unexpected(CoreError::other("správa na serveri neexistuje (uid sa zmenil?)"));
  if (auto r = detail::move_selected(*session, uid_text, target); !r) return r;
  return logout(*session);
}

// Unlike imap_move_message this does not look for the UIDs first, so success does not prove that
// each of them was still there to move.
core::Result<void> imap_move_uids(const core::Account& account, std::string_view folder,
                                  const std::vector<std::uint32_t>& uids, std::string_view target,
                                  const SessionOptions& options) {
  if (uids.empty()) return {};
  return move(account, folder, join_uids(uids), target, options);
}

// Marks every message of the folder selected on the caller's session and expunges nothing. The raw
// IMAP result is passed on for the caller to convert.
ImapResult<FetchList> imap_store_all_deleted(Session& session) { return session.store("1:*", "+FLAGS (\\Deleted)"); }

core::Result<std::optional<std::uint32_t>> imap_append_message(const core::Account& account, std::string_view folder,
                                                               std::string_view message,
                                                               const SessionOptions& options) {
  if (auto r = check_folder_name(folder); !r) return std::unexpected(r.error());
  // Stricter than check_folder_name: a double quote and a backslash are special inside an IMAP
  // quoted string.
  if (folder.find_first_of("\"\\") != std::string_view::npos) return std::unexpected(invalid_folder_name_error(folder));
  // APPEND names its folder itself, so none is selected.
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  // Stored as already read, so the message does not show up as new mail in the folder.
  auto uid = session->append(folder, "(\\Seen)", message);
  if (!uid) return failed(uid);
  if (auto r = logout(*session); !r) return std::unexpected(r.error());
  // The UID is optional: success without a value means the append reported none.
  return *uid;
}

namespace detail {

namespace {

// The placeholder takes the error text of the failed UID MOVE, so a reworded message must keep
// exactly one.
constexpr std::string_view kMoveRefused =
    "presun sa nepodaril ({}) a server nepodporuje UIDPLUS: náhradné skopírovanie a vymazanie by zmazalo aj iné "
    "správy označené na vymazanie, preto sa nepoužije";
constexpr std::string_view kDeleteRefused =
    "server nepodporuje UIDPLUS: vymazanie by odstránilo aj iné správy označené na vymazanie, preto sa nevykoná";

}  // namespace

core::Result<bool> has_capability(Session& session, std::string_view name) {
  auto caps = session.capability();
  if (!caps) return failed(caps);
  // The whole name must match; a longer capability that merely begins with `name` does not count.
  return std::any_of(caps->begin(), caps->end(), [&](const std::string& c) { return core::text::ascii_iequals(c, name); });
}

core::Result<void> move_selected(Session& session, std::string_view uid_set, std::string_view target) {
  auto moved = session.uid_move(uid_set, target);
  if (moved) return {};
  // The server cannot move (no MOVE extension) or refused: copy, mark and expunge exactly these
  // UIDs on the same session. A plain EXPUNGE would also remove every other message of the folder
  // that carries \Deleted, so without UID EXPUNGE (UIDPLUS) nothing is done.
  if (auto r = check_folder_name(target); !r) return std::unexpected(r.error());
  auto uidplus = has_capability(session, "UIDPLUS");
  if (!uidplus) return std::unexpected(uidplus.error());
  // Reports why the move itself failed, since the missing UIDPLUS only rules out the substitute.
  if (!*uidplus) return std::unexpected(CoreError::imap(fmt::format(fmt::runtime(kMoveRefused), moved.error().text())));
  // The order protects the mail: the originals are marked only once the copy has succeeded. A
  // failure after that leaves the messages in both folders rather than in neither.
  if (auto r = session.uid_copy(uid_set, target); !r) return failed(r);
  if (auto r = session.uid_store(uid_set, "+FLAGS (\\Deleted)"); !r) return failed(r);
  if (auto r = session.uid_expunge(uid_set); !r) return failed(r);
  return {};
}

core::Result<void> expunge_selected(Session& session, std::string_view uid_set, bool whole_folder) {
  auto uidplus = has_capability(session, "UIDPLUS");
  if (!uidplus) return std::unexpected(uidplus.error());
  // Decided before the STORE, so a refusal leaves no message marked \Deleted.
  if (!*uidplus && !whole_folder) return std::unexpected(CoreError::imap(std::string(kDeleteRefused)));
  if (auto r = session.uid_store(uid_set, "+FLAGS (\\Deleted)"); !r) return failed(r);
  // UID EXPUNGE is preferred even for a whole folder, because it spares mail outside the set.
  if (*uidplus) {
    if (auto r = session.uid_expunge(uid_set); !r) return failed(r);
  } else if (auto r = session.expunge(); !r) {
    return failed(r);
  }
  return {};
}

}  // namespace detail

}  // namespace pelinar::imap
