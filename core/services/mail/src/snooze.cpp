/*
 * Parks a message in a snooze folder and later brings it back, with an entry in the profile as the
 * memory between the two. The entry names the message by account address and Message-ID, because
 * its UID does not survive a move. Snoozing writes the entry first and moves second; waking moves
 * first and removes the entry last. A message parked here therefore keeps its entry until it has
 * been moved back.
 */
#include "pelinar/core/snooze.hpp"

#include <algorithm>
#include <optional>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/rfc3339.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {

// Only the newest rows of a folder's cache are looked at for the message to snooze.
constexpr std::uint32_t kSnoozeCacheRows = 5000;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Strips whole runs at both ends: "<<a@b>" gives "a@b", and "<>" gives an empty text. The result
// is a view into the argument and must not outlive it.
std::string_view strip_angle_brackets(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  return id;
}

// The Message-ID to remember: the cached one, else the one of the message fetched without
// marking it read.
Result<std::string> message_id_of(const Account& account, const MessageRow& row, std::string_view folder,
                                  const imap::SessionOptions& options) {
  if (!row.message_id.empty()) return row.message_id;
  auto fetched = imap::fetch_message(account, folder, row.uid, /*peek=*/true, options);
  if (!fetched) return std::unexpected(fetched.error());
  std::string id(strip_angle_brackets(fetched->message_id));
  // Without an id the entry could not be matched to the message on waking, so the snooze is
  // refused before anything has changed.
  if (id.empty()) return std::unexpected(CoreError::other("správa nemá Message-ID, nedá sa odložiť"));
  return id;
}

}  // namespace

bool snooze_denotes(const Snooze& entry, std::string_view account, std::string_view message_id) {
  return equal_ignoring_ascii_case(entry.account, account) && entry.message_id == message_id;
}

// Removes every matching entry, not just the first; no match is not an error.
void remove_snooze_entries(std::vector<Snooze>& entries, std::string_view account, std::string_view message_id) {
  std::erase_if(entries, [&](const Snooze& s) { return snooze_denotes(s, account, message_id); });
}

Result<Profile> snooze_message(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                               std::string_view until, const imap::SessionOptions& options) {
  auto account = account_get(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  // Parsed before any server or store change, so a malformed time fails with nothing to undo.
  auto due = parse_rfc3339(until);
  if (!due) return std::unexpected(CoreError::other("čas: " + due.error()));

  auto rows = messages_list(store, account_id, folder, kSnoozeCacheRows);
  if (!rows) return std::unexpected(rows.error());
  // The row is needed for more than its id: the entry also takes its subject and sender from it. A
  // message outside the newest rows is refused even if the server has it.
  auto row = std::find_if(rows->begin(), rows->end(), [&](const MessageRow& r) { return r.uid == uid; });
  if (row == rows->end()) return std::unexpected(CoreError::other("správa nie je v cache, obnov priečinok"));
  auto message_id = message_id_of(**account, *row, folder, options);
  if (!message_id) return std::unexpected(message_id.error());

  auto snooze_folder = imap::ensure_snooze_folder(**account, options);
  if (!snooze_folder) return std::unexpected(snooze_folder.error());

  // The entry goes in before the message moves, so a move that happens always has its entry.
  const Snooze entry{(*account)->email,  *message_id, std::string(folder), row->subject,
                     row->from_name.empty() ? row->from_email : row->from_name, rfc3339_utc(*due),
                     rfc3339_utc(std::chrono::system_clock::now())};
  // The entry this snooze replaces, kept so that a failed move can put it back.
  std::optional<Snooze> replaced;
  auto added = update_profile(store, [&](Profile& p) -> Result<void> {
    auto old = std::find_if(p.snoozes.begin(), p.snoozes.end(),
                            [&](const Snooze& s) { return snooze_denotes(s, entry.account, entry.message_id); });
    // Copied before the removal below, which would leave old dangling.
    if (old != p.snoozes.end()) replaced = *old;
    // Snoozing the same message again replaces its entry instead of adding a second one.
    remove_snooze_entries(p.snoozes, entry.account, entry.message_id);
    p.snoozes.push_back(entry);
    return {};
  });
  if (!added) return std::unexpected(added.error());

  if (auto moved = imap::imap_move_message(**account, folder, uid, *snooze_folder, options); !moved) {
    // The message stays where it was: so does the document, but for its stamp.
    (void)update_profile(store, [&](Profile& p) -> Result<void> {
      // Looks for the very entry written above, not for any entry of this message, so one that has
      // been changed in the meantime is left alone.
      auto ours = std::find(p.snoozes.begin(), p.snoozes.end(), entry);
      if (ours == p.snoozes.end()) return {};
      // If the message was snoozed until Monday and the move for a new Friday snooze fails, the
      // Monday entry returns.
      if (replaced) *ours = *replaced;
      else p.snoozes.erase(ours);
      return {};
    });
    // The caller gets the move's error even when undoing the entry failed, since that result is
    // dropped.
    return std::unexpected(moved.error());
  }
  if (auto d = messages_delete_uids(store, account_id, folder, {uid}); !d) return std::unexpected(d.error());
  return load_profile(store);
}

Result<bool> wake_snoozed(Store& store, std::string_view account_email, std::string_view message_id,
                          const imap::SessionOptions& options) {
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  auto account = std::find_if(accounts->begin(), accounts->end(),
                              [&](const Account& a) { return equal_ignoring_ascii_case(a.email, account_email); });
  // False means that no account here has this address; the entry is left in place.
  if (account == accounts->end()) return false;

  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto entry = std::find_if(profile->snoozes.begin(), profile->snoozes.end(),
                            [&](const Snooze& s) { return snooze_denotes(s, account_email, message_id); });
  // The entry is already gone, so there is nothing left to do and the call counts as a success.
  if (entry == profile->snoozes.end()) return true;
  const std::string target = entry->folder.empty() ? std::string("INBOX") : entry->folder;

  // Searched by Message-ID, as the UID known at snooze time was that of the source folder.
  auto found = imap::find_uid_by_message_id(*account, message_id, options);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    // The flags are set before the move because this uid is valid only in snooze_folder.
    const auto& [snooze_folder, uid] = **found;
    // The flags help the user find it again; the move is what matters.
    (void)imap::imap_set_seen(*account, snooze_folder, uid, false, options);
    (void)imap::imap_set_flagged(*account, snooze_folder, uid, true, options);
    // A failed move returns before the entry is removed, so waking can be tried again.
    if (auto moved = imap::imap_move_message(*account, snooze_folder, uid, target, options); !moved)
      return std::unexpected(moved.error());
  }
  // Runs also when the message was not found on the server; otherwise its entry would stay for
  // good.
  auto saved = update_profile(store, [&](Profile& p) -> Result<void> {
    remove_snooze_entries(p.snoozes, account_email, message_id);
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace pelinar::core
