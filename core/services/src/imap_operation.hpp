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

}  // namespace pelinar::imap::detail
