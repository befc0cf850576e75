/*
 * Carries a user's action on a message or folder out on the IMAP server, then repeats it in the
 * local store. Each public function first loads the account and passes on any error from that. The
 * store is written only after the server step has succeeded, so a refused server action leaves the
 * cached rows as they were.
 */
#include "pelinar/core/message_actions.hpp"

#include <vector>

#include "imap_operation.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {

// Folds the two ways account_get can come back without an account into one error: the outer result
// fails when the look-up itself failed, the inner value is empty when the id is unknown. Callers
// then need a single check.
Result<Account> existing_account(Store& store, std::string_view account_id) {
  auto account = account_get(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  return std::move(**account);
}

}  // namespace

Result<void> set_seen(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid, bool seen,
                      const imap::SessionOptions& options) {
  auto account = existing_account(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (auto r = imap::imap_set_seen(*account, folder, uid, seen, options); !r) return r;
  return message_set_seen(store, account_id, folder, uid, seen);
}

Result<void> set_flagged(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                         bool flagged, const imap::SessionOptions& options) {
  auto account = existing_account(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (auto r = imap::imap_set_flagged(*account, folder, uid, flagged, options); !r) return r;
  return messages_set_flag_uids(store, account_id, folder, {uid}, "flagged", flagged);
}

Result<void> move_message(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                          std::string_view target, const imap::SessionOptions& options) {
  auto account = existing_account(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (auto r = imap::imap_move_message(*account, folder, uid, target, options); !r) return r;
  // The row is dropped, not rewritten for the target folder: an IMAP UID holds only within its
  // folder, and the move does not report the new one.
  return messages_delete_uids(store, account_id, folder, {uid});
}

Result<std::uint32_t> empty_folder(Store& store, std::string_view account_id, std::string_view folder, bool permanent,
                                   const std::optional<std::string>& trash, const imap::SessionOptions& options) {
  auto account = existing_account(store, account_id);
  if (!account) return std::unexpected(account.error());
  // Stays empty for a permanent delete, which never reads it.
  std::string target;
  if (!permanent) {
    // A trash folder named by the caller is used as given; only without one is the server asked,
    // before the folder itself is opened.
    if (trash) {
      target = *trash;
    } else {
      auto created = imap::ensure_trash_folder(*account, options);
      if (!created) return std::unexpected(created.error());
      target = std::move(*created);
    }
    // Moving a folder's messages into itself would only renumber them.
    if (target == folder)
      return std::unexpected(CoreError::other("priečinok sa nedá vyprázdniť do seba samého: kôš je ten istý priečinok"));
  }

  imap::SelectInfo info;
  auto session = imap::detail::open_selected(*account, folder, options, &info);
  if (!session) return std::unexpected(session.error());
  if (info.exists > 0) {
    // The messages of this moment, by UID: what arrives later is not touched.
    auto found = session->uid_search("ALL");
    if (!found) return imap::detail::failed(found);
    if (!found->empty()) {
      std::string set = imap::join_uids(std::vector<std::uint32_t>(found->begin(), found->end()));
      // Both branches work on the same UID set in the already selected folder, so one session does
      // the search and the removal.
      auto done = permanent ? imap::detail::expunge_selected(*session, set, /*whole_folder=*/true)
                            : imap::detail::move_selected(*session, set, target);
      if (!done) return std::unexpected(done.error());
    }
  }
  if (auto r = imap::detail::logout(*session); !r) return std::unexpected(r.error());
  // Reached also when the server folder was empty, so the cache step does not depend on anything
  // having been removed just now.
  if (auto r = messages_prune(store, account_id, folder, {}, true); !r) return std::unexpected(r.error());
  // The count the server gave when the folder was opened, not the number of UIDs the search
  // returned.
  return info.exists;
}

}  // namespace pelinar::core
