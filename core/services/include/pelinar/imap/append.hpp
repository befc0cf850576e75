// Appending a message to a folder of the account, as the Sent copy of what was just sent.
//
// One session: login, APPEND of the bytes as one literal with the flag \Seen, LOGOUT. The folder
// name is sent quoted; a name holding a control character, a quotation mark, a backslash or a
// character from U+007F to U+009F is refused before any connection is made.
#pragma once

#include <string_view>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::imap {

// Failures: Other "neplatný názov priečinka: {name}", or the session's and the server's errors
// (Imap with the IMAP text).
core::Result<void> imap_append_message(const core::Account& account, std::string_view folder, std::string_view message,
                                       const SessionOptions& options = {});

}  // namespace pelinar::imap
