/*
 * Runs the rules or the spam check over the cached INBOX rows of all accounts, with one shared
 * loop and one shared way to form the answer. The settings are loaded once, so all accounts of a
 * run are treated alike. Failures within an account collect as notes while the loop goes on; when
 * the loop itself fails, the total and the notes gathered so far are dropped.
 */
#include "pelinar/core/apply_now.hpp"

#include <fmt/format.h>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/mail_rules.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/spam_handling.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kInbox = "INBOX";

// With total 0 and the notes "a" and "b" the error reads "a; b"; with total 2 the answer is 2;
// with neither it is a plain 0.
Result<std::uint32_t> answer(std::uint32_t total, const std::vector<std::string>& notes) {
  if (total > 0 || notes.empty()) return total;
  std::string joined;
  for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
  return std::unexpected(CoreError::other(std::move(joined)));
}

// Calls `each(account, rows)` for every account with its newest cached INBOX rows.
template <class Each>
Result<void> for_each_inbox(Store& store, Each&& each) {
  auto accounts = accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  for (const auto& account : *accounts) {
    // Read just before the account's turn, so the rows are not aged by the network work of the
    // accounts before it.
    auto rows = messages_list(store, account.id, kInbox, kApplyNowRows);
    if (!rows) return std::unexpected(rows.error());
    // The callback returns nothing and so cannot stop the loop; it has to record failures in what
    // it captured.
    each(account, *rows);
  }
  return {};
}

}  // namespace

Result<std::uint32_t> rules_apply_now(Store& store, const imap::SessionOptions& options) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  std::uint32_t total = 0;
  std::vector<std::string> notes;
  auto done = for_each_inbox(store, [&](const Account& account, const std::vector<MessageRow>& rows) {
    auto r = apply_rules(store, account, rows, profile->rules, options);
    // Counts actions, not messages: a row that is flagged and then moved adds 2.
    total += r.count;
    notes.insert(notes.end(), r.notes.begin(), r.notes.end());
  });
  if (!done) return std::unexpected(done.error());
  return answer(total, notes);
}

Result<std::uint32_t> spam_uplatnit_teraz(Store& store, const imap::SessionOptions& options) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  std::uint32_t total = 0;
  std::vector<std::string> notes;
  auto done = for_each_inbox(store, [&](const Account& account, const std::vector<MessageRow>& rows) {
    auto r = spam_check_messages(store, account, rows, profile->spam, options);
    if (!r) {
      // An account that fails outright becomes one note under its address, and the next account
      // still gets its turn.
      notes.push_back(fmt::format("{}: {}", account.email, r.error().display()));
      return;
    }
    total += static_cast<std::uint32_t>(r->moved.size());
    notes.insert(notes.end(), r->notes.begin(), r->notes.end());
  });
  if (!done) return std::unexpected(done.error());
  return answer(total, notes);
}

}  // namespace pelinar::core
