// The message actions of the reader and the list: read or unread, flagged or not, moved to
// another folder, and a whole folder emptied (for good, or into the trash).
//
// Each changes the server first and only then the cache, so a refusal of the server leaves the
// cache as it was: the read mark and the flag of the cached row follow the server's, a moved
// message leaves the source folder's cache, an emptied folder's cache is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

// Every action fails with "účet neexistuje" for an unknown account, before any server work.
Result<void> set_seen(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid, bool seen,
                      const imap::SessionOptions& options = {});
Result<void> set_flagged(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                         bool flagged, const imap::SessionOptions& options = {});
Result<void> move_message(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                          std::string_view target, const imap::SessionOptions& options = {});

// Empties a folder: every message it held when it was selected is expunged (`permanent`) or
// moved to `trash` (when none is given: the account's Trash folder, found by role or created as
// "Trash" inside the personal namespace). The UIDs are fixed right
// after the selection and only they are touched, so mail arriving meanwhile stays. Emptying a
// folder into itself is refused. Answers the number of messages the selection reported.
Result<std::uint32_t> empty_folder(Store& store, std::string_view account_id, std::string_view folder, bool permanent,
                                   const std::optional<std::string>& trash, const imap::SessionOptions& options = {});

}  // namespace pelinar::core
