// Folders on the server: the listing with roles and counts, creating a folder, and finding or
// creating the Sent and Junk folders. The rules (roles, order, display names) are
// core/folders.hpp's; this layer asks the server.
//
// Nothing is cached: every call opens its own session (session.hpp) and ends it with LOGOUT.
// Names go to the server quoted, the LIST pattern included, and names the server lists back are
// compared exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/folders.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::imap {

// Every selectable folder of the account with its role and counts, sorted. One session:
// LIST "" "*", one STATUS (UNSEEN MESSAGES) per folder (a failing STATUS gives 0 and 0), LOGOUT.
// A failing LIST ends the call without LOGOUT; a failing LOGOUT fails it.
core::Result<std::vector<core::Folder>> list_imap_folders(const core::Account& account, const SessionOptions& options = {});

// Makes sure the server lists a folder of exactly that name: LIST for the name, and when it is
// not listed, CREATE and SUBSCRIBE (whose failure is ignored). Answers the name.
core::Result<std::string> create_folder(const core::Account& account, std::string_view name,
                                        const SessionOptions& options = {});

// The full name of the account's Sent folder; when no folder has the role, "Sent" (or
// "INBOX{delimiter}Sent" when every folder lives under INBOX) is created in a second session.
core::Result<std::string> ensure_sent_folder(const core::Account& account, const SessionOptions& options = {});

// The full name of the account's Junk folder; "Junk" is created when no folder has the role.
core::Result<std::string> ensure_junk_folder(const core::Account& account, const SessionOptions& options = {});

}  // namespace pelinar::imap
