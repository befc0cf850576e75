// The message cache on a real SQLite file: upsert, prune, flags, seen, delete, bodies, the
// cross-account lists, UIDVALIDITY, and reading rows that are not what they should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "store_test_util.hpp"

using namespace pelinar;
using core::MessageRow;
using test::message;
using test::StoreTest;
using test::uids_of;

namespace {

// Runs the message cache's operations on the store that the base fixture opens, and checks the
// outcome through the cache's own reads as well as through plain SQL. The helpers fill a folder
// with rows or bodies and give back what is left as sorted UIDs or a comma-separated text. Many
// tests loop over a table of cases: some empty the tables before each case, while others carry the
// state on, so that a case's expectation depends on those before it. Failures are provoked with
// SQLite triggers that abort on a chosen UID, which shows whether an operation rolls back as a
// whole.
class MessagesTest : public StoreTest {
 protected:
  void put(std::string_view account, std::string_view folder, std::vector<MessageRow> rows) {
    auto r = core::messages_upsert(*store, account, folder, rows);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  // The list comes newest first, so the UIDs are sorted here and tests can compare sets without
  // regard to dates. The limit of 1000 bounds what this helper can see.
  std::vector<std::uint32_t> cached(std::string_view account = "a", std::string_view folder = "INBOX") {
    auto r = core::messages_list(*store, account, folder, 1000);
    EXPECT_TRUE(r.has_value());
    auto u = uids_of(*r);
    std::sort(u.begin(), u.end());
    return u;
  }
  // Reads the table directly, so bodies whose message row is gone show up too. group_concat over
  // no rows gives NULL, which coalesce turns into the empty text that tests expect for an empty
  // folder.
  std::string bodies(std::string_view folder = "INBOX") {
    return scalar("SELECT coalesce(group_concat(uid), '') FROM (SELECT uid FROM bodies WHERE account_id='a' AND folder='" +
                  std::string(folder) + "' ORDER BY uid)");
  }
  // Stores a plain text body without HTML or attachment names, since the tests that use it only
  // ask whether a body exists.
  void put_bodies(std::string_view folder, std::vector<std::uint32_t> uids) {
    for (auto u : uids) ASSERT_TRUE(core::body_put(*store, "a", folder, u, std::nullopt, "t", "").has_value());
  }
};

using U = std::vector<std::uint32_t>;

}  // namespace

TEST_F(MessagesTest, UpsertInsertsNewRowsWholeAndUpdatesOnlyFlagsAndIds) {
  MessageRow first = message(10, "2025-02-01T09:00:00+00:00", "Pôvodný predmet");
  first.message_id = "orig@example.test";
  first.thread_id = "thread-1";
  first.has_attachments = true;
  // The rows' own account and folder are not used: the operation's arguments are.
  first.account_id = "ignored";
  first.folder = "ignored";
  put("a", "INBOX", {first});

  struct Case {
    const char* subject;
    bool seen, flagged;
    const char* message_id;
    const char* thread_id;
    const char* want_message_id;
    const char* want_thread_id;
  };
  for (const auto& c : {Case{"Zmenený", true, false, "", "", "orig@example.test", "thread-1"},
                        Case{"Iný", false, true, "new@example.test", "", "new@example.test", "thread-1"},
                        Case{"Ďalší", true, true, "", "thread-2", "new@example.test", "thread-2"}}) {
    // Date, subject and size differ from the first row on purpose: the checks below want the first
    // values back, such as size 1010 for UID 10 and not the 1 set here.
    MessageRow again = message(10, "2030-01-01T00:00:00+00:00", c.subject);
    again.seen = c.seen;
    again.flagged = c.flagged;
    again.message_id = c.message_id;
    again.thread_id = c.thread_id;
    again.size = 1;
    put("a", "INBOX", {again});
    auto rows = core::messages_list(*store, "a", "INBOX", 10);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    const auto& r = (*rows)[0];
    EXPECT_EQ(r.account_id, "a");
    EXPECT_EQ(r.folder, "INBOX");
    EXPECT_EQ(r.subject, "Pôvodný predmet");
    EXPECT_EQ(r.date, "2025-02-01T09:00:00+00:00");
    EXPECT_EQ(r.size, 1010u);
    EXPECT_TRUE(r.has_attachments);
    EXPECT_EQ(r.seen, c.seen);
    EXPECT_EQ(r.flagged, c.flagged);
    EXPECT_EQ(r.message_id, c.want_message_id);
    EXPECT_EQ(r.thread_id, c.want_thread_id);
  }
}

TEST_F(MessagesTest, UpsertIsAllOrNothing) {
  // The third row of the batch fails; none of the batch may stay.
  exec("CREATE TRIGGER fail_third BEFORE INSERT ON messages WHEN NEW.uid = 3 BEGIN SELECT RAISE(ABORT, 'tretí zlyhal'); END");
  // Rows 1 and 2 come before the failing one, so they would stay behind if the batch did not run
  // in one transaction.
  auto r = core::messages_upsert(*store, "a", "INBOX", {message(1), message(2), message(3), message(4)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "databáza: tretí zlyhal");
  EXPECT_EQ(cached(), U{});
  // Counts the whole table, so a row stored under a wrong account or folder would be noticed as
  // well.
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "0");
  // The connection is out of the transaction: the next batch works.
  exec("DROP TRIGGER fail_third");
  put("a", "INBOX", {message(1), message(2)});
  EXPECT_EQ(cached(), (U{1, 2}));
  // An empty batch is an empty transaction.
  put("a", "INBOX", {});
  EXPECT_EQ(cached(), (U{1, 2}));
}

TEST_F(MessagesTest, AWindowOfManyRowsStoresAsRowByRow) {
  // Long windows go in several statements at once: the result (rows, their values, a UID that
  // comes twice in one window, and what the search finds) is the same as one row at a time.
  std::vector<MessageRow> window;
  // The remainders give neighbouring rows different flags, words and identifiers, so a value bound
  // to the wrong row of a multi-row statement would show. UID 300 starts unseen, flagged, without
  // a thread and with "zmluva" in its subject.
  for (std::uint32_t uid = 1; uid <= 700; ++uid) {
    MessageRow m = message(uid, fmt::format("2025-{:02}-{:02}T{:02}:00:00+00:00", 1 + uid % 12, 1 + uid % 28, uid % 24),
                           fmt::format("Predmet {} {}", uid, uid % 3 ? "faktúra" : "zmluva"));
    m.seen = uid % 2;
    m.flagged = uid % 5 == 0;
    m.has_attachments = uid % 7 == 0;
    m.message_id = fmt::format("{}@example.test", uid);
    m.thread_id = uid % 4 ? m.message_id : "";
    window.push_back(std::move(m));
  }
  // UID 300 again near the end of the window, with other flags and identifiers.
  MessageRow again = message(300, "2031-01-01T00:00:00+00:00", "Iný predmet");
  again.seen = true;
  again.flagged = true;
  again.message_id = "znova@example.test";
  // Index 650 puts the repeat between UIDs 650 and 651, far from the first UID 300 at index 299.
  // The window then has 701 entries but 700 distinct UIDs.
  window.insert(window.begin() + 650, again);

  put("a", "Naraz", window);
  // The same entries in the same order, one batch each, form the reference. The repeated UID 300
  // therefore updates the existing row here.
  for (const auto& m : window) put("a", "Postupne", {m});

  auto at_once = core::messages_list(*store, "a", "Naraz", 1000);
  auto one_by_one = core::messages_list(*store, "a", "Postupne", 1000);
  ASSERT_TRUE(at_once.has_value() && one_by_one.has_value());
  ASSERT_EQ(at_once->size(), 700u);
  ASSERT_EQ(at_once->size(), one_by_one->size());
  for (std::size_t i = 0; i < at_once->size(); ++i) {
    // Copies are taken so that the folder, the one field that must differ, can be blanked before
    // whole rows are compared. Comparing by position checks the order too.
    MessageRow a = (*at_once)[i], b = (*one_by_one)[i];
    a.folder = b.folder = "";
    EXPECT_EQ(a, b) << "row " << i;
  }
  auto row300 = std::find_if(at_once->begin(), at_once->end(), [](const MessageRow& r) { return r.uid == 300; });
  ASSERT_NE(row300, at_once->end());
  // The repeat changes flags and message id but not the subject, as with any UID that is already
  // stored.
  EXPECT_EQ(row300->subject, "Predmet 300 zmluva");
  EXPECT_TRUE(row300->seen && row300->flagged);
  EXPECT_EQ(row300->message_id, "znova@example.test");

  for (const char* word : {"faktura", "zmluva", "predmet 69"}) {
    // The full scan serves as the reference for the index, which has to be kept up by the
    // multi-row writes. At most 2 × 467 = 934 subjects hold "faktúra" across both folders, so the
    // limit of 1000 hides no difference. The word is given without its accent and must still
    // match.
    core::SearchQuery q{.words = {word}, .limit = 1000};
    auto indexed = core::messages_search(*store, q);
    auto scanned = core::messages_search_scan(*store, q);
    ASSERT_TRUE(indexed.has_value() && scanned.has_value());
    EXPECT_EQ(*indexed, *scanned) << word;
    EXPECT_FALSE(indexed->empty()) << word;
  }
}

TEST_F(MessagesTest, PruneAgainstTheServerListing) {
  struct Case {
    const char* name;
    U server;
    bool complete;
    U left;
  };
  // An incomplete listing speaks only for UIDs from its lowest entry upwards. With {100, 105} the
  // rows 97 to 99 stay, while 101 to 104, 106 and 107 go. A complete listing removes 97 to 99 too.
  // An empty listing clears the folder either way, and the lowest entry is found even when the
  // list is unsorted.
  for (const auto& c : {
           Case{"window", {100, 105}, false, {97, 98, 99, 100, 105}},
           Case{"complete", {100, 105}, true, {100, 105}},
           Case{"empty listing", {}, false, {}},
           Case{"empty listing, complete", {}, true, {}},
           Case{"unsorted", {106, 99, 103}, false, {97, 98, 99, 103, 106}},
       }) {
    // Each case starts again from the full range 97 to 107, because the previous one has removed
    // rows.
    exec("DELETE FROM messages; DELETE FROM bodies;");
    std::vector<MessageRow> rows;
    U all;
    for (std::uint32_t u = 97; u <= 107; ++u) rows.push_back(message(u)), all.push_back(u);
    put("a", "INBOX", rows);
    put("a", "Archív", rows);
    put_bodies("INBOX", all);
    put_bodies("Archív", all);

    ASSERT_TRUE(core::messages_prune(*store, "a", "INBOX", c.server, c.complete).has_value()) << c.name;
    EXPECT_EQ(cached(), c.left) << c.name;
    std::string want_bodies;
    // Builds the same comma-separated form that bodies() returns, so bodies must be pruned exactly
    // like their rows.
    for (auto u : c.left) want_bodies += (want_bodies.empty() ? "" : ",") + std::to_string(u);
    EXPECT_EQ(bodies(), want_bodies) << c.name;
    EXPECT_EQ(cached("a", "Archív"), all) << c.name << ": another folder was touched";
  }
}

TEST_F(MessagesTest, FlagsSeenAndDelete) {
  put("a", "INBOX", {message(1), message(2), message(3)});
  put("a", "Iné", {message(1)});
  put_bodies("INBOX", {1, 2, 3});

  // Gives each row as UID, colon, seen, flagged: "2:10" is UID 2, seen and not flagged.
  auto flags = [&] {
    return scalar("SELECT group_concat(uid || ':' || seen || flagged) FROM (SELECT * FROM messages WHERE folder='INBOX' ORDER BY uid)");
  };
  struct Case {
    const char* field;
    U uids;
    bool value;
    const char* after;
  };
  // State carries over from case to case. The field name is compared with case: "Flagged" does not
  // set the flag but turns 2:00 into 2:10, the seen digit. UID 99 is not cached and is passed
  // over, and an empty UID list changes nothing.
  for (const auto& c : {Case{"flagged", {1, 3}, true, "1:01,2:00,3:01"}, Case{"Flagged", {2}, true, "1:01,2:10,3:01"},
                        Case{"seen", {1, 2, 99}, true, "1:11,2:10,3:01"}, Case{"flagged", {3}, false, "1:11,2:10,3:00"},
                        Case{"flagged", {}, false, "1:11,2:10,3:00"}}) {
    ASSERT_TRUE(core::messages_set_flag_uids(*store, "a", "INBOX", c.uids, c.field, c.value).has_value());
    EXPECT_EQ(flags(), c.after) << c.field;
  }
  ASSERT_TRUE(core::message_set_seen(*store, "a", "INBOX", 1, false).has_value());
  ASSERT_TRUE(core::message_set_seen(*store, "a", "INBOX", 404, true).has_value());  // not cached: no effect
  EXPECT_EQ(flags(), "1:01,2:10,3:00");
  // This folder also holds a UID 1, so a statement that forgot the folder condition would have
  // changed it.
  EXPECT_EQ(scalar("SELECT seen || flagged FROM messages WHERE folder='Iné'"), "00");

  // An empty list must delete nothing. If it were taken as no restriction, UID 2 would be missing
  // from the check below.
  ASSERT_TRUE(core::messages_delete_uids(*store, "a", "INBOX", {}).has_value());
  ASSERT_TRUE(core::messages_delete_uids(*store, "a", "INBOX", {1, 3, 77}).has_value());
  EXPECT_EQ(cached(), U{2});
  EXPECT_EQ(bodies(), "2");
  EXPECT_EQ(cached("a", "Iné"), U{1});
}

TEST_F(MessagesTest, ListIsNewestFirstWithUidTieBreak) {
  put("a", "INBOX",
      {message(1, "2025-01-02T00:00:00+00:00"), message(2, "2025-01-03T00:00:00+00:00"),
       message(3, "2025-01-02T00:00:00+00:00"), message(4, "")});
  put("b", "INBOX", {message(9, "2030-01-01T00:00:00+00:00")});
  auto rows = core::messages_list(*store, "a", "INBOX", 10);
  ASSERT_TRUE(rows.has_value());
  // UIDs 1 and 3 share a date, so the higher UID comes first. The empty date of UID 4 sorts last.
  EXPECT_EQ(uids_of(*rows), (U{2, 3, 1, 4}));
  EXPECT_EQ(uids_of(*core::messages_list(*store, "a", "INBOX", 2)), (U{2, 3}));
  EXPECT_TRUE(core::messages_list(*store, "a", "INBOX", 0)->empty());
}

TEST_F(MessagesTest, UnifiedInboxAndFlaggedAcrossAccounts) {
  auto flagged = [](MessageRow m) {
    m.flagged = true;
    return m;
  };
  put("a", "INBOX", {message(1, "2025-03-01T00:00:00+00:00"), flagged(message(2, "2025-01-01T00:00:00+00:00"))});
  put("b", "INBOX", {message(5, "2025-02-01T00:00:00+00:00")});
  // This is the newest row of all, yet the unified list must leave it out: the folder name has to
  // be exactly "INBOX".
  put("b", "inbox", {message(6, "2026-01-01T00:00:00+00:00")});
  put("b", "Archív", {flagged(message(7, "2025-04-01T00:00:00+00:00"))});

  auto keys = [](const std::vector<MessageRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.account_id + "/" + r.folder + "/" + std::to_string(r.uid) + " ";
    return out;
  };
  EXPECT_EQ(keys(*core::messages_unified(*store, 200, false)), "a/INBOX/1 b/INBOX/5 a/INBOX/2 ");
  EXPECT_EQ(keys(*core::messages_unified(*store, 2, false)), "a/INBOX/1 b/INBOX/5 ");
  // With the flag set the folder restriction falls away, so the archive row joins in and the
  // unflagged INBOX rows drop out.
  EXPECT_EQ(keys(*core::messages_unified(*store, 200, true)), "b/Archív/7 a/INBOX/2 ");
  EXPECT_EQ(keys(*core::messages_unified(*store, 0, true)), "");
}

TEST_F(MessagesTest, BodiesAreReplacedWhole) {
  // A body that is not cached is a successful answer holding nothing, distinct from a database
  // error, on which value() would throw.
  EXPECT_EQ(core::body_get(*store, "a", "INBOX", 1).value(), std::nullopt);
  ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 1, "<p>prvé</p>", "prvé", "a.pdf b.png").has_value());
  // Backdating the row lets the test see that the second write renews the time, without having to
  // wait for the clock.
  exec("UPDATE bodies SET fetched_at='2000-01-01 00:00:00'");
  // The missing HTML must overwrite the stored HTML. Keeping it would pair the old HTML with the
  // new text.
  ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 1, std::nullopt, "druhé", "").has_value());
  auto body = core::body_get(*store, "a", "INBOX", 1);
  ASSERT_TRUE(body.has_value() && body->has_value());
  EXPECT_EQ(**body, (core::CachedBody{std::nullopt, "druhé"}));
  // Joins the row count and the attachment names in one text: "1" means a single row with empty
  // names, while names left from the first write would give "1a.pdf b.png".
  EXPECT_EQ(scalar("SELECT count(*) || att_names FROM bodies"), "1");
  EXPECT_NE(scalar("SELECT fetched_at FROM bodies"), "2000-01-01 00:00:00");
  ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 2, "<b>x</b>", std::nullopt, "").has_value());
  EXPECT_EQ(**core::body_get(*store, "a", "INBOX", 2), (core::CachedBody{"<b>x</b>", std::nullopt}));
}

TEST_F(MessagesTest, UidValidityChangeDropsTheFolder) {
  put("a", "INBOX", {message(1), message(2)});
  put("a", "Archív", {message(1)});
  put_bodies("INBOX", {1, 2});
  put_bodies("Archív", {1});

  struct Case {
    const char* folder;
    std::uint32_t validity;
    bool dropped;
    U inbox_left;
  };
  // The cases run in order against one stored value per folder: 100 is recorded, then matched,
  // then replaced by 200. The Archív case is a first sighting, so it drops nothing, and INBOX is
  // still empty from the case before.
  for (const auto& c : {Case{"INBOX", 100, false, {1, 2}},  // first seen: the cache stays
                        Case{"INBOX", 100, false, {1, 2}},  // unchanged
                        Case{"INBOX", 200, true, {}},       // changed: rows and bodies go
                        Case{"Archív", 5, false, {}}}) {
    auto r = core::folder_uidvalidity_check(*store, "a", c.folder, c.validity);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, c.dropped) << c.folder << " " << c.validity;
    EXPECT_EQ(cached(), c.inbox_left);
  }
  EXPECT_EQ(bodies("INBOX"), "");
  EXPECT_EQ(bodies("Archív"), "1");
  EXPECT_EQ(cached("a", "Archív"), U{1});
  // The new value must be stored along with the drop, or the next check would see a change again
  // and throw away fresh rows.
  EXPECT_EQ(scalar("SELECT uidvalidity FROM folder_uidvalidity WHERE folder='INBOX'"), "200");
  // New headers stored after the drop are kept.
  put("a", "INBOX", {message(1, "2025-01-01T00:00:00+00:00", "Nová")});
  EXPECT_EQ(core::messages_list(*store, "a", "INBOX", 5)->at(0).subject, "Nová");
}

TEST_F(MessagesTest, StoringAWindowChecksUidValidityInTheSameTransaction) {
  put("a", "INBOX", {message(1, "2025-01-01T00:00:00+00:00", "Stará")});
  put_bodies("INBOX", {1});
  // Returns whether the folder was dropped. A failed call is reported here and then counts as
  // false.
  auto store_window = [&](std::optional<std::uint32_t> validity, std::vector<MessageRow> rows) {
    auto r = core::messages_store_window(*store, "a", "INBOX", validity, rows);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r.value_or(false);
  };
  // First seen: what is cached stays and the new rows join it.
  EXPECT_FALSE(store_window(7, {message(2)}));
  EXPECT_EQ(cached(), (U{1, 2}));
  // A server that announces no UIDVALIDITY leaves the stored one alone.
  EXPECT_FALSE(store_window(std::nullopt, {message(3)}));
  EXPECT_EQ(scalar("SELECT uidvalidity FROM folder_uidvalidity"), "7");
  // Changed: the old rows and bodies go before the new UID 1 is written.
  EXPECT_TRUE(store_window(8, {message(1, "2026-01-01T00:00:00+00:00", "Nová")}));
  EXPECT_EQ(cached(), U{1});
  EXPECT_EQ(core::messages_list(*store, "a", "INBOX", 5)->at(0).subject, "Nová");
  EXPECT_EQ(bodies(), "");
  // A failing write undoes the drop too: the cache and the stored value stay as they were.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.uid = 99 BEGIN SELECT RAISE(ABORT, 'nie'); END");
  // Value 9 differs from the stored 8, so the drop of UID 1 comes before the insert that the
  // trigger refuses. Both must be undone together, or the folder would end up empty or marked with
  // a value its rows do not belong to.
  auto failed = core::messages_store_window(*store, "a", "INBOX", 9, {message(99)});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(cached(), U{1});
  EXPECT_EQ(scalar("SELECT uidvalidity FROM folder_uidvalidity"), "8");
}

TEST_F(MessagesTest, AWindowDropsWhatTheServerNoLongerHoldsInAndBelowIt) {
  // Cached 1..12 with bodies; the window is 9..12. `below` is what the server still holds under 9.
  struct Case {
    const char* name;
    U window;
    bool complete;
    // No value means that nothing was asked below the window, so those rows are left alone. An
    // empty list is an answer: the server holds nothing there and the rows must go.
    std::optional<U> below;
    U left;
  };
  // In the first case only 11 goes, the gap inside {9, 10, 12}. Listed UIDs that are not cached,
  // such as 100, create no rows. An empty window clears the folder even though the list below
  // names UID 1.
  for (const auto& c : {
           Case{"nothing asked below: only the window's own gaps go", {9, 10, 12}, false, std::nullopt,
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}},
           Case{"deleted elsewhere below the window", {9, 10, 11, 12}, false, U{1, 2, 5, 6, 8},
                {1, 2, 5, 6, 8, 9, 10, 11, 12}},
           Case{"everything below went", {9, 10, 11, 12}, false, U{}, {9, 10, 11, 12}},
           Case{"the server holds more below than is cached", {9, 10, 11, 12}, false, U{1, 2, 3, 4, 5, 6, 7, 8, 100},
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
           Case{"a complete window drops everything else anyway", {9, 12}, true, U{1}, {9, 12}},
           Case{"an empty folder", {}, false, U{1}, {}},
       }) {
    exec("DELETE FROM messages; DELETE FROM bodies;");
    std::vector<MessageRow> rows;
    U all;
    for (std::uint32_t u = 1; u <= 12; ++u) rows.push_back(message(u)), all.push_back(u);
    put("a", "INBOX", rows);
    put("a", "Archív", rows);
    put_bodies("INBOX", all);
    // A body whose row went already: it follows the server's listing too.
    put_bodies("INBOX", {3});
    // UID 3 now has a body but no row, so the checks below expect it among the bodies only, in
    // those cases where the listing keeps it.
    exec("DELETE FROM messages WHERE folder='INBOX' AND uid=3");

    core::WindowListing listing{c.window, c.complete, c.below};
    // No message rows are passed, so every change comes from the listing. The UIDVALIDITY is 1 in
    // each case, which keeps its own drop from interfering.
    auto r = core::messages_store_window(*store, "a", "INBOX", 1, {}, {}, &listing);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    U want_rows;
    for (auto u : c.left)
      if (u != 3) want_rows.push_back(u);
    EXPECT_EQ(cached(), want_rows) << c.name;
    std::string want_bodies;
    for (auto u : c.left) want_bodies += (want_bodies.empty() ? "" : ",") + std::to_string(u);
    EXPECT_EQ(bodies(), want_bodies) << c.name;
    EXPECT_EQ(cached("a", "Archív"), all) << c.name << ": another folder was touched";
  }
  // One transaction: when dropping one of them fails, every row below the window stays.
  put("a", "INBOX", {message(1), message(2), message(5)});
  put_bodies("INBOX", {1, 2});
  // The listing below asks for 1 and 2 to go, but only the body of 2 is refused. UID 1 could be
  // deleted without trouble, so its survival shows the rollback.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON bodies WHEN OLD.uid = 2 BEGIN SELECT RAISE(ABORT, 'nie'); END");
  core::WindowListing listing{{5}, false, U{}};
  ASSERT_FALSE(core::messages_store_window(*store, "a", "INBOX", 1, {}, {}, &listing).has_value());
  EXPECT_EQ(cached(), (U{1, 2, 5}));
  EXPECT_EQ(bodies(), "1,2");
}

TEST_F(MessagesTest, TheLowestCachedUid) {
  EXPECT_EQ(core::messages_lowest_uid(*store, "a", "INBOX").value(), std::nullopt);
  // 4000000000 is above the signed 32-bit range. Read as signed it would become -294967296 and
  // wrongly be the lowest. UID 2 in the other folder must not count either.
  put("a", "INBOX", {message(70), message(9), message(4000000000u)});
  put("a", "Iné", {message(2)});
  EXPECT_EQ(core::messages_lowest_uid(*store, "a", "INBOX").value(), 9u);
}

TEST_F(MessagesTest, OneRowAmongTheNewestAndTheNewestUids) {
  put("a", "INBOX",
      {message(1, "2025-01-02T00:00:00+00:00"), message(2, "2025-01-03T00:00:00+00:00"),
       message(3, "2025-01-02T00:00:00+00:00"), message(4, "")});
  put("a", "Archív", {message(9)});
  // The list's order is 2, 3, 1, 4.
  EXPECT_EQ(core::messages_newest_uids(*store, "a", "INBOX", 10).value(), (U{2, 3, 1, 4}));
  EXPECT_EQ(core::messages_newest_uids(*store, "a", "INBOX", 2).value(), (U{2, 3}));
  EXPECT_EQ(core::messages_newest_uids(*store, "a", "Nič", 2).value(), U{});
  struct Case {
    std::uint32_t uid, newest;
    bool found;
  };
  // UID 3 is second in the order, so it is found among the newest 2 but not among the newest 1.
  // UID 5 does not exist and UID 9 is in another folder, so even a count of 100 does not find
  // them.
  for (const auto& c : {Case{2, 1, true}, Case{3, 1, false}, Case{3, 2, true}, Case{1, 2, false}, Case{1, 3, true},
                        Case{4, 3, false}, Case{4, 4, true}, Case{5, 100, false}, Case{9, 100, false}}) {
    SCOPED_TRACE(std::to_string(c.uid) + " among " + std::to_string(c.newest));
    // The outer result tells whether the query worked and the inner one whether the row is within
    // the newest, so a row outside the range is not an error.
    auto row = core::message_get_among_newest(*store, "a", "INBOX", c.uid, c.newest);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->has_value(), c.found);
    if (*row) {
      EXPECT_EQ((*row)->uid, c.uid);
      EXPECT_EQ((*row)->folder, "INBOX");
    }
  }
}

TEST_F(MessagesTest, RowsThatDoNotMapFailOrComeOutLossy) {
  // Bytes that are not UTF-8 come out with U+FFFD instead of failing the list.
  exec("INSERT INTO messages (account_id,folder,uid,subject,from_name) VALUES ('a','INBOX',1,CAST(x'41ff42' AS TEXT),"
       "CAST(x'c3' AS TEXT))");
  auto rows = core::messages_list(*store, "a", "INBOX", 10);
  ASSERT_TRUE(rows.has_value());
  // The literal is split because a hex escape takes in every hex digit that follows, and "B" is
  // one: "\xBDB" would be read as a single escape.
  EXPECT_EQ((*rows)[0].subject, "A\xEF\xBF\xBD"
                                "B");
  // The lone byte c3 opens a two-byte sequence that never ends, and gives one replacement
  // character.
  EXPECT_EQ((*rows)[0].from_name, "\xEF\xBF\xBD");
  EXPECT_EQ(core::json::to_text(*rows).find("\xEF\xBF\xBD") != std::string::npos, true);

  struct Case {
    const char* insert;
    const char* error;
  };
  // 4294967296 is 2^32, one past the largest 32-bit UID. SQLite stores a blob in a text column and
  // unconvertible text in a number column as they are, so the wrong type only shows on reading.
  // The index in the error is the column's position in the list's query.
  for (const auto& c : {
           Case{"INSERT INTO messages (account_id,folder,uid) VALUES ('a','INBOX',4294967296)",
                "databáza: Integer 4294967296 out of range at index 0"},
           Case{"INSERT INTO messages (account_id,folder,uid) VALUES ('a','INBOX',-1)",
                "databáza: Integer -1 out of range at index 0"},
           Case{"INSERT INTO messages (account_id,folder,uid,subject) VALUES ('a','INBOX',2,x'00')",
                "databáza: Invalid column type Blob at index: 1, name: subject"},
           Case{"INSERT INTO messages (account_id,folder,uid,size) VALUES ('a','INBOX',2,'veľa')",
                "databáza: Invalid column type Text at index: 8, name: size"},
       }) {
    // UID 1 stays as a readable row, so each case shows that one bad row fails the whole list
    // instead of being skipped.
    exec("DELETE FROM messages WHERE uid <> 1");
    exec(c.insert);
    auto r = core::messages_list(*store, "a", "INBOX", 10);
    ASSERT_FALSE(r.has_value()) << c.insert;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

TEST_F(MessagesTest, JsonFormAndKeyRows) {
  MessageRow m = message(42, "2025-01-31T23:59:59+00:00", "Ahoj \"svet\"");
  m.account_id = "acc";
  m.folder = "INBOX";
  m.seen = true;
  m.has_attachments = true;
  m.message_id = "id@x";
  // The full text is compared, which fixes the key order and the escaping of the quotes in the
  // subject. Empty identifiers are written out as empty strings.
  EXPECT_EQ(core::json::to_text(m),
            R"({"account_id":"acc","folder":"INBOX","uid":42,"subject":"Ahoj \"svet\"","from_name":"Odosielateľ",)"
            R"("from_email":"odosielatel@example.test","date":"2025-01-31T23:59:59+00:00","seen":true,"flagged":false,)"
            R"("snippet":"","size":1042,"has_attachments":true,"message_id":"id@x","thread_id":""})");

  put("acc", "INBOX", {message(7)});
  auto keys = store->with([](core::sql::Connection& c) {
    // The query selects a fourth column, and the key reader must still give just account, folder
    // and UID.
    return c.query("SELECT account_id, folder, uid, subject FROM messages", core::read_message_key_row);
  });
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<core::MessageKey>{{"acc", "INBOX", 7}}));
}

TEST_F(MessagesTest, OperationsFromSeveralThreadsInterleaveWholly) {
  // Each writer stores a folder of 50 rows per batch; readers must only ever see whole batches.
  constexpr int kWriters = 4, kBatches = 20;
  // The readers share this flag and may set it at the same time, so it has to be atomic.
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      // Each writer has its own folder, so the writers' equal UIDs do not collide and each
      // folder's count depends on one writer only.
      std::string folder = "F" + std::to_string(w);
      for (int b = 0; b < kBatches; ++b) {
        std::vector<MessageRow> rows;
        // Batches do not overlap: batch 0 holds UIDs 1 to 50 and batch 1 holds 51 to 100. Every
        // batch therefore adds 50 new rows instead of updating old ones, and the count moves in
        // steps of 50.
        for (std::uint32_t u = 0; u < 50; ++u) rows.push_back(message(b * 50 + u + 1));
        ASSERT_TRUE(core::messages_upsert(*store, "a", folder, rows).has_value());
      }
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto rows = core::messages_unified(*store, 100000, false);
        auto counts = store->with([](core::sql::Connection& c) {
          return c.query("SELECT count(*) FROM messages GROUP BY folder", [](const core::sql::Row& row) { return row.i64(0); });
        });
        ASSERT_TRUE(rows.has_value() && counts.has_value());
        // Between whole batches each folder's count is a multiple of 50. A count such as 75 would
        // mean that the reader saw half a batch.
        for (auto n : *counts)
          if (n % 50 != 0) torn = true;
      }
    });
  // All threads must be finished before the final count is read and before the fixture takes down
  // the store they use.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
  // 4 writers × 20 batches × 50 rows make 4000, so no batch was lost.
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), std::to_string(kWriters * kBatches * 50));
}
