// Header synchronisation against Dovecot with 5,000 messages (both window kinds, the row fields,
// a malformed message among them, UIDVALIDITY changing under a cached folder), and the exact
// commands on a scripted server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/imap/connect.hpp"
#include "pelinar/imap/header_sync.hpp"
#include "pelinar/core/store.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using test::C;
using test::S;
using test::ScriptStep;

namespace {

// Shared by the Dovecot instance, the seeding sessions and the default of with_password. The
// scripted tests pass their own password, the one written in their LOGIN line.
constexpr const char* kPassword = "heslo-hlavicky";
// Seeding stores 5,000 messages, and mail_fsync = never spares the disk flushes for them. The
// raised line limit lets the server accept very long command lines.
const std::string kLayout =
    "mail_fsync = never\nimap_max_line_length = 256k\n"
    "namespace inbox {\n  separator = /\n  inbox = yes\n}\n";

// Takes a bare port because it serves both Dovecot and the TLS front of a scripted server. The id
// depends on the port alone, so a later call with the same port yields the id that the rows carry.
core::Account account_on(std::uint16_t port) {
  core::Account a;
  a.id = "hlavicky-" + std::to_string(port);
  a.email = "test@example.test";
  a.imap_host = "localhost";
  a.imap_port = port;
  a.username = "test";
  return a;
}

imap::SessionOptions with_password(const char* password = kPassword) {
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = password;
  return o;
}

// 2024-03-05T13:30:00Z plus i minutes.
std::time_t sent_at(int i) { return 1709645400 + 60 * static_cast<std::time_t>(i); }

// Gives the form in which a row stores its date: sent_at(0) becomes "2024-03-05T13:30:00+00:00".
// gmtime_r keeps the result independent of the time zone of the machine.
std::string utc_text(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

// The Date header of message i, written in +0100.
std::string date_header(int i) {
  // The hour is added to the clock fields because the text claims +0100. Message 0 thus reads
  // 14:30:00 +0100, the same instant as 13:30 UTC; a row showing 14:30 would mean that the offset
  // was ignored.
  std::time_t t = sent_at(i) + 3600;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0100", &tm);
  return buf;
}

// The properties of a message follow from its number, so a test can work out what to expect from
// the UID. The sender is an encoded word while the subject is raw UTF-8, so both ways of writing
// Slovak letters are exercised.
std::string message(int i) {
  std::string m = "From: =?UTF-8?Q?Odosielate=C4=BE_" + std::to_string(i) + "?= <s" + std::to_string(i) +
                  "@example.test>\r\nTo: test@example.test\r\nSubject: Správa " + std::to_string(i) +
                  "\r\nDate: " + date_header(i) + "\r\nMessage-ID: <m" + std::to_string(i) + "@example.test>\r\n";
  if (i % 3 == 0) m += "References: <root@example.test> <m" + std::to_string(i - 1) + "@example.test>\r\n";
  // These messages are multipart/mixed but contain just a text part. Their rows still count as
  // having attachments, since a header sync sees the Content-Type and not the parts.
  if (i % 10 == 0) m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntelo\r\n--b--\r\n";
  else m += "Content-Type: text/plain; charset=utf-8\r\n\r\ntelo " + std::to_string(i) + "\r\n";
  return m;
}

// A separate session for seeding, so the test data does not depend on the sync code under test.
imap::Session login(std::uint16_t port) { return test::seed_login(port, kPassword); }

// Turns rows into a set for comparing which messages came back, whatever their order. Repeated
// UIDs would vanish here, so tests that care also check the number of rows.
std::set<std::uint32_t> uids_of(const std::vector<core::MessageRow>& rows) {
  std::set<std::uint32_t> out;
  for (const auto& r : rows) out.insert(r.uid);
  return out;
}

// Both ends are included: range(4001, 5000) holds 1,000 UIDs. The default 0 for the omitted UID
// leaves nothing out, because IMAP UIDs start at 1.
std::set<std::uint32_t> range(std::uint32_t from, std::uint32_t to, std::uint32_t without = 0) {
  std::set<std::uint32_t> out;
  for (std::uint32_t u = from; u <= to; ++u)
    if (u != without) out.insert(u);
  return out;
}

// 5,000 messages in INBOX: UIDs 1-100 arrived in 2020, the rest now; message 4,500 has a broken
// header (Dovecot hands back only well-formed fields of it, so it still makes a row).
constexpr std::uint32_t kCount = 5000;
// These messages have an old arrival date but the same kind of Date header as the others. A search
// by depth can therefore tell them apart by arrival alone.
constexpr std::uint32_t kOld = 100;
// Lies between 4001 and 5000, so the window of the last 1,000 messages includes the broken one and
// must cope with it.
constexpr std::uint32_t kMalformed = 4500;

// One server with its seeded INBOX serves the whole suite, as filling it for each test would be
// slow. A test must therefore leave INBOX as it found it, or work in a folder of its own.
class DovecotHeaderSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the peer the pointer stays null. SetUp performs its own check before a test body
    // runs, so the bodies can use dovecot_ without testing it.
    if (!test::peer("PEERS_CERT_FILE")) return;
    dovecot_ = new test::DovecotInstance(kLayout, kPassword);
    imap::Session s = login(dovecot_->port());
    std::vector<test::SeedMessage> all;
    for (std::uint32_t i = 1; i <= kCount; ++i) {
      // The second field is the arrival date, where an empty one means now, and the third marks
      // the message as read. Even numbers are read, so 4030 is seen and 4023 is not.
      test::SeedMessage m{message(static_cast<int>(i)), i <= kOld ? "05-Jan-2020 10:00:00 +0000" : "", i % 2 == 0};
      if (i == kMalformed) m.bytes = malformed_message();
      all.push_back(std::move(m));
    }
    // The messages go into an empty INBOX in order, so message i gets UID i. The expected UID
    // ranges and the row checks below depend on that.
    test::seed_messages(s, "INBOX", all);
    (void)s.logout();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  void SetUp() override { PELINAR_NEED_PEER("PEERS_CERT_FILE"); }

 public:
  // Breaks the header in several ways at once: a line with no colon, a space in a field name, an
  // unfinished encoded word, an unknown charset, invalid bytes, an impossible date and an empty
  // message id. The Content-Type remains readable, which is why the row still reports attachments.
  static std::string malformed_message() {
    return "Garbage line without a colon\r\nSub ject: broken\r\nFrom: =?utf-8?q?broken\r\n"
           "Subject: =?x-unknown?b?!!!?= \xff\xfe\r\nDate: 99 Foo 12345 99:99:99\r\nMessage-ID: <<>>\r\n"
           "Content-Type: multipart/mixed\r\n\r\nbody\r\n";
  }
  // A pointer, so the server starts after the peer check and not during static initialisation.
  // TearDownTestSuite deletes it while the program is still running.
  static test::DovecotInstance* dovecot_;
};
test::DovecotInstance* DovecotHeaderSync::dovecot_ = nullptr;

}  // namespace

TEST_F(DovecotHeaderSync, SequenceWindowIsTheLastMessages) {
  // Standard error is captured because a sync that skips messages writes a line there. The broken
  // message still yields a row, so the output must stay empty.
  testing::internal::CaptureStderr();
  // A depth of 0 days selects by sequence number: the last 1,000 of 5,000 messages are 4001 to
  // 5000.
  auto w = imap::sync_headers(account_on(dovecot_->port()), "INBOX", 1000, 0, with_password());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_TRUE(w->uidvalidity);
  EXPECT_EQ(uids_of(w->rows), range(4001, 5000));
  EXPECT_EQ(w->skipped, 0u);
  EXPECT_EQ(err, "");

  // Newest first (the broken message has no date and comes last); the fields of one row in full.
  ASSERT_EQ(w->rows.size(), 1000u);
  EXPECT_EQ(w->rows.front().uid, 5000u);
  EXPECT_EQ(w->rows.back().uid, kMalformed);
  const core::MessageRow& broken = w->rows.back();
  EXPECT_EQ(broken.date, "");
  EXPECT_EQ(broken.message_id, "");
  EXPECT_EQ(broken.thread_id, "");
  EXPECT_TRUE(broken.has_attachments);
  // The last place belongs to the row without a date, so the oldest dated message, 4001, must
  // stand right before it.
  EXPECT_EQ(w->rows[w->rows.size() - 2].uid, 4001u);
  // Leaves out the final row, whose date is empty. Comparing the dates as text is enough, since
  // they share one fixed-width UTC form in which later means greater.
  EXPECT_TRUE(std::is_sorted(w->rows.begin(), w->rows.end() - 1,
                             [](const core::MessageRow& a, const core::MessageRow& b) { return a.date > b.date; }));
  const core::MessageRow& r = *std::find_if(w->rows.begin(), w->rows.end(), [](const auto& r) { return r.uid == 4030; });
  EXPECT_EQ(r.account_id, account_on(dovecot_->port()).id);
  EXPECT_EQ(r.folder, "INBOX");
  EXPECT_EQ(r.subject, "Správa 4030");
  EXPECT_EQ(r.from_name, "Odosielateľ 4030");
  EXPECT_EQ(r.from_email, "s4030@example.test");
  // The header gave this time in +0100, so equality with the UTC text proves the conversion.
  EXPECT_EQ(r.date, utc_text(sent_at(4030)));
  EXPECT_TRUE(r.seen);
  EXPECT_FALSE(r.flagged);
  EXPECT_EQ(r.snippet, "");
  // The size is that of the whole message, body included, although the sync reads headers only; it
  // comes from the server's RFC822.SIZE.
  EXPECT_EQ(r.size, message(4030).size());
  EXPECT_TRUE(r.has_attachments);
  EXPECT_EQ(r.message_id, "m4030@example.test");
  // Message 4030 has no References, so it starts its own thread and the thread id equals its
  // message id. Both are stored without the angle brackets.
  EXPECT_EQ(r.thread_id, "m4030@example.test");
  const core::MessageRow& q = *std::find_if(w->rows.begin(), w->rows.end(), [](const auto& r) { return r.uid == 4023; });
  EXPECT_FALSE(q.seen);
  EXPECT_FALSE(q.has_attachments);
  EXPECT_EQ(q.thread_id, "root@example.test");
}

TEST_F(DovecotHeaderSync, DateWindowIsTheHighestUidsSinceTheCutOff) {
  auto a = account_on(dovecot_->port());
  // 4,900 arrived today: the 1,500 highest of them.
  auto w = imap::sync_headers(a, "INBOX", 1500, 30, with_password());
  ASSERT_TRUE(w) << w.error().display();
  // The limit applies after the search and keeps the highest UIDs: 5000 - 1500 + 1 = 3501.
  EXPECT_EQ(uids_of(w->rows), range(3501, 5000));
  // A window larger than the search answer: every message since the cut-off, none of 2020.
  w = imap::sync_headers(a, "INBOX", 6000, 30, with_password());
  ASSERT_TRUE(w) << w.error().display();
  // Fewer messages match than the window allows, so the cut-off date decides alone. UIDs 1 to 100
  // drop out by arrival date although their Date headers say 2024.
  EXPECT_EQ(uids_of(w->rows), range(kOld + 1, kCount));
  // A depth reaching back past 2020 takes those too; a depth before the year 1 is no depth.
  w = imap::sync_headers(a, "INBOX", 6000, 36500, with_password());
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(uids_of(w->rows), range(1, kCount));
  w = imap::sync_headers(a, "INBOX", 6000, 4000000000u, with_password());
  ASSERT_TRUE(w) << w.error().display();
  // Four billion days back cannot be written as an IMAP date, so the sync falls back to the
  // sequence window. With 6,000 allowed and 5,000 present, that is the whole folder.
  EXPECT_EQ(w->rows.size(), kCount);
}

// Follows a folder through deletion and re-creation under the same name. UIDs 1 and 2 then mean
// different messages, so rows and bodies kept from the old folder would be shown under the wrong
// subject unless the store drops them.
TEST_F(DovecotHeaderSync, UidvalidityChangeDropsTheOldRowsBeforeTheNewOnesAreStored) {
  auto a = account_on(dovecot_->port());
  ASSERT_TRUE(dovecot_->create_mailbox("Projekt"));
  {
    imap::Session s = login(dovecot_->port());
    test::seed_messages(s, "Projekt", {{message(1), ""}, {message(2), ""}, {message(3), ""}});
  }
  test::TempDir dir;
  auto opened = core::store_open(dir.path() / "pelinar.sqlite");
  ASSERT_TRUE(opened) << opened.error().display();
  auto& store = *opened;
  auto first = imap::sync_headers(a, "Projekt", 1000, 0, with_password());
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->rows.size(), 3u);
  // The answer says whether older rows were dropped because of a changed UIDVALIDITY. On first
  // storing there is nothing to drop.
  EXPECT_EQ(core::messages_store_window(*store, a.id, "Projekt", first->uidvalidity, first->rows), false);

  // Deleted and made again: the UIDs start over under a new UIDVALIDITY.
  ASSERT_TRUE(dovecot_->doveadm("mailbox delete -u test Projekt"));
  // The stamp counts whole seconds, so a folder made again within the same second could receive
  // the old value. Waiting 1.1 seconds guarantees a different one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // UIDVALIDITY is a time stamp
  ASSERT_TRUE(dovecot_->create_mailbox("Projekt"));
  {
    imap::Session s = login(dovecot_->port());
    test::seed_messages(s, "Projekt", {{message(7), ""}, {message(8), ""}});
  }
  auto second = imap::sync_headers(a, "Projekt", 1000, 0, with_password());
  ASSERT_TRUE(second) << second.error().display();
  ASSERT_NE(second->uidvalidity, first->uidvalidity);
  // UID 3 exists in the old folder only, and the new window holds 1 and 2. This body can therefore
  // disappear only if the store clears the bodies together with the rows, not by being
  // overwritten.
  ASSERT_TRUE(core::body_put(*store, a.id, "Projekt", 3, std::string("<p>stará</p>"), std::nullopt, ""));
  EXPECT_EQ(core::messages_store_window(*store, a.id, "Projekt", second->uidvalidity, second->rows), true);
  auto cached = core::messages_list(*store, a.id, "Projekt", 100);
  ASSERT_TRUE(cached);
  std::vector<std::string> subjects;
  for (const auto& r : *cached) subjects.push_back(std::to_string(r.uid) + " " + r.subject);
  // Message 8 was sent a minute after message 7, so it comes first. The UIDs alone would not prove
  // the change, as the old folder had 1 and 2 as well; the subjects do.
  EXPECT_EQ(subjects, (std::vector<std::string>{"2 Správa 8", "1 Správa 7"}));
  EXPECT_EQ(*core::body_get(*store, a.id, "Projekt", 3), std::nullopt);
  // The same UIDVALIDITY again keeps the rows.
  EXPECT_EQ(core::messages_store_window(*store, a.id, "Projekt", second->uidvalidity, {}), false);
  // The window stored just before was empty. With an unchanged UIDVALIDITY that must not be taken
  // as a reason to delete what is cached.
  EXPECT_EQ(core::messages_list(*store, a.id, "Projekt", 100)->size(), 2u);
}

TEST_F(DovecotHeaderSync, EmptyFolderAndEmptySearchAnswerNothing) {
  auto a = account_on(dovecot_->port());
  ASSERT_TRUE(dovecot_->create_mailbox("Prázdny"));
  // Covers both ways of choosing messages: 0 goes by sequence number, 30 by a date search. An
  // empty folder must be a success with no rows in either case.
  for (std::uint32_t days : {0u, 30u}) {
    // The sync takes the encoded mailbox name, while create_mailbox above was given the readable
    // one.
    auto w = imap::sync_headers(a, "Pr&AOE-zdny", 1000, days, with_password());
    ASSERT_TRUE(w) << w.error().display();
    EXPECT_TRUE(w->rows.empty());
    EXPECT_TRUE(w->uidvalidity);
  }
  auto missing = imap::sync_headers(a, "Neexistuje", 1000, 0, with_password());
  ASSERT_FALSE(missing);
  // Only the start of the text is compared, so the server may add something after the folder name.
  EXPECT_EQ(missing.error().display().rfind("IMAP: No Response: Mailbox doesn't exist: Neexistuje", 0), 0u)
      << missing.error().display();
}

// ---------------------------------------------------------------- scripted

TEST(ScriptedHeaderSync, ExactCommandsAndRecordsWithoutUid) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  const std::vector<ScriptStep> login = {S("* OK ready"), C(R"(a1 LOGIN "test" "heslo")"), S("a1 OK done")};
  // Builds the SELECT exchange for a folder of the given size. The EXISTS number is what the
  // client works from: 0 ends the sync early, 40 gives the sequence window its upper end.
  auto select = [](int exists) {
    return std::vector<ScriptStep>{C(R"(a2 SELECT "INBOX")"), S("* " + std::to_string(exists) + " EXISTS"),
                                   S("* OK [UIDVALIDITY 77] x"), S("a2 OK done")};
  };
  auto plus = [](std::vector<ScriptStep> a, const std::vector<ScriptStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Taken from the constant the client itself uses, so the script checks where the item list is
  // sent and with which message set, not the wording of the list.
  const std::string items = std::string(imap::kHeaderFetchItems);
  // The length announced in braces must equal the bytes that follow. The script sends these same
  // lines one by one, and h1.size() counts their line ends and the closing empty line too.
  const std::string h1 = "Subject: one\r\nDate: Tue, 5 Mar 2024 14:30:00 +0100\r\n\r\n";
  const std::string h2 = "Subject: two\r\n\r\n";
  // Four conversations for the four calls below, in the same order. Their last numbers come from
  // the calls: a limit of 2 turns the UIDs 31, 7 and 12 into "12,31", and a limit of 5 out of 40
  // messages gives 36:40.
  test::ScriptedImapServer server({
      // Empty folder with a depth: no SEARCH, no FETCH.
      plus(plus(login, select(0)), {C("a3 LOGOUT"), S("a3 OK bye")}),
      // A depth whose search finds nothing: no FETCH.
      plus(plus(login, select(40)), {C("a3 UID SEARCH SINCE " + *imap::since_date(std::time(nullptr), 30)),
                                     S("* SEARCH"), S("a3 OK done"), C("a4 LOGOUT"), S("a4 OK bye")}),
      // The highest two of the UIDs found, ascending and comma-joined; a record without UID is no row.
      plus(plus(login, select(40)),
           {C("a3 UID SEARCH SINCE " + *imap::since_date(std::time(nullptr), 30)), S("* SEARCH 31 7 12"), S("a3 OK done"),
            C("a4 UID FETCH 12,31 " + items),
            S("* 2 FETCH (UID 12 FLAGS (\\Seen) RFC822.SIZE 50 BODY[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE "
              "MESSAGE-ID IN-REPLY-TO REFERENCES)] {" + std::to_string(h1.size()) + "}"),
            S("Subject: one"), S("Date: Tue, 5 Mar 2024 14:30:00 +0100"), S(""), S(")"),
            S("* 3 FETCH (FLAGS (\\Flagged))"),
            S("* 4 FETCH (UID 31 RFC822.HEADER {" + std::to_string(h2.size()) + "}"), S("Subject: two"), S(""), S(")"),
            S("a4 OK done"), C("a5 LOGOUT"), S("a5 OK bye")}),
      // Sequence numbers: the last five of 40.
      plus(plus(login, select(40)), {C("a3 FETCH 36:40 " + items), S("a3 OK done"), C("a4 LOGOUT"), S("a4 NO later")}),
  });
  test::TlsFront front(server.port());
  auto a = account_on(front.port());
  auto o = with_password("heslo");
  auto empty = imap::sync_headers(a, "INBOX", 1000, 30, o);
  ASSERT_TRUE(empty) << empty.error().display();
  // The UIDVALIDITY is reported for an empty folder as well, so a caller can still tell whether
  // its cached rows belong to this folder.
  EXPECT_EQ(empty->uidvalidity, 77u);
  EXPECT_TRUE(imap::sync_headers(a, "INBOX", 1000, 30, o)->rows.empty());
  auto two = imap::sync_headers(a, "INBOX", 2, 30, o);
  ASSERT_TRUE(two) << two.error().display();
  ASSERT_EQ(two->rows.size(), 2u);
  EXPECT_EQ(two->rows[0].uid, 12u);  // the dated row first
  EXPECT_EQ(two->rows[0].subject, "one");
  EXPECT_EQ(two->rows[0].date, "2024-03-05T13:30:00+00:00");
  EXPECT_TRUE(two->rows[0].seen);
  // This is the RFC822.SIZE from the record, not the length of the header block that came with it.
  EXPECT_EQ(two->rows[0].size, 50u);
  EXPECT_EQ(two->rows[1].uid, 31u);
  // The second record arrived as RFC822.HEADER and without flags or size. It still becomes a row,
  // and having no date it sorts behind the dated one.
  EXPECT_EQ(two->rows[1].subject, "two");
  // A refused LOGOUT discards what was read.
  auto late = imap::sync_headers(a, "INBOX", 5, 0, o);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "IMAP: No Response: later");
  auto t = server.transcript();
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
}

TEST(ScriptedHeaderSync, AnUnreadableHeaderBlockIsSkippedAndCounted) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  const std::string items = std::string(imap::kHeaderFetchItems);
  // Builds one FETCH record and computes its literal length, adding 2 for the line end of each
  // line. For "Subject: one" and the empty line that is 12 + 2 + 0 + 2 = 16.
  auto record = [](int seq, int uid, const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    std::vector<ScriptStep> out{S("* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
                                  " BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(size) + "}")};
    for (const auto& l : lines) out.push_back(S(l));
    out.push_back(S(")"));
    return out;
  };
  std::vector<ScriptStep> script = {S("* OK ready"), C(R"(a1 LOGIN "test" "heslo")"), S("a1 OK done"),
                                    C(R"(a2 SELECT "INBOX")"), S("* 3 EXISTS"), S("a2 OK done"),
                                    C("a3 FETCH 1:3 " + items)};
  // The unreadable record stands between two good ones, so the test also shows that reading goes
  // on with the next message after a skip.
  for (auto part : {record(1, 1, {"Subject: one", ""}), record(2, 2, {"Sub ject: not a header field", ""}),
                    record(3, 3, {"Subject: three", ""})})
    script.insert(script.end(), part.begin(), part.end());
  for (auto step : {S("a3 OK done"), C("a4 LOGOUT"), S("a4 OK bye")}) script.push_back(step);
  test::ScriptedImapServer server({script});
  test::TlsFront front(server.port());
  testing::internal::CaptureStderr();
  auto w = imap::sync_headers(account_on(front.port()), "INBOX", 10, 0, with_password("heslo"));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(uids_of(w->rows), (std::set<std::uint32_t>{1, 3}));
  // The skipped message is reported in the result and also as one line on standard error, which
  // names the account and folder and gives the number of messages instead of one line per message.
  EXPECT_EQ(w->skipped, 1u);
  EXPECT_EQ(err, "[synchronizácia] test@example.test INBOX: vynechané správy s nečitateľnými hlavičkami: 1\n");
}

TEST(ScriptedHeaderSync, CachedMessagesAreListedWithFlagsOnlyAndTheRestReadInFull) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  const std::string items = std::string(imap::kHeaderFetchItems);
  // The common start of both conversations, with UIDVALIDITY 77. Whether the cache passed by the
  // caller is used depends on that number.
  const std::vector<ScriptStep> open = {S("* OK ready"), C(R"(a1 LOGIN "test" "heslo")"), S("a1 OK done"),
                                        C(R"(a2 SELECT "INBOX")"), S("* 6 EXISTS"), S("* OK [UIDVALIDITY 77] x"),
                                        S("a2 OK done")};
  auto plus = [](std::vector<ScriptStep> a, const std::vector<ScriptStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // With a usable cache the client first lists UIDs and flags, then reads headers for the unknown
  // UIDs only, written as ranges: 13, 14 and 20 become "13:14,20". The literal length 15 is 11
  // characters of subject line, its line end and the empty line.
  test::ScriptedImapServer server({
      plus(open, {C("a3 FETCH 1:6 (UID FLAGS)"), S("* 1 FETCH (UID 10 FLAGS (\\Seen))"), S("* 2 FETCH (UID 11 FLAGS ())"),
                  S("* 3 FETCH (UID 12 FLAGS (\\Flagged))"), S("* 4 FETCH (UID 13 FLAGS ())"), S("* 5 FETCH (UID 14 FLAGS ())"),
                  S("* 6 FETCH (UID 20 FLAGS ())"), S("a3 OK done"), C("a4 UID FETCH 13:14,20 " + items),
                  S("* 4 FETCH (UID 13 BODY[HEADER.FIELDS (SUBJECT)] {15}"), S("Subject: 13"), S(""), S(")"),
                  S("* 5 FETCH (UID 14 BODY[HEADER.FIELDS (SUBJECT)] {15}"), S("Subject: 14"), S(""), S(")"),
                  S("* 6 FETCH (UID 20 BODY[HEADER.FIELDS (SUBJECT)] {15}"), S("Subject: 20"), S(""), S(")"),
                  S("a4 OK done"), C("a5 LOGOUT"), S("a5 OK bye")}),
      // Another UIDVALIDITY: what is cached says nothing; one FETCH of everything.
      plus(open, {C("a3 FETCH 1:6 " + items), S("a3 OK done"), C("a4 LOGOUT"), S("a4 OK bye")}),
  });
  test::TlsFront front(server.port());
  // The entries are UID, seen and flagged. UIDs 10 and 12 agree with the server, 11 is cached as
  // seen but no longer is, and 99 does not appear in the server's answer.
  imap::KnownMessages known{77, {{10, true, false}, {11, true, false}, {12, false, true}, {99, false, false}}};
  auto w = imap::sync_headers(account_on(front.port()), "INBOX", 100, 0, with_password("heslo"), &known);
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(uids_of(w->rows), (std::set<std::uint32_t>{13, 14, 20}));
  // Lists the cached messages the server still has in the window, which is why 99 is missing: a
  // caller can tell from this what has gone.
  EXPECT_EQ(w->known_uids, (std::vector<std::uint32_t>{10, 11, 12}));
  // Carries the server's new state, not the difference. UIDs 10 and 12 are left out because their
  // flags match.
  EXPECT_EQ(w->flag_changes, (std::vector<core::MessageFlags>{{11, false, false}}));
  // Counts the window as a whole: three rows read in full plus three already known.
  EXPECT_EQ(w->size(), 6u);
  // The folder still reports 77, so the cached UIDs may now belong to other messages. The client
  // must ignore them and send the single full FETCH of the second conversation.
  known.uidvalidity = 76;
  auto full = imap::sync_headers(account_on(front.port()), "INBOX", 100, 0, with_password("heslo"), &known);
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_TRUE(full->known_uids.empty());
  auto t = server.transcript();
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
}

// The input may be unsorted and hold duplicates: 20, 13, 14, 1, 2, 3, 14 is sorted, the second 14
// falls away and neighbours are joined. A lone UID stays a plain number, and an empty input gives
// an empty string.
TEST(HeaderSyncUidSets, ConsecutiveUidsBecomeRanges) {
  EXPECT_EQ(imap::compact_uid_set({20, 13, 14, 1, 2, 3, 14}), "1:3,13:14,20");
  EXPECT_EQ(imap::compact_uid_set({7}), "7");
  EXPECT_EQ(imap::compact_uid_set({}), "");
}

TEST_F(DovecotHeaderSync, KnownMessagesAreNotReadAgain) {
  auto a = account_on(dovecot_->port());
  auto first = imap::sync_headers(a, "INBOX", 1000, 0, with_password());
  ASSERT_TRUE(first) << first.error().display();
  imap::KnownMessages known{first->uidvalidity, {}};
  // The cache is filled from a real first sync, so a difference found by the second one stems from
  // the changes made below and not from invented data.
  for (const auto& r : first->rows) known.messages.push_back({r.uid, r.seen, r.flagged});
  // Two of them are not cached, and one changed its flags on the server.
  known.messages.erase(std::remove_if(known.messages.begin(), known.messages.end(),
                                      [](const core::MessageFlags& m) { return m.uid == 4999 || m.uid == 4100; }),
                       known.messages.end());
  // UID 4200 is even and therefore already seen, so the expected change is seen and flagged both
  // true.
  ASSERT_TRUE(dovecot_->doveadm("flags add -u test '\\Flagged' mailbox INBOX uid 4200"));
  auto again = imap::sync_headers(a, "INBOX", 1000, 0, with_password(), &known);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(uids_of(again->rows), (std::set<std::uint32_t>{4100, 4999}));
  // Of 1,000 messages in the window, two were taken out of the cache, which leaves 998 known ones.
  // Those two are the only rows read in full.
  EXPECT_EQ(again->known_uids.size(), 998u);
  EXPECT_EQ(again->flag_changes, (std::vector<core::MessageFlags>{{4200, true, true}}));
  // INBOX is shared by the suite, so the flag is taken off again and other tests find the messages
  // as they were seeded.
  ASSERT_TRUE(dovecot_->doveadm("flags remove -u test '\\Flagged' mailbox INBOX uid 4200"));
}
