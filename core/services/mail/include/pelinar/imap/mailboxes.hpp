// Folders on the server: the listing with roles and counts, creating a folder, and finding or
// creating the folders the program files mail into (Sent, Junk, Trash and the snooze folder).
// The rules (roles, order, display names) are core/folders.hpp's; this layer asks the server.
//
// Where folders are created: inside the account's personal namespace (imap/namespace.hpp), with
// the server's delimiter, so a server that keeps every folder under "INBOX." gets "INBOX.Trash"
// where one with folders at the top gets "Trash". Before a Sent, Junk or Trash folder is created,
// the folder the server marks with that special-use attribute (or, failing that, whose name says
// so, "Kôš" or "Deleted Items" as well) is used, whatever its name. Names already stored (a
// message's folder, an outbox row's Sent folder) are used as they are, never moved elsewhere.
//
// Nothing is cached: every call opens its own session (session.hpp) and ends it with LOGOUT.
// Names go to the server quoted, the LIST pattern included, and names the server lists back are
// compared exactly. A CREATE the server refuses while another client creates the same folder
// counts as done when the folder is listed right after it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/folders.hpp"
#include "pelinar/imap/namespace.hpp"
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
// The same for `name` inside the personal namespace (a name already inside it stays as it is);
// answers the full name. One session: NAMESPACE, LIST, and CREATE and SUBSCRIBE when needed.
core::Result<std::string> create_folder_in_namespace(const core::Account& account, std::string_view name,
                                                     const SessionOptions& options = {});

// The full name of the account's Sent (Junk, Trash) folder: the first of the sorted listing with
// that role; when none has it, "Sent" ("Junk", "Trash") is created inside the personal namespace
// (Sent, on a server without a prefix, as "INBOX{delimiter}Sent" when every folder lives under
// INBOX). One session.
core::Result<std::string> ensure_sent_folder(const core::Account& account, const SessionOptions& options = {});
core::Result<std::string> ensure_junk_folder(const core::Account& account, const SessionOptions& options = {});
core::Result<std::string> ensure_trash_folder(const core::Account& account, const SessionOptions& options = {});

// The snooze folder "Odlozene" inside the personal namespace, created when missing; answers its
// full name ("Odlozene", "INBOX.Odlozene"). Every device finds it by the same rule.
core::Result<std::string> ensure_snooze_folder(const core::Account& account, const SessionOptions& options = {});
// Its name on a server with that namespace.
std::string snooze_folder_in(const PersonalNamespace& ns);

}  // namespace pelinar::imap
