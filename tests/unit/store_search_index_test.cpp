// The search index: the date order of its keys, that the indexed search gives exactly the scan's
// rows (a property test over random queries on a seeded cache), that every kind of write keeps
// it in step, and the start-up build of a store that has no index yet.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "pelinar/core/search_index.hpp"
#include "store_test_util.hpp"

using namespace pelinar;
using core::MessageRow;
using core::SearchQuery;
namespace si = core::search_index;

// ================================================================ date order

TEST(SearchIndexDateRank, CanonicalDatesInOrder) {
  struct Case {
    const char* date;
    std::int64_t rank;
  };
  // Places: year 2·10·10·10, month 2·10, day 4·10, hour 3·10, minutes 6·10, seconds 6·10.
  constexpr std::int64_t kSecond = 1, kMinute = 60, kHour = 3600, kDay = 30 * kHour, kMonth = 40 * kDay,
                         kYear = 20 * kMonth;
  for (const auto& c : {
           Case{"", 0},
           Case{"1000-00-00T00:00:00+00:00", 0},
           Case{"1000-00-00T00:00:01+00:00", kSecond},
           Case{"1000-00-00T00:01:00+00:00", kMinute},
           Case{"1000-00-00T01:00:00+00:00", kHour},
           Case{"1000-00-01T00:00:00+00:00", kDay},
           Case{"1000-01-00T00:00:00+00:00", kMonth},
           Case{"1001-00-00T00:00:00+00:00", kYear},
           Case{"2999-19-39T29:59:59+00:00", si::kRankCount - 1},
           Case{"2025-03-05T13:30:07+00:00", 1025 * kYear + 3 * kMonth + 5 * kDay + 13 * kHour + 30 * kMinute + 7},
       }) {
    EXPECT_EQ(si::date_rank(c.date), c.rank) << c.date;
  }
}

TEST(SearchIndexDateRank, TextsOutsideTheFormFallBetweenTheirNeighbours) {
  struct Case {
    const char* date;
    const char* same_as;
  };
  for (const auto& c : {
           Case{"2025-03-05", "2025-03-05T00:00:00"},               // ends early: lowest rest
           Case{"2025-03-05 13:30:00", "2025-03-05T00:00:00"},      // ' ' below 'T'
           Case{"2025-03-05t13:30:00", "2025-03-05T29:59:59"},      // 't' above 'T': highest rest
           Case{"2025-13-45T99:99:99+00:00", "2025-13-39T29:59:59"},  // day above its range: highest rest
           Case{"0999-12-31T23:59:59+00:00", ""},                   // before the year 1000
           Case{"3000-01-01T00:00:00+00:00", "2999-19-39T29:59:59"},
           Case{"Mon, 5 Mar 2025", "2999-19-39T29:59:59"},
           Case{"2025-03-05T13:30:00.123+00:00", "2025-03-05T13:30:00"},
           Case{"2025-03-05T13:30:00Z", "2025-03-05T13:30:00"},
       }) {
    EXPECT_EQ(si::date_rank(c.date), si::date_rank(c.same_as)) << c.date;
  }
}

// The property everything rests on: a greater text never has a smaller bucket.
TEST(SearchIndexDateRank, NeverDecreasesAsTheTextGrows) {
  std::mt19937 rng(4105);
  const std::string alphabet = "0123456789-T:+ Zz\x7f\xc3";
  const std::string canonical = "2025-03-05T13:30:07+00:00";
  auto random_text = [&] {
    std::string s = canonical.substr(0, std::uniform_int_distribution<std::size_t>(0, canonical.size())(rng));
    // Change a few bytes to other digits or to bytes outside the form.
    for (int k = std::uniform_int_distribution<int>(0, 3)(rng); k > 0 && !s.empty(); --k)
      s[std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng)] =
          alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return s;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) texts.push_back(random_text());
  std::sort(texts.begin(), texts.end());
  for (std::size_t i = 1; i < texts.size(); ++i)
    ASSERT_LE(si::date_rank(texts[i - 1]), si::date_rank(texts[i])) << texts[i - 1] << " < " << texts[i];
  // Distinct seconds of canonical dates get distinct buckets.
  std::set<std::int64_t> ranks;
  for (int s = 0; s < 3 * 86400; s += 7) {
    auto date = fmt::format("2024-02-{:02}T{:02}:{:02}:{:02}+00:00", 28 + s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
    ASSERT_TRUE(ranks.insert(si::date_rank(date)).second) << date;
  }
}

TEST(SearchIndexKeys, LaterDatesHaveSmallerKeys) {
  EXPECT_LT(si::key_first(si::date_rank("2025-01-02T00:00:00+00:00")),
            si::key_first(si::date_rank("2025-01-01T00:00:00+00:00")));
  EXPECT_EQ(si::key_first(0), si::kLowestBucketFirst);
  EXPECT_EQ(si::bucket_of(si::kLowestBucketFirst + 5'000'000), si::bucket_of(si::kLowestBucketFirst));
  EXPECT_NE(si::bucket_of(si::kLowestBucketFirst - 1), si::bucket_of(si::kLowestBucketFirst));
}

TEST(SearchIndexFold, FoldsAndEndsAtNul) {
  EXPECT_EQ(si::fold_field("Žltá RUŽA"), "zlta ruza");
  EXPECT_EQ(si::fold_field(std::string("pred\0po", 7)), "pred");
  EXPECT_EQ(si::fold_field(""), "");
}

// ================================================================ a seeded cache

namespace {

const char* const kWords[] = {
    "faktúra", "Objednávka", "stretnutie", "ZMLUVA", "ponuka", "projekt", "termín", "porada", "rozpočet", "žiadosť",
    "dodávka", "úhrada", "reklamácia", "cenník", "Ďakujem", "pozdravom", "štvrťrok", "účtovníctvo", "zľava", "Straße",
    "naïve", "ÆON", "İstanbul", "Москва", "ΣΟΦΙΑ", "50%", "a_b", "\"úvodzovky\"", "x' OR 1=1 --", "a|b", "e-mail",
    "invoice", "meeting", "semestrami", "ab", "č", "q", "ß", "ŽLTÁ", "Žltý", "kôň", "ŇUFAŤ", "ďateľ", "ôsmy", "v", "na",
    "so", "pre", "že", "sa"};
const char* const kNames[] = {"Ján Novák", "Mária Šimková", "Peter Kováč", "Eva", "ĽUBOMÍR KRÁĽ", "Zuzana Ďurica", ""};
const char* const kEmails[] = {"jan.novak@firma.sk", "maria@posta.sk", "peter@example.test", "eva_x@obchod.eu",
                               "lubo%kral@test.sk", ""};
const char* const kFolders[] = {"INBOX", "Sent", "Archív", "Projekty"};

// Dates: mostly canonical seconds, some shared, some empty, some outside the form.
std::string random_date(std::mt19937& rng) {
  int pick = std::uniform_int_distribution<int>(0, 99)(rng);
  if (pick < 6) return "";
  if (pick < 9) {
    const char* odd[] = {"2024-03-05", "garbage", "2024-13-45T99:99:99+00:00", "9999-12-31T23:59:59+00:00",
                         "0999-01-01T00:00:00+00:00", "2024-03-05T10:00:00Z", "2024-03-05 10:00"};
    return odd[std::uniform_int_distribution<std::size_t>(0, std::size(odd) - 1)(rng)];
  }
  if (pick < 20) return "2024-06-01T12:00:00+00:00";  // many messages of one second
  std::int64_t t = 1'690'000'000 + std::uniform_int_distribution<std::int64_t>(0, 60'000'000)(rng);
  std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&a)[N]) {
  return a[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

std::string sentence(std::mt19937& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) s += (i ? " " : "") + std::string(pick(rng, kWords));
  return s;
}

MessageRow random_message(std::mt19937& rng, std::uint32_t uid) {
  MessageRow m;
  m.uid = uid;
  m.subject = sentence(rng, std::uniform_int_distribution<int>(0, 5)(rng));
  m.from_name = pick(rng, kNames);
  m.from_email = pick(rng, kEmails);
  m.date = random_date(rng);
  m.seen = rng() % 3 != 0;
  m.flagged = rng() % 11 == 0;
  m.snippet = rng() % 5 == 0 ? sentence(rng, 3) : "";
  m.size = 100 + uid;
  m.has_attachments = rng() % 4 == 0;
  return m;
}

struct RandomBody {
  std::optional<std::string> html, text;
  std::string att;
};

RandomBody random_body(std::mt19937& rng) {
  RandomBody b;
  if (rng() % 4 != 0) b.text = sentence(rng, std::uniform_int_distribution<int>(5, 60)(rng));
  if (rng() % 3 == 0) b.html = "<p style=\"color:red\">" + sentence(rng, std::uniform_int_distribution<int>(5, 40)(rng)) + "</p>";
  if (b.text && rng() % 15 == 0) *b.text += std::string("\0skryté slovo za nulou", 22);
  if (rng() % 4 == 0) b.att = std::string(pick(rng, kWords)) + ".pdf";
  return b;
}

// Picks a query word out of what is cached: a piece of 1 to 8 characters of some field, sometimes
// in upper case, with accents put back, or with a LIKE wildcard in it.
class QueryMaker {
 public:
  explicit QueryMaker(std::uint32_t seed) : rng_(seed) {}

  SearchQuery next() {
    SearchQuery q;
    int words = std::uniform_int_distribution<int>(0, 3)(rng_);
    for (int i = 0; i < words; ++i) q.words.push_back(word());
    if (rng_() % 4 == 0) q.sender = piece(rng_() % 2 ? pick(rng_, kNames) : pick(rng_, kEmails));
    if (rng_() % 5 == 0) q.date_from = day();
    if (rng_() % 5 == 0) q.date_to = day();
    q.unread_only = rng_() % 6 == 0;
    q.with_attachments = rng_() % 6 == 0;
    const std::uint16_t limits[] = {1, 3, 10, 100, 300};
    q.limit = limits[std::uniform_int_distribution<std::size_t>(0, std::size(limits) - 1)(rng_)];
    return q;
  }

 private:
  std::string piece(std::string_view text) {
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      chars.push_back(text.substr(i, n));
      i += n;
    }
    if (chars.empty()) return "";
    std::size_t len = std::uniform_int_distribution<std::size_t>(1, 8)(rng_);
    std::size_t start = std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(rng_);
    std::string out;
    for (std::size_t i = start; i < std::min(chars.size(), start + len); ++i) out += chars[i];
    return out;
  }

  std::string word() {
    int kind = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (kind < 3) return std::string(pick(rng_, kWords)) + "xyz";  // found nowhere
    // Two words run together: every piece of it is common, the whole of it rare or nowhere.
    if (kind < 6) return std::string(pick(rng_, kWords)) + pick(rng_, kWords);
    // A word's beginning, as the ladder asks for it.
    if (kind < 9) {
      std::string_view whole = pick(rng_, kWords);
      std::size_t end = 0;
      for (int chars = 0; end < whole.size() && chars < 4; ++chars)
        do ++end; while (end < whole.size() && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80);
      return std::string(whole.substr(0, end));
    }
    std::string w = piece(rng_() % 3 == 0 ? sentence(rng_, 3) : std::string(pick(rng_, kWords)));
    if (kind < 15) {
      std::string upper;
      for (char c : w) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      w = upper;
    } else if (kind < 25) {
      const std::pair<const char*, const char*> accents[] = {{"a", "á"}, {"z", "ž"}, {"c", "Č"}, {"s", "š"}, {"o", "ô"}};
      for (auto [plain, accented] : accents)
        if (auto at = w.find(plain); at != std::string::npos) w.replace(at, 1, accented);
    } else if (kind < 30 && !w.empty()) {
      w[std::uniform_int_distribution<std::size_t>(0, w.size() - 1)(rng_)] = rng_() % 2 ? '%' : '_';
    } else if (kind < 33) {
      w = " \t" + w + "\u00A0";
    }
    return w;
  }

  std::string day() {
    if (rng_() % 10 == 0) return rng_() % 2 ? "2024-06-01" : "2024";
    return fmt::format("{:04}-{:02}-{:02}", 2023 + rng_() % 3, 1 + rng_() % 12, 1 + rng_() % 28);
  }

  std::mt19937 rng_;
};

class SearchIndexTest : public test::StoreTest {
 protected:
  // A cache of `n` messages over two accounts and four folders, a body for most of them, and
  // 1,100 messages of one second (more than one key bucket holds).
  void seed(std::uint32_t n, std::uint32_t seed_value) {
    std::mt19937 rng(seed_value);
    std::map<std::pair<std::string, std::string>, std::vector<MessageRow>> by_folder;
    for (std::uint32_t uid = 1; uid <= n; ++uid) {
      std::string account = uid % 3 ? "a" : "b";
      std::string folder = pick(rng, kFolders);
      by_folder[{account, folder}].push_back(random_message(rng, uid));
    }
    for (auto& [key, rows] : by_folder) {
      ASSERT_TRUE(core::messages_upsert(*store, key.first, key.second, rows).has_value());
      for (const auto& r : rows) {
        if (rng() % 5 == 0) continue;
        auto b = random_body(rng);
        ASSERT_TRUE(core::body_put(*store, key.first, key.second, r.uid, b.html, b.text, b.att).has_value());
      }
    }
    std::vector<MessageRow> same_second;
    for (std::uint32_t uid = 1; uid <= 1100; ++uid) {
      MessageRow m = random_message(rng, uid);
      m.date = "2023-11-11T11:11:11+00:00";
      same_second.push_back(std::move(m));
    }
    ASSERT_TRUE(core::messages_upsert(*store, "c", "Hromadné", same_second).has_value());
  }

  // Runs `count` random queries; each must give the scan's rows exactly.
  void expect_index_agrees(std::uint32_t seed_value, int count) {
    QueryMaker maker(seed_value);
    int nonempty = 0;
    for (int i = 0; i < count; ++i) {
      SearchQuery q = maker.next();
      auto indexed = core::messages_search(*store, q);
      auto scanned = core::messages_search_scan(*store, q);
      ASSERT_TRUE(indexed.has_value()) << indexed.error().display();
      ASSERT_TRUE(scanned.has_value()) << scanned.error().display();
      nonempty += !scanned->empty();
      ASSERT_EQ(*indexed, *scanned) << describe(q);
    }
    // The queries found something often enough to mean something.
    EXPECT_GT(nonempty, count / 3);
  }

  static std::string describe(const SearchQuery& q) {
    std::string s = "words:";
    for (const auto& w : q.words) s += " [" + w + "]";
    s += " sender: [" + q.sender.value_or("-") + "] from: " + q.date_from.value_or("-") + " to: " +
         q.date_to.value_or("-") + fmt::format(" unread {} att {} limit {}", q.unread_only, q.with_attachments, q.limit);
    return s;
  }

  void expect_index_consistent() {
    exec("INSERT INTO search_text(search_text) VALUES('integrity-check')");
    exec("INSERT INTO search_grams(search_grams) VALUES('integrity-check')");
    EXPECT_EQ(scalar("SELECT count(*) FROM messages"), scalar("SELECT count(*) FROM search_keys"));
    EXPECT_EQ(scalar("SELECT count(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM search_keys k WHERE "
                     "k.account_id=m.account_id AND k.folder=m.folder AND k.uid=m.uid)"),
              "0");
    // The keys' switches are the messages' own.
    EXPECT_EQ(scalar("SELECT count(*) FROM messages m JOIN search_keys k ON k.account_id=m.account_id AND "
                     "k.folder=m.folder AND k.uid=m.uid WHERE k.seen IS NOT m.seen OR k.has_attachments IS NOT m.has_attachments"),
              "0");
  }

  // How many index entries contain the folded phrase (whether or not their message still exists).
  std::string entries_with(const std::string& phrase) {
    return scalar("SELECT count(*) FROM search_text WHERE search_text MATCH '\"" + phrase + "\"'");
  }
};

// AddressSanitizer makes every query and its scan several times slower; the two long property
// runs below then take a tenth of their queries, so that they end within the suite's time limit.
#ifdef __SANITIZE_ADDRESS__
constexpr int kLongRunShare = 10;
#else
constexpr int kLongRunShare = 1;
#endif

}  // namespace

TEST_F(SearchIndexTest, IndexedSearchGivesTheScansRows) {
  seed(1500, 1);
  expect_index_consistent();
  expect_index_agrees(2, 2500 / kLongRunShare);
}

// A message that holds every trigram of a word is found only where the trigrams stand one after
// the other in one field: repeated trigrams, trigrams split over two fields or over two places,
// the sender's two fields, and words found under a switch.
TEST_F(SearchIndexTest, WordsAreFoundOnlyWhereTheyStandWhole) {
  struct Message {
    const char* subject;
    const char* snippet;
    const char* name;
    const char* email;
    const char* text;
  };
  const Message messages[] = {
      {"banana nan", "", "", "", ""},              // 1
      {"aaa", "", "", "", "aaaa"},                 // 2
      {"aba bab", "", "", "", "ababab"},           // 3
      {"xqrs", "qrst", "", "", ""},                // 4: xqr, qrs and rst, in two fields
      {"abcdef cdefg bcde", "", "", "", ""},       // 5: every trigram of abcdefg, never in a row
      {"", "", "Ján", "ovak@firma.sk", "abcdefg"},  // 6
      {"Ťažká úloha", "", "Novák", "x@y.sk", "abab bab"},  // 7
  };
  std::vector<MessageRow> rows;
  for (std::uint32_t i = 0; i < std::size(messages); ++i) {
    MessageRow m = test::message(i + 1, fmt::format("2025-01-0{}T10:00:00+00:00", i + 1), messages[i].subject);
    m.snippet = messages[i].snippet;
    m.from_name = messages[i].name;
    m.from_email = messages[i].email;
    m.seen = i % 2 == 0;
    rows.push_back(std::move(m));
  }
  ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX", rows).has_value());
  for (std::uint32_t i = 0; i < std::size(messages); ++i)
    ASSERT_TRUE(core::body_put(*store, "a", "INBOX", i + 1, std::nullopt, messages[i].text, "").has_value());

  struct Case {
    SearchQuery query;
    std::vector<std::uint32_t> uids;  // newest first
  };
  const Case cases[] = {
      {{.words = {"nanan"}}, {}},
      {{.words = {"anana"}}, {1}},
      {{.words = {"aaaa"}}, {2}},
      {{.words = {"aaaaa"}}, {}},
      {{.words = {"ababab"}}, {3}},
      {{.words = {"abab"}}, {7, 3}},
      {{.words = {"babab"}}, {3}},
      {{.words = {"xqrst"}}, {}},
      {{.words = {"qrst"}}, {4}},
      {{.words = {"abcdefg"}}, {6}},
      {{.words = {"cdef"}}, {6, 5}},
      {{.words = {"cdef"}, .unread_only = true}, {6}},
      {{.words = {"bcdefg", "cdef"}}, {6}},
      {{.sender = "janovak"}, {}},
      {{.sender = "ovak"}, {7, 6}},
      {{.sender = "ovak", .words = {"ulo"}}, {7}},
      {{.words = {"tazka ulo"}}, {7}},
      {{.words = {"ťažká", "úLOHA", "bab"}}, {7}},
      {{.words = {"ťažká", "úLOHA", "bab"}, .unread_only = true}, {}},
      {{.words = {"ťažká", "úLOHA", "bab"}, .with_attachments = true}, {}},
  };
  for (const auto& c : cases) {
    auto indexed = core::messages_search(*store, c.query);
    auto scanned = core::messages_search_scan(*store, c.query);
    ASSERT_TRUE(indexed.has_value()) << indexed.error().display();
    ASSERT_TRUE(scanned.has_value()) << scanned.error().display();
    EXPECT_EQ(test::uids_of(*indexed), c.uids) << describe(c.query);
    EXPECT_EQ(*indexed, *scanned) << describe(c.query);
  }
}

TEST_F(SearchIndexTest, WritesAfterIndexingKeepItInStep) {
  seed(800, 3);
  std::mt19937 rng(4);
  for (int round = 0; round < 40; ++round) {
    std::string account = rng() % 2 ? "a" : "b";
    std::string folder = pick(rng, kFolders);
    std::uint32_t uid = 1 + rng() % 900;
    switch (rng() % 8) {
      case 0: {  // new rows, and rows already cached (flags only)
        std::vector<MessageRow> rows;
        for (int k = 0; k < 20; ++k) rows.push_back(random_message(rng, 1 + rng() % 1200));
        ASSERT_TRUE(core::messages_upsert(*store, account, folder, rows).has_value());
        break;
      }
      case 1: {  // a body written, or replaced
        auto b = random_body(rng);
        ASSERT_TRUE(core::body_put(*store, account, folder, uid, b.html, b.text, b.att).has_value());
        break;
      }
      case 2:
        ASSERT_TRUE(core::messages_delete_uids(*store, account, folder, {uid, uid + 1, uid + 7}).has_value());
        break;
      case 3:
        ASSERT_TRUE(core::messages_prune(*store, account, folder, {uid, uid + 50}, rng() % 2 == 0).has_value());
        break;
      case 4:
        ASSERT_TRUE(core::messages_set_flag_uids(*store, account, folder, {uid}, "seen", true).has_value());
        break;
      case 5:  // what other features' own statements do
        exec(fmt::format("UPDATE bodies SET att_names = 'doplnené meno.pdf' WHERE account_id='{}' AND uid={}", account, uid));
        exec(fmt::format("UPDATE messages SET subject = 'Nový predmet č. {}', date = '2025-0{}-01T00:00:00+00:00' "
                         "WHERE account_id='{}' AND uid={}",
                         round, 1 + round % 9, account, uid));
        break;
      case 6:
        exec(fmt::format("DELETE FROM bodies WHERE account_id='{}' AND uid % 13 = {}", account, uid % 13));
        break;
      case 7:
        ASSERT_TRUE(core::folder_uidvalidity_check(*store, account, folder, 1 + rng() % 3).has_value());
        break;
    }
  }
  expect_index_consistent();
  expect_index_agrees(5, 800 / kLongRunShare);
}

TEST_F(SearchIndexTest, RemovedRowsLeaveNoEntries) {
  ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX", {test::message(1, "2025-01-01T10:00:00+00:00", "Ťava v púšti")})
                  .has_value());
  ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 1, "<b>kaktus</b>", "Oáza", "mapa.pdf").has_value());
  EXPECT_EQ(entries_with("tava"), "1");
  EXPECT_EQ(entries_with("kaktus"), "1");

  // A new body replaces the old one's entries.
  ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 1, std::nullopt, "Piesok", "").has_value());
  EXPECT_EQ(entries_with("kaktus"), "0");
  EXPECT_EQ(entries_with("oaza"), "0");
  EXPECT_EQ(entries_with("piesok"), "1");

  // A new UIDVALIDITY drops the folder's rows and their entries.
  ASSERT_TRUE(core::folder_uidvalidity_check(*store, "a", "INBOX", 7).has_value());
  ASSERT_TRUE(core::folder_uidvalidity_check(*store, "a", "INBOX", 8).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "0");
  EXPECT_EQ(entries_with("tava"), "0");
  EXPECT_EQ(entries_with("piesok"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM search_keys"), "0");
  expect_index_consistent();

  // Pruned and deleted rows are no longer found.
  std::vector<MessageRow> rows;
  for (std::uint32_t uid = 1; uid <= 6; ++uid) rows.push_back(test::message(uid, "2025-02-01T10:00:00+00:00", "Kamzík"));
  ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX", rows).has_value());
  ASSERT_TRUE(core::messages_prune(*store, "a", "INBOX", {2, 4}, true).has_value());
  ASSERT_TRUE(core::messages_delete_uids(*store, "a", "INBOX", {4}).has_value());
  auto found = core::messages_search(*store, SearchQuery{.words = {"kamzik"}});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(test::uids_of(*found), std::vector<std::uint32_t>{2});
  EXPECT_EQ(entries_with("kamzik"), "1");
  expect_index_consistent();
}

TEST_F(SearchIndexTest, ExistingStoreIsIndexedAtStartUp) {
  // A store of an older version: the cache without any index.
  seed(300, 6);
  exec("DROP TABLE search_text; DROP TABLE search_grams; DROP TABLE search_keys; DROP TABLE search_state;"
       "DROP TRIGGER search_messages_insert; DROP TRIGGER search_messages_delete; DROP TRIGGER search_messages_update;"
       "DROP TRIGGER search_bodies_insert; DROP TRIGGER search_bodies_delete; DROP TRIGGER search_bodies_update;"
       "DROP TRIGGER search_messages_switches;");
  const std::string messages = scalar("SELECT count(*) FROM messages");
  const std::string bodies = scalar("SELECT count(*) FROM bodies");
  store.reset();

  auto reopened = core::store_open(dir.path() / "data" / "pelinar.sqlite");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
  store = *reopened;
  EXPECT_EQ(scalar("SELECT complete FROM search_state"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), messages);
  EXPECT_EQ(scalar("SELECT count(*) FROM bodies"), bodies);
  expect_index_consistent();
  expect_index_agrees(7, 300);
}

// The words kept for telling at once that a piece stands nowhere: longest runs of ASCII letters
// and digits and of characters beyond ASCII, each once.
TEST(SearchIndexWords, RunsOfWordBytes) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {{"", "[]"},
               {"faktura c. 42/2024, faktura", R"(["faktura","c","42","2024"])"},
               {"<p style=\"x:1\">tazka uloha</p>", R"(["p","style","x","1","tazka","uloha"])"},
               {"jan.novak@firma.sk", R"(["jan","novak","firma","sk"])"},
               {"москва ωμέγα\u00a0nbsp", R"(["москва","ωμέγα)" "\u00a0" R"(nbsp"])"},
               {"a_b-c%d", R"(["a","b","c","d"])"}};
  for (const auto& c : cases) EXPECT_EQ(si::words_as_json(c.text), c.json) << c.text;
}

// A store indexed before it kept words gets them at start-up; until then, and whenever a word
// stands nowhere, the answers are the scan's.
TEST_F(SearchIndexTest, WordsOfAnExistingIndexAreKeptAtStartUp) {
  seed(300, 14);
  exec("DELETE FROM search_vocabulary; INSERT INTO search_vocabulary_text(search_vocabulary_text) VALUES('delete-all');"
       "DELETE FROM search_vocabulary_state");
  expect_index_agrees(15, 200);
  store.reset();
  auto reopened = core::store_open(dir.path() / "data" / "pelinar.sqlite");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
  store = *reopened;
  EXPECT_EQ(scalar("SELECT count(*) FROM search_vocabulary_state"), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM search_vocabulary WHERE word IN ('faktura', 'zmluva', 'stvrtrok')"), "3");
  EXPECT_EQ(scalar("SELECT count(*) FROM search_vocabulary_text WHERE search_vocabulary_text MATCH '\"vrtro\"'"), "1");
  expect_index_agrees(16, 300);
  // Words of messages written later are kept as they come; a word of a removed message stays
  // kept and only sends its search the long way.
  std::mt19937 rng(17);
  MessageRow m = random_message(rng, 9001);
  m.subject = "Prílohakvapka neslýchaná";
  ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX", {m}).has_value());
  ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 9001, std::nullopt, "textovaslovanka", "").has_value());
  for (const char* word : {"prilohakvapka", "neslychana", "textovaslovanka"})
    EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM search_vocabulary WHERE word = '{}'", word)), "1") << word;
  for (const char* word : {"kvapka", "slovank", "Prílohakvapka"}) {
    SearchQuery q{.words = {word}};
    EXPECT_EQ(test::uids_of(*core::messages_search(*store, q)), std::vector<std::uint32_t>{9001}) << word;
  }
  ASSERT_TRUE(core::messages_delete_uids(*store, "a", "INBOX", {9001}).has_value());
  EXPECT_TRUE(core::messages_search(*store, {.words = {"kvapka"}})->empty());
  expect_index_agrees(18, 200);
}

TEST_F(SearchIndexTest, KeysWithoutSwitchesGetThemAtStartUp) {
  // An index of an older version: its keys do not carry the switches.
  seed(300, 8);
  exec("DROP TRIGGER search_messages_switches;"
       "ALTER TABLE search_keys DROP COLUMN seen; ALTER TABLE search_keys DROP COLUMN has_attachments;");
  store.reset();

  auto reopened = core::store_open(dir.path() / "data" / "pelinar.sqlite");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
  store = *reopened;
  EXPECT_EQ(scalar("SELECT count(*) FROM search_keys WHERE seen = 0"), scalar("SELECT count(*) FROM messages WHERE seen = 0"));
  EXPECT_EQ(scalar("SELECT count(*) FROM search_keys WHERE has_attachments = 1"),
            scalar("SELECT count(*) FROM messages WHERE has_attachments = 1"));
  expect_index_consistent();
  // And they follow the messages from then on.
  ASSERT_TRUE(core::messages_set_flag_uids(*store, "a", "INBOX", {1, 2, 3, 4, 5, 6}, "seen", false).has_value());
  exec("UPDATE messages SET has_attachments = 1 - has_attachments WHERE uid % 7 = 0");
  expect_index_consistent();
  expect_index_agrees(9, 300);
}

TEST_F(SearchIndexTest, InterruptedBuildGoesOnAtTheNextStart) {
  seed(300, 8);
  // As if the build had stopped after some batches: part of the messages keyed, not complete.
  exec("INSERT INTO search_text(search_text) VALUES('delete-all'); INSERT INTO search_grams(search_grams) "
       "VALUES('delete-all'); DELETE FROM search_keys; UPDATE search_state SET complete = 0");
  // Writes go on meanwhile: new messages are keyed at once, bodies of messages without a key
  // leave the index alone.
  std::mt19937 rng(13);
  std::vector<MessageRow> fresh;
  for (std::uint32_t uid = 5001; uid <= 5050; ++uid) fresh.push_back(random_message(rng, uid));
  ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX", fresh).has_value());
  for (std::uint32_t uid : {5001u, 5002u, 1u, 2u, 3u}) {
    auto b = random_body(rng);
    ASSERT_TRUE(core::body_put(*store, "a", "INBOX", uid, b.html, b.text, b.att).has_value());
  }
  ASSERT_TRUE(core::messages_delete_uids(*store, "a", "INBOX", {4, 5003}).has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM search_keys"), "49");
  // While the build is unfinished the search falls back to the scan and still finds everything.
  expect_index_agrees(9, 100);
  store.reset();

  auto reopened = core::store_open(dir.path() / "data" / "pelinar.sqlite");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
  store = *reopened;
  EXPECT_EQ(scalar("SELECT complete FROM search_state"), "1");
  expect_index_consistent();
  expect_index_agrees(10, 300);
}

TEST_F(SearchIndexTest, AnotherFoldingIsIndexedAgain) {
  seed(200, 11);
  exec("UPDATE search_state SET version = 'index 0'");
  // A stale entry that a rebuild must not keep.
  exec("INSERT INTO search_text(rowid, subject) VALUES (-999, 'stale entry')");
  store.reset();
  auto reopened = core::store_open(dir.path() / "data" / "pelinar.sqlite");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
  store = *reopened;
  EXPECT_NE(scalar("SELECT version FROM search_state"), "index 0");
  EXPECT_EQ(entries_with("stale"), "0");
  expect_index_consistent();
  expect_index_agrees(12, 200);
}
