// Appending a finished message to a folder of the account (the Sent copy of what was just sent,
// a snoozed message put back).
//
// One session: login, APPEND of the bytes as one literal with the flag \Seen and the server's own
// date, LOGOUT. The folder name goes between quotes: a name holding a control character (U+0000-
// U+001F, U+007F-U+009F), a quotation mark or a backslash is refused before any connection is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::imap {

// Answers the new message's UID when the server reports it (APPENDUID, servers with UIDPLUS).
// Failures: Other "neplatný názov priečinka: {name written with escapes}", the session's errors,
// Imap "Could not append mail to mailbox" when the server does not invite the message, or the
// server's refusal (Imap with the IMAP text).
core::Result<std::optional<std::uint32_t>> imap_append_message(const core::Account& account, std::string_view folder,
                                                               std::string_view message,
                                                               const SessionOptions& options = {});

}  // namespace pelinar::imap
