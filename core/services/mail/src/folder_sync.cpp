#include "pelinar/core/folder_sync.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "pelinar/core/new_mail.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/sanitize.hpp"
#include "pelinar/imap/header_sync.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {

// The stored-UID set of an INBOX reaches no further than its newest rows.
constexpr std::uint32_t kKnownUidRows = 100000;
constexpr std::string_view kInbox = "INBOX";

// One folder of one account: the window read, written, pruned; new INBOX mail handed on.
Result<void> sync_window(Store& store, const Account& account, std::string_view folder, std::uint32_t window,
                         std::uint32_t days, std::uint32_t limit, const imap::SessionOptions& options,
                         std::optional<CoreError>* server_error = nullptr) {
  // A window of nothing reads nothing and must not empty the cache.
  if (window == 0) return {};
  // What the cache holds (for an INBOX, its UIDs are the stored-UID set): read before anything
  // is written, and not read from the server again.
  imap::KnownMessages known;
  auto validity = folder_uidvalidity_get(store, account.id, folder);
  if (!validity) return std::unexpected(validity.error());
  known.uidvalidity = *validity;
  auto cached = messages_newest_flags(store, account.id, folder, kKnownUidRows);
  if (!cached) return std::unexpected(cached.error());
  known.messages = std::move(*cached);
  auto lowest = messages_lowest_uid(store, account.id, folder);
  if (!lowest) return std::unexpected(lowest.error());
  known.lowest_uid = *lowest;

  auto fetched = imap::sync_headers(account, folder, window, days, options, &known);
  if (!fetched) {
    if (server_error) {
      *server_error = fetched.error();
      return {};
    }
    return std::unexpected(fetched.error());
  }
  // The window and what the server no longer holds, in and below it, go in one transaction.
  core::WindowListing listing;
  listing.uids = fetched->known_uids;
  listing.uids.reserve(fetched->size());
  for (const auto& r : fetched->rows) listing.uids.push_back(r.uid);
  listing.complete = fetched->size() < limit;
  listing.below = std::move(fetched->below);
  auto dropped = messages_store_window(store, account.id, folder, fetched->uidvalidity, fetched->rows,
                                       fetched->flag_changes, &listing);
  if (!dropped) return std::unexpected(dropped.error());
  const std::vector<std::uint32_t>& uids = listing.uids;
  if (folder == kInbox) {
    std::set<std::uint32_t> known_uids;
    for (const auto& m : known.messages) known_uids.insert(m.uid);
    // Renumbered by the server: the UIDs say nothing about what is new, and the old mail must not
    // go through spam handling and the rules again.
    if (*dropped) known_uids.insert(uids.begin(), uids.end());
    process_new_mail(store, account, fetched->rows, known_uids, options);
  }
  return {};
}

std::uint32_t doubled(std::uint32_t z) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * z, 0xffffffffu));
}

std::string attachment_names(const ParsedMessage& m) {
  std::string out;
  for (const auto& a : m.attachments) {
    if (!out.empty()) out += ' ';
    out += a.name;
  }
  return out;
}

}  // namespace

std::uint32_t sync_depth_days(Store& store) {
  auto profile = load_profile(store);
  return profile ? profile->sync.days : 90;
}

std::uint32_t folder_window(std::uint32_t limit, std::uint32_t days) {
  return std::max(limit, days > 0 ? 1500u : 1000u);
}

std::uint32_t inbox_window(std::uint32_t limit, std::uint32_t days) { return days > 0 ? std::max(limit, 600u) : limit; }

Result<std::vector<MessageRow>> sync_folder(Store& store, std::string_view account_id, std::string_view folder,
                                            std::uint32_t limit, const imap::SessionOptions& options) {
  auto account = account_get(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  const std::uint32_t z = limit;
  const std::uint32_t days = sync_depth_days(store);
  if (auto r = sync_window(store, **account, folder, folder_window(z, days), days, z, options); !r)
    return std::unexpected(r.error());
  return messages_list(store, account_id, folder, z);
}

Result<std::vector<MessageRow>> sync_all_inboxes(Store& store, std::uint32_t limit,
                                                 const imap::SessionOptions& options) {
  const std::uint32_t days = sync_depth_days(store);
  const std::uint32_t z = limit;
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  std::vector<std::string> failures;
  for (const auto& account : *accounts) {
    std::optional<CoreError> server_error;
    if (auto r = sync_window(store, account, kInbox, inbox_window(z, days), days, z, options, &server_error); !r)
      return std::unexpected(r.error());
    if (server_error) failures.push_back(fmt::format("{}: {}", account.email, server_error->display()));
  }
  auto list = messages_unified(store, doubled(z), false);
  if (!list) return std::unexpected(list.error());
  if (!failures.empty() && list->empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return std::unexpected(CoreError::other(joined));
  }
  auto profile = load_profile(store);
  if (profile && profile->sync.prilohy == "automaticky")
    if (auto r = prefetch_bodies(store, *list, profile->sync.prilohy_dni, options); !r) return std::unexpected(r.error());
  return list;
}

Result<std::uint32_t> prefetch_bodies(Store& store, const std::vector<MessageRow>& rows, std::uint32_t days,
                                      const imap::SessionOptions& options) {
  // The clock's time points reach back less than 300 years: a longer reach lets every dated row through.
  const std::uint32_t reach = std::max<std::uint32_t>(days, 1);
  std::string cutoff =
      reach < 100000 ? rfc3339_utc(std::chrono::system_clock::now() - std::chrono::days(reach)) : std::string();
  std::uint32_t stored = 0;
  for (const auto& row : rows) {
    if (stored >= kPrefetchBodies) break;
    if (!row.has_attachments || row.date.empty() || row.date < cutoff) continue;
    auto cached = body_get(store, row.account_id, row.folder, row.uid);
    if (!cached) return std::unexpected(cached.error());
    if (*cached) continue;
    auto account = account_get(store, row.account_id);
    if (!account || !*account) continue;
    auto parsed = imap::fetch_message(**account, row.folder, row.uid, /*peek=*/true, options);
    if (!parsed) continue;
    std::optional<std::string> html;
    if (parsed->html) html = sanitize_html_keep_style(*parsed->html);
    if (auto r = body_put(store, row.account_id, row.folder, row.uid, html, parsed->text, attachment_names(*parsed)); !r)
      return std::unexpected(r.error());
    ++stored;
  }
  return stored;
}

}  // namespace pelinar::core
