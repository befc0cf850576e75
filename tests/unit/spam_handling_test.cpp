// The decisions of spam handling that need no server: which rule value covers which sender, how
// the rules and the candidate limit split the inbox rows, the 7-day cut-off in the store's date
// form, and which synchronised rows count as new.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pelinar/core/new_mail.hpp"
#include "pelinar/core/rfc3339.hpp"
#include "pelinar/core/spam_handling.hpp"

using namespace pelinar::core;

namespace {

// The defaults make a row that can be a candidate: unread, in INBOX and dated after kCutoff. A
// test then changes just the field it is about.
MessageRow row(std::uint32_t uid, std::string from, std::string subject = "Ahoj", bool seen = false,
               std::string date = "2026-12-16T10:00:00+00:00", std::string folder = "INBOX") {
  MessageRow r;
  r.folder = std::move(folder);
  r.uid = uid;
  r.from_email = std::move(from);
  r.subject = std::move(subject);
  r.seen = seen;
  r.date = std::move(date);
  return r;
}

// An empty ucet makes the rule apply whatever account is checked, which most cases here rely on.
SpamPravidlo rule(std::string druh, std::string hodnota, std::string ucet = "") {
  return SpamPravidlo{"s1", std::move(druh), std::move(hodnota), std::move(ucet), ""};
}

// The candidates are pointers to rows, so the UIDs have to be read while those rows still exist.
std::vector<std::uint32_t> uids(const std::vector<const MessageRow*>& rows) {
  std::vector<std::uint32_t> out;
  for (const auto* r : rows) out.push_back(r->uid);
  return out;
}

// Six days before the default date of row() and in the same form, with the +00:00 offset.
const std::string kCutoff = "2026-12-10T10:00:00+00:00";

}  // namespace

// A value starting with "@" covers the domain and its subdomains, but only at a dot:
// mail.example.com matches, xexample.com does not. A full address must match as a whole, so "jan@"
// is not covered by "jana@". A blank address is never covered, not even by an empty value.
TEST(SpamSenderRule, ValuesAndAddresses) {
  struct Case {
    const char* hodnota;
    const char* address;
    bool covered;
  };
  const Case cases[] = {
      {"@example.com", "jana@example.com", true},
      {"@example.com", "jana@mail.example.com", true},  // a subdomain
      {"@example.com", "jana@a.b.example.com", true},
      {"@example.com", "jana@xexample.com", false},  // longer domain, no dot before
      {"@example.com", "jana@example.com.sk", false},
      {"@example.com", "  Jana@EXAMPLE.com ", true},  // trimmed and lower-cased
      {"jana@example.com", "jana@example.com", true},
      {"jana@example.com", "JANA@example.com", true},
      {"jana@example.com", "jan@example.com", false},
      {"jana@example.com", "x-jana@example.com", false},
      {"jana@example.com", "", false},
      {"@example.com", "   ", false},
      {"", "", false},
      {"@", "jana@", false},  // "@" alone covers nothing
      {"", "jana@example.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sender_matches_rule(c.hodnota, c.address), c.covered) << c.hodnota << " / " << c.address;
}

TEST(SpamPlan, RulesDecideEveryInboxRowAndAllowWins) {
  struct Case {
    const char* name;
    std::vector<SpamPravidlo> rules;
    std::vector<std::uint32_t> spam;
  };
  // UID 2 is read and old but still subject to the rules, which ignore both. UID 5 has a blocked
  // sender yet is never expected, because it lies outside INBOX.
  const std::vector<MessageRow> rows = {
      row(1, "jana@firma.sk"),
      row(2, "spam@zly.sk", "Ahoj", /*seen=*/true, "2001-01-01T00:00:00+00:00"),  // read and old
      row(3, "peter@zly.sk"),
      row(4, "iny@dobry.sk", "VÝHRA pre vás"),
      row(5, "spam@zly.sk", "Ahoj", false, "2026-12-16T10:00:00+00:00", "Projekt"),  // not the inbox
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"block a domain", {rule("blok", "@zly.sk")}, {2, 3}},
      {"allow beats block after it", {rule("blok", "@zly.sk"), rule("povol", "peter@zly.sk")}, {2}},
      {"allow beats block before it", {rule("povol", "peter@zly.sk"), rule("blok", "@zly.sk")}, {2}},
      {"word without accents or case", {rule("slovo", "vyhra")}, {4}},
      {"word with accents", {rule("slovo", "výhra")}, {4}},
      {"empty word catches nothing", {rule("slovo", "")}, {}},
      {"unknown kind", {rule("iny", "@zly.sk")}, {}},
      {"other account", {rule("blok", "@zly.sk", "druhy@example.test")}, {}},
      {"own account in other case", {rule("blok", "@zly.sk", "Test@Example.TEST")}, {2, 3}},
      {"allow covers a word too", {rule("slovo", "výhra"), rule("povol", "@dobry.sk")}, {}},
  };
  for (const auto& c : cases) {
    SpamNastavenie settings;
    settings.pravidla = c.rules;
    // With scoring off there are no candidates, so the outcome depends on the rules alone.
    settings.skore = false;
    auto plan = plan_spam_check("test@example.test", rows, settings, kCutoff);
    EXPECT_EQ(plan.rule_spam, c.spam) << c.name;
    EXPECT_TRUE(plan.candidates.empty()) << c.name;
  }
}

// Each insert goes to the front, so the rows run 102, 101, 100, 1 to 45, 46. UID 102 has no date,
// 100 is too old and 46 is read. That leaves 101 and then 1 to 39, which makes forty.
TEST(SpamPlan, CandidatesAreRecentUnreadAndAtMostForty) {
  std::vector<MessageRow> rows;
  for (std::uint32_t uid = 1; uid <= 45; ++uid) rows.push_back(row(uid, "a@b.sk"));
  rows.push_back(row(46, "a@b.sk", "x", /*seen=*/true));
  rows.insert(rows.begin(), row(100, "a@b.sk", "x", false, "2026-12-10T09:59:59+00:00"));  // one second too old
  rows.insert(rows.begin(), row(101, "a@b.sk", "x", false, kCutoff));                      // exactly the cut-off
  rows.insert(rows.begin(), row(102, "a@b.sk", "x", false, ""));                           // no date
  SpamNastavenie settings;
  auto plan = plan_spam_check("test@example.test", rows, settings, kCutoff);
  auto taken = uids(plan.candidates);
  ASSERT_EQ(taken.size(), 40u);
  // A row dated exactly at the cut-off still counts as recent.
  EXPECT_EQ(taken.front(), 101u);
  EXPECT_EQ(taken.back(), 39u);  // the 41st candidate (UID 40) is left alone

  settings.skore = false;
  EXPECT_TRUE(plan_spam_check("test@example.test", rows, settings, kCutoff).candidates.empty());

  // A row decided by a rule is no candidate and does not count toward the forty.
  settings.skore = true;
  settings.pravidla = {rule("blok", "a@b.sk")};
  plan = plan_spam_check("test@example.test", rows, settings, kCutoff);
  EXPECT_TRUE(plan.candidates.empty());
  // All 49 rows are caught, including the read, the old and the undated one, because rules have no
  // age or unread condition.
  EXPECT_EQ(plan.rule_spam.size(), rows.size());
}

TEST(SpamPlan, CutoffIsSevenDaysInTheStoresDateForm) {
  auto now = parse_rfc3339("2026-12-17T20:15:42.123456Z");
  ASSERT_TRUE(now);
  // The fraction of a second is dropped and Z becomes +00:00, so the result has the same form as
  // the row dates.
  EXPECT_EQ(spam_cutoff(*now), "2026-12-10T20:15:42+00:00");
}

// The result keeps the order of the rows and is not sorted by UID: 7, 3, 9 stays as it is. A known
// UID with no row, such as 11, has no effect, and an empty set makes every row new.
TEST(NewMailRows, RowsNotCachedBeforeInTheirOrder) {
  const std::vector<MessageRow> rows = {row(7, "a"), row(3, "b"), row(9, "c")};
  auto take = [&](const std::set<std::uint32_t>& known) {
    std::vector<std::uint32_t> out;
    for (const auto& r : select_new_rows(rows, known)) out.push_back(r.uid);
    return out;
  };
  EXPECT_EQ(take({}), (std::vector<std::uint32_t>{7, 3, 9}));
  EXPECT_EQ(take({3}), (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(take({3, 7, 9, 11}), (std::vector<std::uint32_t>{}));
}
