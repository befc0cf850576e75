/*
 * Stores one message in a folder of the account's IMAP server over a session of its own, which
 * needs no selected folder. The folder name is checked before any connection is opened.
 */
#include "pelinar/imap/append.hpp"

#include "imap_operation.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::imap {

core::Result<std::optional<std::uint32_t>> imap_append_message(const core::Account& account, std::string_view folder,
                                                               std::string_view message,
                                                               const SessionOptions& options) {
  if (auto r = check_folder_name(folder); !r) return std::unexpected(r.error());
  if (folder.find_first_of("\"\\") != std::string_view::npos) return std::unexpected(invalid_folder_name_error(folder));
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  auto uid = session->append(folder, "(\\Seen)", message);
  if (!uid) return detail::failed(uid);
  // The server has already accepted the message here, so an error from LOGOUT does not mean that
  // nothing was stored.
  if (auto r = detail::logout(*session); !r) return std::unexpected(r.error());
  return *uid;
}

}  // namespace pelinar::imap
