/*
 * Finds spam among inbox messages and moves it to the junk folder. plan_spam_check needs neither
 * network nor store: it splits the rows into those condemned by a user rule and those worth
 * scoring. spam_check_messages then fetches the bodies of the second group, scores them and moves
 * both groups together. A failed fetch or move becomes a note in the result, while failing to get
 * the junk folder is returned as an error.
 */
#include "pelinar/core/spam_handling.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "pelinar/core/ai_ochrana.hpp"
#include "pelinar/core/overenie.hpp"
#include "pelinar/core/spam_verdict.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kInbox = "INBOX";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    // The test is on the text so far, so empty parts at the start bring no separator: "", "a", "b"
    // give "a; b".
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

}  // namespace

// Only the address is trimmed and lower-cased; hodnota is compared as it stands and has to be in
// lower case already to match.
bool sender_matches_rule(std::string_view hodnota, std::string_view address) {
  const std::string a = unicode::to_lower(unicode::trim(address));
  if (a.empty() || hodnota.empty()) return false;
  if (hodnota.front() == '@') {
    const std::string_view domain = hodnota.substr(1);
    // "@" alone would cover every address without a domain.
    if (domain.empty()) return false;
    const std::string own = address_domain(a);
    // A subdomain counts only when a dot stands right before the suffix: "@b.sk" covers "a.b.sk"
    // but not "ab.sk".
    return own == domain ||
           (own.size() > domain.size() && own.ends_with(domain) && own[own.size() - domain.size() - 1] == '.');
  }
  return a == hodnota;
}

// The candidates are pointers into rows, so rows must outlive the plan and stay unchanged.
SpamPlan plan_spam_check(std::string_view account_email, const std::vector<MessageRow>& rows,
                         const SpamNastavenie& settings, std::string_view cutoff) {
  std::vector<const SpamPravidlo*> allow, block;
  std::vector<std::string> words;  // accent-free
  for (const auto& rule : settings.pravidla) {
    // A rule with an empty ucet holds for every account.
    if (!rule.ucet.empty() && !text::ascii_iequals(rule.ucet, account_email)) continue;
    if (rule.druh == "povol") {
      allow.push_back(&rule);
    } else if (rule.druh == "blok") {
      block.push_back(&rule);
    } else if (rule.druh == "slovo") {
      // An empty word would be found in every subject and send the whole inbox to spam.
      if (std::string w = strip_diacritics_lower(rule.hodnota); !w.empty()) words.push_back(std::move(w));
    }
  }
  auto covered = [](const std::vector<const SpamPravidlo*>& rules, const std::string& address) {
    return std::any_of(rules.begin(), rules.end(), [&](const SpamPravidlo* r) { return sender_matches_rule(r->hodnota, address); });
  };

  SpamPlan plan;
  for (const auto& row : rows) {
    if (row.folder != kInbox) continue;
    // Allow rules come first, so an allowed sender is neither caught by a block or word rule nor
    // scored.
    if (covered(allow, row.from_email)) continue;
    if (covered(block, row.from_email)) {
      plan.rule_spam.push_back(row.uid);
      continue;
    }
    if (!words.empty()) {
      const std::string subject = strip_diacritics_lower(row.subject);
      if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return subject.find(w) != std::string::npos; })) {
        plan.rule_spam.push_back(row.uid);
        continue;
      }
    }
    // The dates are compared as text, which follows time only while both have the same RFC 3339
    // form and zone. Once the cap is reached, later rows are still tested against the rules but no
    // longer scored.
    if (settings.skore && !row.seen && row.date >= cutoff && plan.candidates.size() < kSpamCandidatesPerPass)
      plan.candidates.push_back(&row);
  }
  return plan;
}

std::string spam_cutoff(std::chrono::system_clock::time_point now) {
  return rfc3339_utc(std::chrono::floor<std::chrono::seconds>(now) - kSpamRecent);
}

Result<SpamCheckResult> spam_check_messages(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                                            const SpamNastavenie& settings, const imap::SessionOptions& options) {
  const SpamPlan plan = plan_spam_check(account.email, rows, settings, spam_cutoff(std::chrono::system_clock::now()));
  SpamCheckResult result;
  std::vector<std::uint32_t> spam = plan.rule_spam;

  if (!plan.candidates.empty()) {
    // First, so that the addresses it learns count as known correspondents below.
    harvest_sent_addresses(store, account, options);
    std::vector<std::uint32_t> uids;
    uids.reserve(plan.candidates.size());
    for (const MessageRow* row : plan.candidates) uids.push_back(row->uid);
    auto fetched = imap::fetch_bodies_checked(account, kInbox, uids, kSpamBodyCap, options);
    if (!fetched) {
      // Only the scoring is lost here; the messages condemned by rules are already in spam and are
      // still moved below.
      result.notes.push_back(fmt::format("{}: skóre spamu: {}", account.email, fetched.error().display()));
    } else {
      for (const auto& message : *fetched) {
        auto row = std::find_if(plan.candidates.begin(), plan.candidates.end(),
                                [&](const MessageRow* r) { return r->uid == message.uid; });
        // Without its row a body cannot be scored, because the sender's name and address come from
        // there.
        if (row == plan.candidates.end()) continue;
        const SpamVerdict verdict = spam_verdict(store, settings.prah, (*row)->from_name, (*row)->from_email, message);
        // The negative case must go before the cast, or -1 would become 4294967295 and pass as a
        // huge score. A score equal to the threshold is spam.
        if (verdict.skore < 0 || static_cast<std::uint32_t>(verdict.skore) < verdict.prah) continue;
        std::fputs(fmt::format("[spam] {} → Spam (skóre {}): {}\n", (*row)->from_email, verdict.skore,
                               joined(verdict.dovody, "; "))
                       .c_str(),
                   stderr);
        spam.push_back(message.uid);
      }
    }
  }

  if (spam.empty()) return result;
  auto junk = imap::ensure_junk_folder(account, options);
  if (!junk) return std::unexpected(junk.error());
  auto moved = imap::imap_move_uids(account, kInbox, spam, *junk, options);
  // The cached rows go only after the server has moved the messages; otherwise a failed move would
  // hide mail that is still in the inbox.
  if (moved) moved = messages_delete_uids(store, account.id, kInbox, spam);
  if (!moved) {
    result.notes.push_back(fmt::format("{}: {}", account.email, moved.error().display()));
    return result;
  }
  result.moved = std::move(spam);
  return result;
}

}  // namespace pelinar::core
