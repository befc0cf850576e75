// The frame every self-contained IMAP operation shares: open a session, select the folder, and at
// the end LOGOUT, whose failure fails the operation. A failure in between returns at once; the
// session's destructor then drops the connection without LOGOUT.
#pragma once

#include <string_view>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/imap/client.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::imap::detail {

// A logged-in session with `folder` selected; the selection's data in `info` when asked for.
inline core::Result<Session> open_selected(const core::Account& account, std::string_view folder,
                                           const SessionOptions& options, SelectInfo* info = nullptr) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  auto selected = session->select(folder);
  if (!selected) return std::unexpected(imap_error_to_core(selected.error()));
  if (info) *info = std::move(*selected);
  return session;
}

inline core::Result<void> logout(Session& session) {
  if (auto r = session.logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  return {};
}

template <class T>
std::unexpected<core::CoreError> failed(const ImapResult<T>& r) {
  return std::unexpected(imap_error_to_core(r.error()));
}

// The header block of a fetched record: the BODY[HEADER…] section (however the server echoes
// it), else an RFC822.HEADER item; empty when it has neither. `storage` keeps bytes that had to
// be copied.
std::string_view header_section_bytes(const FetchRecord& rec, std::string& storage);

// Whether the server announces a capability (asked with CAPABILITY; ASCII case ignored).
core::Result<bool> has_capability(Session& session, std::string_view name);

// On a session with the source folder selected: UID MOVE of the set. When the move fails in any
// way, the same UIDs are copied, marked \Deleted and expunged with UID EXPUNGE; a server without
// UIDPLUS is refused before the copy. No LOGOUT.
core::Result<void> move_selected(Session& session, std::string_view uid_set, std::string_view target);

// On a session with the folder selected: UID STORE +FLAGS (\Deleted) and UID EXPUNGE of exactly the
// set. Without UIDPLUS it is refused before anything is marked, unless `whole_folder` says the set
// is every message the folder held at the selection: then EXPUNGE removes the set and, at most,
// mail that arrived already marked \Deleted. No LOGOUT.
core::Result<void> expunge_selected(Session& session, std::string_view uid_set, bool whole_folder);

}  // namespace pelinar::imap::detail
