// Spam handling of one account's inbox: the user's own spam rules (always allow a sender, block a
// sender or a domain, block a word in the subject), the score of recent unread mail, the once-a-day
// harvest of the addresses the user writes to, and the move of what was judged spam to the junk
// folder.
//
// Rules decide every inbox row they are given, read or unread and of any age; only scoring is
// limited to unread mail of the last 7 days, 40 messages a pass, each at most 5 MiB, fetched
// with BODY.PEEK[] in one call so that they stay unread. What is moved leaves the INBOX cache at
// once. Every IMAP step opens its own connection; no store lock is held during network work.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

inline constexpr std::size_t kSpamCandidatesPerPass = 40;
inline constexpr std::uint32_t kSpamBodyCap = 5'242'880;
inline constexpr std::chrono::seconds kSpamRecent{604'800};
inline constexpr std::chrono::seconds kSentHarvestEvery{86'400};
inline constexpr std::uint32_t kSentHarvestMessages = 1500;

struct SpamCheckResult {
  std::vector<std::uint32_t> moved;  // UIDs moved from INBOX to the junk folder, in the order judged
  std::vector<std::string> notes;    // failures that did not stop the pass, worded for the user
};

// Whether the value of a "povol" or "blok" rule covers a sender address. "@domain" covers that
// domain and every subdomain of it (across a dot, so "@example.com" does not cover
// "xexample.com"); any other value only the address equal to it. The address is trimmed and
// lower-cased first; an empty address, and an empty value or domain, cover nothing.
bool sender_matches_rule(std::string_view hodnota, std::string_view address);

// What the user's rules and the candidate limit make of the rows before anything is fetched.
struct SpamPlan {
  std::vector<std::uint32_t> rule_spam;      // decided by a "blok" or "slovo" rule, in row order
  std::vector<const MessageRow*> candidates;  // to be scored, at most 40, in row order
};

// Decides the INBOX rows by the rules that apply to the account (`ucet` empty or its address in
// any ASCII case): "povol" beats "blok" whatever the order, then "slovo" on the accent-free
// subject; the rest is a candidate when scoring is on, the row is unread and its date is not
// before `cutoff` (compared as text). Pointers into `rows`.
SpamPlan plan_spam_check(std::string_view account_email, const std::vector<MessageRow>& rows,
                         const SpamNastavenie& settings, std::string_view cutoff);

// The oldest date a scored row may have: `now` minus 7 days in the store's own form of
// MessageRow::date (whole seconds, "+00:00"), so that the text comparison is exact.
std::string spam_cutoff(std::chrono::system_clock::time_point now);

// Reads the To and Cc addresses of the newest 1500 messages of the Sent folder into the written
// addresses (source "odoslane"), at most once in 24 hours per account (device setting
// "pisane_adresy:{id}"). The stamp is written after a successful read and when the account has
// no Sent folder; an IMAP failure leaves no stamp, so the next pass tries again. Never fails.
void harvest_sent_addresses(Store& store, const Account& account, const imap::SessionOptions& options = {});

// One pass over the given rows of the account. Fails only when the junk folder can be neither
// found nor made (the notes are then lost); every other failure is a note.
Result<SpamCheckResult> spam_check_messages(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                                            const SpamNastavenie& settings, const imap::SessionOptions& options = {});

}  // namespace pelinar::core
