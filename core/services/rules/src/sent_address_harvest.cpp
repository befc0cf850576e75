// The once-a-day reading of the Sent folder's recipients, so that people the user writes to from
// any client count as known correspondents in the spam score.
#include <algorithm>

#include <fmt/format.h>

#include "imap_operation.hpp"
#include "pelinar/core/mime.hpp"
#include "pelinar/core/rfc3339.hpp"
#include "pelinar/core/spam_handling.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/mailboxes.hpp"

namespace pelinar::core {

namespace {

// The recipients of the newest messages of the Sent folder, or none when the account has no
// Sent folder; an IMAP failure is the error.
Result<std::optional<std::vector<std::string>>> read_sent_recipients(const Account& account,
                                                                     const imap::SessionOptions& options) {
  auto folders = imap::list_imap_folders(account, options);
  if (!folders) return std::unexpected(folders.error());
  auto sent = std::find_if(folders->begin(), folders->end(), [](const Folder& f) { return f.role == kRoleSent; });
  if (sent == folders->end()) return std::nullopt;

  imap::SelectInfo info;
  auto session = imap::detail::open_selected(account, sent->name, options, &info);
  if (!session) return std::unexpected(session.error());
  std::vector<std::string> addresses;
  if (const std::uint32_t n = info.exists; n > 0) {
    const std::uint32_t first = n > kSentHarvestMessages ? n - (kSentHarvestMessages - 1) : 1;
    auto fetched = session->fetch_each(
        fmt::format("{}:{}", first, n), "(BODY.PEEK[HEADER.FIELDS (TO CC)])", [&](const imap::FetchRecord& rec) {
          std::string storage;
          auto headers = parse_header_block(imap::detail::header_section_bytes(rec, storage));
          if (!headers) return;  // one unreadable block costs only its own addresses
          for (std::string_view name : {"to", "cc"})
            for (auto& a : header_addresses(*headers, name)) addresses.push_back(unicode::to_lower(a));
        });
    if (!fetched) return imap::detail::failed(fetched);
  }
  if (auto r = imap::detail::logout(*session); !r) return std::unexpected(r.error());
  return addresses;
}

}  // namespace

void harvest_sent_addresses(Store& store, const Account& account, const imap::SessionOptions& options) {
  const std::string key = fmt::format("pisane_adresy:{}", account.id);
  const auto now = std::chrono::system_clock::now();
  if (auto stamp = device_setting_get(store, key); stamp && *stamp)
    if (auto when = parse_rfc3339(**stamp); when && now - *when < kSentHarvestEvery) return;

  auto recipients = read_sent_recipients(account, options);
  if (!recipients) return;
  if (*recipients) {
    auto& list = **recipients;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    (void)pisane_adresy_add(store, list, "odoslane");
  }
  (void)device_setting_set(store, key, rfc3339_utc(now));
}

}  // namespace pelinar::core
