// sync_folder and sync_all_inboxes through the dispatcher against Dovecot: windows and the prune
// rules, the hand-off of new INBOX mail, failing accounts, and the prefetch of bodies that leaves
// the messages unread.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include "command_harness.hpp"
#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/profile.hpp"

using namespace pelinar;

namespace {

constexpr const char* kPassword = "heslo-synchronizacia";
const std::string kLayout = "mail_fsync = never\nnamespace inbox {\n  separator = /\n  inbox = yes\n}\n";

std::string message(int i, bool attachment = false, const std::string& date = "Tue, 5 Mar 2024 14:30:00 +0100") {
  std::string m = "From: s" + std::to_string(i) + "@example.test\r\nSubject: Správa " + std::to_string(i) +
                  "\r\nDate: " + date + "\r\nMessage-ID: <m" + std::to_string(i) + "@example.test>\r\n";
  if (attachment)
    return m + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
               "<p>telo</p><script>x()</script>\r\n--b\r\nContent-Type: application/pdf\r\n"
               "Content-Disposition: attachment; filename=priloha" + std::to_string(i) + ".pdf\r\n\r\n%PDF\r\n--b--\r\n";
  return m + "\r\ntelo\r\n";
}

std::vector<test::SeedMessage> messages(int from, int to, bool attachment = false, const std::string& date = "") {
  std::vector<test::SeedMessage> out;
  for (int i = from; i <= to; ++i)
    out.push_back({date.empty() ? message(i, attachment) : message(i, attachment, date), "", false});
  return out;
}

// The UIDs of a JSON list of rows, in its order.
std::vector<std::uint32_t> uids(const std::string& answer) {
  std::vector<std::uint32_t> out;
  auto rows = core::json::parse(answer);
  for (const auto& r : *rows) out.push_back(r["uid"].get<std::uint32_t>());
  return out;
}

class MailSyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start();
  }
  void set_sync(std::uint32_t days, const std::string& prilohy = "pri_otvoreni", std::uint32_t prilohy_dni = 30) {
    auto r = core::update_profile(h.store(), [&](core::Profile& p) -> core::Result<void> {
      p.sync.days = days;
      p.sync.prilohy = prilohy;
      p.sync.prilohy_dni = prilohy_dni;
      return {};
    });
    ASSERT_TRUE(r.has_value());
  }
  test::CommandHarness h;
};

}  // namespace

TEST_F(MailSyncCommands, SyncFolderWindowsAndPruneRules) {
  test::DovecotInstance d(kLayout, kPassword);
  ASSERT_TRUE(d.create_mailbox("Projekt"));
  test::seed_messages(d.port(), kPassword, "Projekt", messages(1, 1010));
  std::string id = h.add_account(d.port(), kPassword);
  set_sync(0);
  const std::string args = R"({"accountId":")" + id + R"(","folder":"Projekt"})";

  // Rows the server never had: one far below the window (kept, older mail stays cached) and one
  // inside it (pruned).
  h.exec("INSERT INTO messages (account_id,folder,uid,subject,date) VALUES ('" + id + "','Projekt',3,'stará','2000-01-01')");
  h.exec("INSERT INTO messages (account_id,folder,uid,subject,date) VALUES ('" + id + "','Projekt',5000,'cudzia','2030-01-01')");
  auto answer = h.call("sync_folder", args);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Without a limit the answer holds 100 rows; the window was 1000 (UIDs 11-1010).
  EXPECT_EQ(uids(*answer).size(), 100u);
  EXPECT_EQ(uids(*answer).front(), 1010u);
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE folder='Projekt'"), "1001");
  EXPECT_EQ(h.scalar("SELECT min(uid) || '-' || max(uid) FROM messages WHERE folder='Projekt' AND uid > 3"), "11-1010");
  EXPECT_EQ(h.scalar("SELECT subject FROM messages WHERE folder='Projekt' AND uid=3"), "stará");

  // With a limit above the folder's size the window covers everything: the cache is exactly it.
  answer = h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"Projekt","limit":2000})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(uids(*answer).size(), 1010u);
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE folder='Projekt'"), "1010");
  // A cached row keeps the subject it was first stored with; its flags follow the server.
  EXPECT_EQ(h.scalar("SELECT subject FROM messages WHERE folder='Projekt' AND uid=3"), "stará");

  // Cached messages are not read again, but their flags follow the server.
  ASSERT_TRUE(d.doveadm("flags add -u test '\\Flagged' mailbox Projekt uid 1010"));
  ASSERT_TRUE(h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"Projekt","limit":2000})").has_value());
  EXPECT_EQ(h.scalar("SELECT flagged FROM messages WHERE folder='Projekt' AND uid=1010"), "1");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE folder='Projekt'"), "1010");

  // The folder emptied on the server: the cache of the folder goes, bodies included.
  h.exec("INSERT INTO bodies (account_id,folder,uid,html) VALUES ('" + id + "','Projekt',7,'<p>x</p>')");
  ASSERT_TRUE(d.doveadm("expunge -u test mailbox Projekt all"));
  EXPECT_EQ(h.text("sync_folder", args), "[]");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE folder='Projekt'"), "0");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM bodies WHERE folder='Projekt'"), "0");

  EXPECT_EQ(h.text("sync_folder", R"({"accountId":"nie-je","folder":"Projekt"})"), "ERR: účet neexistuje");
}

TEST_F(MailSyncCommands, DateDepthKeepsOnlyTheRecentMail) {
  test::DovecotInstance d(kLayout, kPassword);
  std::vector<test::SeedMessage> seed;
  for (int i = 1; i <= 30; ++i) seed.push_back({message(i), i <= 10 ? "05-Jan-2020 10:00:00 +0000" : "", false});
  test::seed_messages(d.port(), kPassword, "INBOX", seed);
  std::string id = h.add_account(d.port(), kPassword);
  set_sync(0);
  auto all = h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"INBOX","limit":50})");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(uids(*all).size(), 30u);
  // A depth of 30 days: the 20 recent ones, fewer than the limit, so the cache holds exactly them.
  set_sync(30);
  auto recent = h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"INBOX","limit":50})");
  ASSERT_TRUE(recent.has_value()) << recent.error();
  EXPECT_EQ(uids(*recent).size(), 20u);
  EXPECT_EQ(h.scalar("SELECT min(uid) || '-' || max(uid) || ' ' || count(*) FROM messages"), "11-30 20");
}

// New INBOX mail goes through the rules once: a flag rule marks what is new at each sync, and
// neither mail seen before nor other folders.
TEST_F(MailSyncCommands, NewInboxMailIsHandedOnOnce) {
  test::DovecotInstance d(kLayout, kPassword);
  ASSERT_TRUE(d.create_mailbox("Projekt"));
  test::seed_messages(d.port(), kPassword, "INBOX", messages(1, 3));
  test::seed_messages(d.port(), kPassword, "Projekt", messages(1, 2));
  std::string id = h.add_account(d.port(), kPassword);
  set_sync(0);
  ASSERT_TRUE(core::update_profile(h.store(), [](core::Profile& p) -> core::Result<void> {
                p.rules = {{"r1", "Všetko", true, "from", "example.test", "flag"}};
                return {};
              }).has_value());
  auto flagged = [&](const std::string& folder) {
    return h.scalar("SELECT group_concat(uid) FROM (SELECT uid FROM messages WHERE folder='" + folder +
                    "' AND flagged=1 ORDER BY uid)");
  };
  const std::string inbox = R"({"accountId":")" + id + R"(","folder":"INBOX"})";
  ASSERT_TRUE(h.call("sync_folder", inbox).has_value());
  EXPECT_EQ(flagged("INBOX"), "1,2,3");

  // Flags taken off on the server come back unflagged: known mail is not new again.
  ASSERT_TRUE(d.doveadm("flags remove -u test '\\Flagged' mailbox INBOX all"));
  ASSERT_TRUE(h.call("sync_all_inboxes", "{}").has_value());
  EXPECT_EQ(flagged("INBOX"), "NULL");
  test::seed_messages(d.port(), kPassword, "INBOX", messages(4, 4));
  ASSERT_TRUE(h.call("sync_all_inboxes", "{}").has_value());
  EXPECT_EQ(flagged("INBOX"), "4");
  // Other folders are never handed on.
  ASSERT_TRUE(h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"Projekt"})").has_value());
  EXPECT_EQ(flagged("Projekt"), "NULL");
}

TEST_F(MailSyncCommands, AllInboxesPassOverAFailingAccountUnlessNothingIsLeft) {
  test::DovecotInstance first(kLayout, kPassword), second(kLayout, kPassword);
  test::seed_messages(first.port(), kPassword, "INBOX", messages(1, 2));
  test::seed_messages(second.port(), kPassword, "INBOX", messages(3, 5));
  std::string a = h.add_account(first.port(), kPassword, "prvy@example.test");
  std::string b = h.add_account(second.port(), kPassword, "druhy@example.test");
  std::string down = h.add_account(test::free_port(), kPassword, "nedostupny@example.test");
  set_sync(0);
  auto list = h.call("sync_all_inboxes", R"({"limit":2})");
  ASSERT_TRUE(list.has_value()) << list.error();
  // 2 × Z rows of all inboxes, newest first by date (equal dates: the store's order).
  // The window without a depth is Z itself: the newest two of each reachable inbox.
  EXPECT_EQ(core::json::parse(*list)->size(), 4u);
  EXPECT_EQ(h.scalar("SELECT group_concat(uid) FROM (SELECT uid FROM messages ORDER BY uid)"), "1,2,2,3");

  // Every account failing with nothing cached: the failures are the answer.
  h.exec("DELETE FROM accounts WHERE id IN ('" + a + "','" + b + "'); DELETE FROM messages");
  std::string only_down = h.text("sync_all_inboxes", "{}");
  EXPECT_EQ(only_down.rfind("ERR: nedostupny@example.test: ", 0), 0u) << only_down;
  // No account at all: the cached list, empty.
  h.exec("DELETE FROM accounts");
  EXPECT_EQ(h.text("sync_all_inboxes", "{}"), "[]");
}

TEST_F(MailSyncCommands, PrefetchStoresAtMostTwelveSanitizedBodiesAndLeavesMailUnread) {
  test::DovecotInstance d(kLayout, kPassword);
  // 15 recent messages with attachments, 3 old ones, 2 without attachments.
  std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
  auto seed = messages(1, 15, true, date);
  for (auto& m : messages(16, 18, true, "Mon, 1 Jan 2001 00:00:00 +0000")) seed.push_back(m);
  for (auto& m : messages(19, 20, false, date)) seed.push_back(m);
  test::seed_messages(d.port(), kPassword, "INBOX", seed);
  std::string id = h.add_account(d.port(), kPassword);
  set_sync(0, "automaticky", 0);  // 0 days reach back one day
  h.exec("INSERT INTO bodies (account_id,folder,uid,text) VALUES ('" + id + "','INBOX',15,'už je')");

  auto list = h.call("sync_all_inboxes", R"({"limit":50})");
  ASSERT_TRUE(list.has_value()) << list.error();
  // 12 stored now, the one cached before not counted and not replaced.
  EXPECT_EQ(h.scalar("SELECT count(*) FROM bodies"), "13");
  EXPECT_EQ(h.scalar("SELECT text FROM bodies WHERE uid=15"), "už je");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM bodies WHERE uid > 15"), "0");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM bodies WHERE html LIKE '%script%'"), "0");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM bodies WHERE uid <> 15 AND att_names <> 'priloha' || uid || '.pdf'"), "0");
  // Nothing was marked read on the server.
  std::string flags = d.doveadm_output("fetch -u test flags mailbox INBOX");
  EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;

  // Settings that do not ask for it: nothing more.
  set_sync(0);
  h.exec("DELETE FROM bodies");
  ASSERT_TRUE(h.call("sync_all_inboxes", "{}").has_value());
  EXPECT_EQ(h.scalar("SELECT count(*) FROM bodies"), "0");
}
