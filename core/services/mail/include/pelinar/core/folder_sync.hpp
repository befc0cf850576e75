// Folder synchronisation: a window of one folder's headers read from the server into the message
// cache, the cached rows the server no longer shows in that window pruned, new INBOX mail handed
// to spam handling and the rules (new_mail.hpp), and — for the inboxes of every account — the
// bodies of a few recent messages with attachments fetched ahead of time.
//
// Window and list limit: the answer holds at most Z rows (the caller's limit, 100 by default);
// the window read from the server is larger (sync_folder: at least 1500 with a mail depth, 1000
// without; sync_all_inboxes: at least 600 with a depth, Z without), so a small list does not
// shrink what is kept in step. Fewer rows than Z means the window covered the folder's depth:
// the cache then holds exactly those rows.
//
// Every server step opens its own session; the store is written only after it succeeded, each
// store operation under the store lock for itself only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

inline constexpr std::uint32_t kDefaultListLimit = 100;
// At most this many bodies are fetched ahead of time per sync_all_inboxes.
inline constexpr std::uint32_t kPrefetchBodies = 12;

// The mail depth in days from the settings (`sync.days`); 90 when they cannot be read.
std::uint32_t sync_depth_days(Store& store);
// The header window of sync_folder and of sync_all_inboxes for a list limit Z and a depth.
std::uint32_t folder_window(std::uint32_t limit, std::uint32_t days);
std::uint32_t inbox_window(std::uint32_t limit, std::uint32_t days);

// The folder's cached rows after synchronising it, newest first, at most `limit` (Z).
// "účet neexistuje" for an unknown account.
Result<std::vector<MessageRow>> sync_folder(Store& store, std::string_view account_id, std::string_view folder,
                                            std::uint32_t limit, const imap::SessionOptions& options = {});

// Every account's INBOX, one account after another, then the cached INBOX rows of all accounts
// (at most 2 × Z, newest first). An account whose server fails is passed over; its
// "{address}: {error}" becomes the answer only when the list is empty. A store failure ends the
// whole call. Then, when the settings ask for it, the prefetch of bodies.
Result<std::vector<MessageRow>> sync_all_inboxes(Store& store, std::uint32_t limit,
                                                 const imap::SessionOptions& options = {});

// The prefetch alone: walks `rows` in order and, for those with attachments dated no earlier than
// `days` days ago, stores the sanitized body of up to kPrefetchBodies messages not cached yet
// (fetched with BODY.PEEK[], so they stay unread). A message whose account or fetch fails is
// passed over; a store failure ends it. Answers how many bodies were stored.
Result<std::uint32_t> prefetch_bodies(Store& store, const std::vector<MessageRow>& rows, std::uint32_t days,
                                      const imap::SessionOptions& options = {});

}  // namespace pelinar::core
