/*
 * Fetches one message for reading, stores its cleaned body, records it as read and attaches a spam
 * verdict when there is something to report. A failed fetch or store write ends the call with an
 * error, while missing settings or a missing cached row only change how the verdict is made, or
 * leave it out.
 */
#include "pelinar/core/message_reading.hpp"

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/sanitize.hpp"
#include "pelinar/core/spam_verdict.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {
// The sender look-up reads the folder's list no further than its newest rows.
constexpr std::uint32_t kSenderLookupRows = 100000;

std::string joined_attachment_names(const ParsedMessage& m) {
  std::string out;
  for (const auto& a : m.attachments) {
    if (!out.empty()) out += ' ';
    out += a.name;
  }
  return out;
}
}  // namespace

// The "spam" key is written in either case, as null without a verdict, so a consumer can rely on
// its presence.
json::Ordered full_message_json(const FullMessage& m) {
  json::Ordered j = to_json(m.message);
  j["spam"] = m.spam ? json::Ordered(to_json(*m.spam)) : json::Ordered(nullptr);
  return j;
}

std::pair<std::string, std::string> sender_from_parsed_from(std::string_view from) {
  std::string name = unicode::to_lower(from);
  std::string_view address = name;
  // The last "<" counts, so one inside the display name does not cut the address short.
  if (auto lt = address.rfind('<'); lt != std::string_view::npos) address.remove_prefix(lt + 1);
  while (!address.empty() && address.back() == '>') address.remove_suffix(1);
  // Copied before name is moved out below, because address is only a view into name.
  std::string addr(unicode::trim(address));
  return {std::move(name), std::move(addr)};
}

Result<FullMessage> read_message(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                                 const imap::SessionOptions& options) {
  auto account = account_get(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));

  // Without peek the server marks the message read as part of the fetch; message_set_seen below
  // brings the cache in line.
  auto parsed = imap::fetch_message(**account, folder, uid, /*peek=*/false, options);
  if (!parsed) return std::unexpected(parsed.error());
  FullMessage full{std::move(*parsed), std::nullopt};
  ParsedMessage& m = full.message;
  // The reader and the cache get the cleaned HTML; the spam score reads the HTML as sent.
  std::optional<std::string> cleaned;
  if (m.html) cleaned = sanitize_html_keep_style(*m.html);

  if (auto r = body_put(store, account_id, folder, uid, cleaned, m.text, joined_attachment_names(m)); !r)
    return std::unexpected(r.error());
  if (auto r = message_set_seen(store, account_id, folder, uid, true); !r) return std::unexpected(r.error());

  if (auto profile = load_profile(store)) {  // without settings there is no verdict
    std::pair<std::string, std::string> sender;
    auto row = message_get_among_newest(store, account_id, folder, uid, kSenderLookupRows);
    // A failed look-up is treated like a missing row: the sender then comes from the message's own
    // From text.
    if (row && *row) sender = {(*row)->from_name, (*row)->from_email};
    else sender = sender_from_parsed_from(m.from);
    SpamVerdict verdict = spam_verdict(store, profile->spam.prah, sender.first, sender.second, m);
    // A zero score without reasons is dropped, and full.spam stays empty.
    if (verdict.skore != 0 || !verdict.dovody.empty()) full.spam = std::move(verdict);
  }
  // Has to stay below the spam_verdict call, which is handed m. A message without HTML has an
  // empty value here as well.
  m.html = std::move(cleaned);
  return full;
}

}  // namespace pelinar::core
