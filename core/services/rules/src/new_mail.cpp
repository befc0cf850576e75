/*
 * Runs spam handling and then the mail rules over the rows whose UIDs were not known before. The
 * order matters: messages moved to the junk folder leave the batch first, so the rules act only on
 * what stayed. Trouble in the spam step goes to stderr and does not keep the rules from running.
 */
#include "pelinar/core/new_mail.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "pelinar/core/mail_rules.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/spam_handling.hpp"

namespace pelinar::core {

namespace {

void say(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

// Compares UIDs alone, and those are unique only within one folder, so both arguments must speak
// of the same folder of the same account.
std::vector<MessageRow> select_new_rows(const std::vector<MessageRow>& rows, const std::set<std::uint32_t>& known_uids) {
  std::vector<MessageRow> out;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
               [&](const MessageRow& r) { return !known_uids.contains(r.uid); });
  return out;
}

void process_new_mail(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                      const std::set<std::uint32_t>& known_uids, const imap::SessionOptions& options) {
  auto profile = load_profile(store);
  if (!profile) return;
  std::vector<MessageRow> fresh = select_new_rows(rows, known_uids);
  if (fresh.empty()) return;

  if (auto spam = spam_check_messages(store, account, fresh, profile->spam, options)) {
    for (const auto& note : spam->notes) say(fmt::format("[spam] {}\n", note));
    // What went to the junk folder is not the rules' business.
    std::erase_if(fresh, [&](const MessageRow& r) {
      return std::find(spam->moved.begin(), spam->moved.end(), r.uid) != spam->moved.end();
    });
  } else {
    // A failed check leaves fresh whole, so the rules below still see each new message.
    say(fmt::format("[spam] {}: {}\n", account.email, spam.error().display()));
  }

  const bool any_enabled = std::any_of(profile->rules.begin(), profile->rules.end(), [](const Rule& r) { return r.enabled; });
  if (!any_enabled || fresh.empty()) return;
  for (const auto& note : apply_rules(store, account, fresh, profile->rules, options).notes)
    say(fmt::format("[pravidlá] {}\n", note));
}

}  // namespace pelinar::core
