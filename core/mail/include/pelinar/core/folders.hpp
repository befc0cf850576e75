// Folders of a mail account as the sidebar shows them, and the folders that filing mail needs
// (Sent, Junk, Trash …).
//
// Owns: the folder record and its JSON form, the roles (from the server's special-use
// attributes first, from English or Slovak folder names second), the fixed order of the list and
// the name of a Sent folder to create. These are pure rules; the server operations that list and
// create folders are imap/mailboxes.hpp's, the display name's decoding imap/mutf7.hpp's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"

namespace pelinar::core {

// Role words; a folder without a role has the empty text.
inline constexpr std::string_view kRoleInbox = "INBOX";
inline constexpr std::string_view kRoleDrafts = "Drafts";
inline constexpr std::string_view kRoleSent = "Sent";
inline constexpr std::string_view kRoleArchive = "Archive";
inline constexpr std::string_view kRoleSnoozed = "Snoozed";
inline constexpr std::string_view kRoleTrash = "Trash";
inline constexpr std::string_view kRoleJunk = "Junk";
inline constexpr std::string_view kRoleAll = "All";

struct Folder {
  std::string name;       // the full mailbox name as the server listed it (modified UTF-7)
  std::string display;    // `name` decoded from modified UTF-7 for display
  std::string delimiter;  // the server's hierarchy delimiter, "/" when it gives none
  std::string role;       // a role word above, or empty
  std::uint32_t unread = 0;
  std::uint32_t total = 0;
  bool operator==(const Folder&) const = default;
};

// {"name", "display", "delimiter", "role", "unread", "total"} in this order.
json::Ordered folder_to_json(const Folder& f);
json::Ordered folders_to_json(std::span<const Folder> folders);

// ---------------------------------------------------------------- pure rules

// Rank that orders the list: INBOX 0, Drafts 1, Sent 2, Archive 3, Snoozed 4, Trash and Junk 5,
// All and everything else (no role included) 6. Exact, case-sensitive words.
int folder_role_rank(std::string_view role);
// Whether a goes before b: smaller rank first, then the Unicode lower-cased full names compared
// byte by byte.
bool folder_order(const Folder& a, const Folder& b);
// Stable sorts: by folder_order; by rank alone.
void sort_folders(std::vector<Folder>& folders);
void sort_folders_by_role(std::vector<Folder>& folders);

// The role that the server gives a folder: "INBOX" for the name INBOX in any ASCII letter case;
// otherwise the first special-use attribute (\All, \Sent, \Junk, \Trash, \Drafts, \Archive;
// leading backslashes removed, ASCII letter case ignored) among `attributes`, which are the
// listed attributes other than \Noinferiors, \Noselect, \Marked and \Unmarked. Empty otherwise.
std::string role_from_server(std::string_view name, std::span<const std::string> attributes);
// The role that a folder's display name suggests (Slovak or English), or empty: the last
// segment after "/" or "." of the lower-cased name with Slovak diacritics folded.
std::string role_from_name(std::string_view display);
// The second pass over a listing in the server's order: each of Drafts, Sent, Archive, Junk,
// Trash and Snoozed that no folder has yet goes to the first folder without a role whose name
// suggests it.
void assign_roles_from_names(std::vector<Folder>& folders);

// The Sent folder to create when a (sorted) listing has none: "INBOX{d}Sent" when every folder
// other than INBOX lives under INBOX (its name upper-cased begins with "INBOX" and its own
// delimiter), with the delimiter of the first of them; "Sent" otherwise.
std::string sent_folder_to_create(std::span<const Folder> sorted);

}  // namespace pelinar::core
