/*
 * Applies one action word to many messages, one account and folder at a time. The references are
 * grouped, the word is translated, and each group goes to the server before the local rows are
 * changed, so a server refusal leaves the cache as it was. A failing group does not stop the next
 * ones; failures are collected and returned as one error that also tells how many messages were
 * processed. Target folders given by the caller take precedence over looking up or creating one.
 */
#include "pelinar/core/bulk_actions.hpp"

#include <fmt/format.h>

#include "imap_operation.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {

enum class Action { Seen, Unseen, Flag, Unflag, Junk, Inbox, Trash, Archive, Delete };

// The match is exact and case-sensitive: "seen" is known, "Seen" is not. An unknown word gives no
// value, which the caller turns into an error.
std::optional<Action> action_of(std::string_view word) {
  static constexpr std::pair<std::string_view, Action> kWords[] = {
      {"seen", Action::Seen},   {"unseen", Action::Unseen}, {"flag", Action::Flag},
      {"unflag", Action::Unflag}, {"junk", Action::Junk},   {"inbox", Action::Inbox},
      {"trash", Action::Trash}, {"archive", Action::Archive}, {"delete", Action::Delete}};
  for (const auto& [w, a] : kWords)
    if (w == word) return a;
  return std::nullopt;
}

// Keys have the form id:role, so account "a1" with role "Trash" looks up "a1:Trash". No entry
// means the caller gave no folder for that role.
std::optional<std::string> target_in(const BulkTargets& targets, const Account& account, std::string_view role) {
  auto it = targets.find(fmt::format("{}:{}", account.id, role));
  if (it == targets.end()) return std::nullopt;
  return it->second;
}

// Flags \Deleted on the group's UIDs and expunges exactly them.
Result<void> delete_for_good(const Account& account, std::string_view folder, const std::string& set,
                             const imap::SessionOptions& options) {
  auto session = imap::detail::open_selected(account, folder, options);
  if (!session) return std::unexpected(session.error());
  // With whole_folder false the expunge is confined to `set`; other messages already flagged
  // \Deleted in the folder must stay.
  if (auto r = imap::detail::expunge_selected(*session, set, /*whole_folder=*/false); !r) return r;
  return imap::detail::logout(*session);
}

// Moves the group (unless `skip_when_there` and it lies in the target already) and drops its rows.
Result<void> move_group(Store& store, const Account& account, std::string_view folder,
                        const std::vector<std::uint32_t>& uids, const std::string& target, bool skip_when_there,
                        const imap::SessionOptions& options) {
  // Returns before the rows are dropped, since messages that stay in the folder must stay in the
  // cache too.
  if (skip_when_there && target == folder) return {};
  // Server first: if the move fails, the rows remain and still describe where the messages are.
  if (auto r = imap::imap_move_uids(account, folder, uids, target, options); !r) return r;
  return messages_delete_uids(store, account.id, folder, uids);
}

Result<void> act(Store& store, const Account& account, std::string_view folder, const std::vector<std::uint32_t>& uids,
                 Action action, const BulkTargets& targets, const imap::SessionOptions& options) {
  switch (action) {
    case Action::Seen:
    case Action::Unseen:
    case Action::Flag:
    case Action::Unflag: {
      // Two booleans cover four actions: Unseen gives seen_flag true and add false, so \Seen is
      // removed; Flag gives false and true, so \Flagged is added.
      const bool seen_flag = action == Action::Seen || action == Action::Unseen;
      const bool add = action == Action::Seen || action == Action::Flag;
      if (auto r = imap::imap_store_flag_uids(account, folder, uids, seen_flag ? "\\Seen" : "\\Flagged", add, options); !r)
        return r;
      return messages_set_flag_uids(store, account.id, folder, uids, seen_flag ? "seen" : "flagged", add);
    }
    case Action::Junk: {
      auto target = target_in(targets, account, "Junk");
      // The server is asked for a junk folder only when the caller named none, which spares a
      // round trip per group.
      if (!target) {
        auto found = imap::ensure_junk_folder(account, options);
        if (!found) return std::unexpected(found.error());
        target = std::move(*found);
      }
      return move_group(store, account, folder, uids, *target, true, options);
    }
    case Action::Inbox: return move_group(store, account, folder, uids, "INBOX", true, options);
    case Action::Trash: {
      auto target = target_in(targets, account, "Trash");
      if (!target) {
        auto created = imap::ensure_trash_folder(account, options);
        if (!created) return std::unexpected(created.error());
        target = std::move(*created);
      }
      return move_group(store, account, folder, uids, *target, false, options);
    }
    case Action::Archive: {
      auto target = target_in(targets, account, "Archive");
      // Unlike Junk and Trash, an archive folder is neither searched for nor created here; without
      // a given target the group fails.
      if (!target) return std::unexpected(CoreError::other(fmt::format("účet {} nemá priečinok Archív", account.email)));
      return move_group(store, account, folder, uids, *target, false, options);
    }
    case Action::Delete:
      if (auto r = delete_for_good(account, folder, imap::join_uids(uids), options); !r) return r;
      return messages_delete_uids(store, account.id, folder, uids);
  }
  return {};
}

}  // namespace

Result<std::uint32_t> bulk(Store& store, const std::vector<Ref>& refs, std::string_view action,
                           const BulkTargets& targets, const imap::SessionOptions& options) {
  // UIDs are unique only within one mailbox, so the key needs both account and folder. The map
  // also fixes the order of work: by account id, then by folder.
  std::map<std::pair<std::string, std::string>, std::vector<std::uint32_t>> groups;
  for (const auto& r : refs) groups[{r.account_id, r.folder}].push_back(r.uid);

  std::uint32_t done = 0;
  std::vector<std::string> failures;
  for (const auto& [key, uids] : groups) {
    const auto& [account_id, folder] = key;
    auto account = account_get(store, account_id);
    if (!account || !*account) {
      failures.push_back(fmt::format("{} – {}: {}", account_id, folder,
                                     account ? std::string("účet neexistuje") : account.error().display()));
      continue;
    }
    auto what = action_of(action);
    // The word is the same for all groups, so an unknown one ends the call before any group has
    // been acted on.
    if (!what) return std::unexpected(CoreError::other("neznáma akcia"));
    if (auto r = act(store, **account, folder, uids, *what, targets, options); !r) {
      failures.push_back(fmt::format("{} – {}: {}", (*account)->email, folder, r.error().display()));
      continue;
    }
    // Counts references, not distinct messages: a UID listed twice counts twice, just as it does
    // in refs.size() below.
    done += static_cast<std::uint32_t>(uids.size());
  }
  if (failures.empty()) return done;
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  // Groups that succeeded stay applied although the call returns an error. With three references
  // in one folder done and two in another failed, the text says 3 of 5.
  return std::unexpected(
      CoreError::other(fmt::format("spracované {} z {} správ, zlyhalo: {}", done, refs.size(), joined)));
}

}  // namespace pelinar::core
