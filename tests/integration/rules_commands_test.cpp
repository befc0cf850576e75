// Spam handling, mail rules and the two apply-now commands against Dovecot, through the
// dispatcher: new mail delivered and synchronised, what moves where on the server and what the
// cache keeps, the Sent-folder harvest and its stamp, and the commands' answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <sstream>
#include <string>

#include "command_harness.hpp"
#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/spam_handling.hpp"

using namespace pelinar;

namespace {

constexpr const char* kPassword = "heslo-pravidla";

std::string special(const std::string& name, const std::string& use) {
  return "  mailbox " + name + " {\n    special_use = \\" + use + "\n    auto = subscribe\n  }\n";
}
std::string layout(const std::string& mailboxes) {
  return "mail_fsync = never\nnamespace inbox {\n  separator = /\n  inbox = yes\n" + mailboxes + "}\n";
}
// Sent, Trash and Archive; no folder has the Junk role.
const std::string kLayout = layout(special("Sent", "Sent") + special("Trash", "Trash") + special("Archive", "Archive"));

std::string rfc2822_now(std::chrono::hours ago = std::chrono::hours(0)) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return out;
}

struct Mail {
  std::string from = "jana@example.test";
  std::string subject = "Pozdrav";
  std::string date = rfc2822_now();
  std::string auth;        // an Authentication-Results value, none when empty
  std::string body = "Ahoj, posielam podklady.";
  std::string attachment;  // a file name, none when empty
  std::string to = "test@example.test";
  std::string cc;

  std::string bytes() const {
    std::string m;
    if (!auth.empty()) m += "Authentication-Results: " + auth + "\r\n";
    m += "From: " + from + "\r\nTo: " + to + "\r\n";
    if (!cc.empty()) m += "Cc: " + cc + "\r\n";
    m += "Subject: " + subject + "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\n";
    if (attachment.empty()) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
    return m + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body + "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=" +
           attachment + "\r\n\r\nMZ\r\n--b--\r\n";
  }
  test::SeedMessage seed(bool seen = false) const { return {bytes(), "", seen}; }
};

// A message that scores 4 (DMARC) + 2 (shortener) = 6: spam from a stranger, 2 from a known sender.
Mail suspicious(const std::string& from) {
  Mail m;
  m.from = from;
  m.subject = "Faktúra";
  m.auth = "mx.example.test; spf=pass; dkim=none; dmarc=fail";
  m.body = "Faktúra na stiahnutie: https://bit.ly/3xYz";
  return m;
}

// The subjects of a folder on the server, sorted and joined by "|".
std::string server_subjects(const test::DovecotInstance& d, const std::string& mailbox) {
  std::vector<std::string> subjects;
  for (const auto& line : test::lines_of(d.doveadm_output("-f flow fetch -u test 'hdr.subject' mailbox '" + mailbox + "'")))
    if (auto at = line.find('='); at != std::string::npos) subjects.push_back(line.substr(at + 1));
  std::sort(subjects.begin(), subjects.end());
  std::string out;
  for (const auto& s : subjects) out += (out.empty() ? "" : "|") + s;
  return out;
}

// The folder names Dovecot lists, joined by "|".
std::string server_folders(const test::DovecotInstance& d) {
  std::vector<std::string> names = d.mailboxes();
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

std::size_t logins(const test::DovecotInstance& d) {
  const std::string log = d.log();
  std::size_t n = 0;
  for (std::size_t at = log.find("imap-login: Login:"); at != std::string::npos; at = log.find("imap-login: Login:", at + 1)) ++n;
  return n;
}

class RulesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start();
    // Nothing of the default settings acts on mail until a test says so.
    set_spam({}, false);
  }
  void set_spam(std::vector<core::SpamPravidlo> pravidla, bool skore, std::uint32_t prah = 5) {
    ASSERT_TRUE(core::update_profile(h.store(), [&](core::Profile& p) -> core::Result<void> {
                  p.spam = {std::move(pravidla), skore, prah};
                  p.sync.days = 0;
                  return {};
                }).has_value());
  }
  void set_rules(std::vector<core::Rule> rules) {
    ASSERT_TRUE(core::update_profile(h.store(), [&](core::Profile& p) -> core::Result<void> {
                  p.rules = std::move(rules);
                  return {};
                }).has_value());
  }
  void sync_inbox(const std::string& id) {
    auto r = h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"INBOX","limit":200})");
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::string cached_uids(const std::string& folder = "INBOX") {
    return h.scalar("SELECT group_concat(uid) FROM (SELECT uid FROM messages WHERE folder='" + folder + "' ORDER BY uid)");
  }
  std::string cached(const std::string& column, const std::string& where) {
    return h.scalar("SELECT group_concat(uid) FROM (SELECT uid FROM messages WHERE " + column + "=1 AND " + where +
                    " ORDER BY uid)");
  }
  test::CommandHarness h;
};

core::SpamPravidlo spam_rule(std::string druh, std::string hodnota, std::string ucet = "") {
  return {"s" + hodnota, std::move(druh), std::move(hodnota), std::move(ucet), "2026-12-17T10:00:00.000Z"};
}
core::Rule mail_rule(std::string name, std::string field, std::string contains, std::string action) {
  return {"r" + name, std::move(name), true, std::move(field), std::move(contains), std::move(action)};
}

}  // namespace

// ---------------------------------------------------------------- spam on new mail

TEST_F(RulesCommands, NewSpamGoesToAJunkFolderMadeOnceWhileKnownCorrespondentsStay) {
  test::DovecotInstance d(kLayout, kPassword);
  // Sent: the user wrote to a group of colleagues and copied a supplier.
  Mail sent;
  sent.from = "test@example.test";
  sent.to = "Kolegovia: kolega@firma.test, Iny@Firma.test;";
  sent.cc = "Dodavatel <dodavatel@sklad.test>";
  test::seed_messages(d.port(), kPassword, "Sent", {sent.seed(true)});
  // INBOX: a phishing message (DMARC fail, .exe, shortener), the same signs from a colleague and
  // from a contact, and ordinary mail.
  Mail phishing = suspicious("podvodnik@zly.test");
  phishing.attachment = "faktura.exe";
  test::seed_messages(d.port(), kPassword, "INBOX",
                      {phishing.seed(), suspicious("kolega@firma.test").seed(), suspicious("Partner@Kontakt.test").seed(),
                       Mail{}.seed()});
  core::ContactInput contact;
  contact.id = "1";
  contact.email = "partner@kontakt.test";
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "pelinar", {contact}));
  std::string id = h.add_account(d.port(), kPassword);
  set_spam({}, true);

  testing::internal::CaptureStderr();
  sync_inbox(id);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[spam] podvodnik@zly.test → Spam (skóre 11): Doména odosielateľa správu neoverila (DMARC); "
                     "Nebezpečný typ prílohy (faktura.exe); Odkaz cez skracovač adries (skutočný cieľ je skrytý)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("kolega@firma.test →"), std::string::npos) << err;

  // Moved on the server into a new "Junk", gone from the INBOX cache; the rest stays unread.
  EXPECT_EQ(server_folders(d), "Archive|INBOX|Junk|Sent|Trash");
  EXPECT_EQ(server_subjects(d, "Junk"), "Faktúra");
  EXPECT_EQ(cached_uids(), "2,3,4");
  EXPECT_EQ(d.uid_flags("INBOX"), "2 |3 |4 |");
  EXPECT_EQ(d.uid_flags("Junk"), "1 |");
  // The harvest read the Sent folder's To and Cc, group members included, and stamped the account.
  EXPECT_EQ(h.scalar("SELECT group_concat(email || ':' || zdroj, ' ') FROM (SELECT * FROM pisane_adresy ORDER BY email)"),
            "dodavatel@sklad.test:odoslane iny@firma.test:odoslane kolega@firma.test:odoslane");
  EXPECT_NE(h.scalar("SELECT value FROM device_settings WHERE key='pisane_adresy:" + id + "'"), "<none>");

  // More spam later: the folder that now has the Junk role (by its name) is used, none is made.
  test::seed_messages(d.port(), kPassword, "INBOX", {suspicious("iny@zly.test").seed()});
  sync_inbox(id);
  EXPECT_EQ(server_folders(d), "Archive|INBOX|Junk|Sent|Trash");
  EXPECT_EQ(server_subjects(d, "Junk"), "Faktúra|Faktúra");
  EXPECT_EQ(cached_uids(), "2,3,4");
}

TEST_F(RulesCommands, NewMailMovedToJunkIsNotSeenByTheRulesAndTheRestIs) {
  test::DovecotInstance d(kLayout, kPassword);
  Mail news;
  news.from = "novinky@obchod.test";
  news.subject = "Novinky";
  Mail blocked = news;
  blocked.from = "reklama@zly.test";
  test::seed_messages(d.port(), kPassword, "INBOX", {blocked.seed(), news.seed()});
  std::string id = h.add_account(d.port(), kPassword);
  set_spam({spam_rule("blok", "@zly.test")}, false);
  set_rules({mail_rule("Novinky", "subject", "novinky", "flag")});
  sync_inbox(id);
  EXPECT_EQ(d.uid_flags("Junk"), "1 |");  // not flagged: the rules never saw it
  EXPECT_EQ(d.uid_flags("INBOX"), "2 \\Flagged|");
  EXPECT_EQ(cached("flagged", "folder='INBOX'"), "2");
}

TEST_F(RulesCommands, ASyncWithoutNewMailOpensNoConnectionOfItsOwn) {
  test::DovecotInstance d(kLayout, kPassword);
  test::seed_messages(d.port(), kPassword, "INBOX", {suspicious("a@zly.test").seed(), Mail{}.seed()});
  std::string id = h.add_account(d.port(), kPassword);
  sync_inbox(id);
  std::size_t before = logins(d);
  sync_inbox(id);
  const std::size_t bare_sync = logins(d) - before;

  // Everything on: spam rules, the score and a rule that would act on every message.
  set_spam({spam_rule("blok", "@zly.test")}, true);
  set_rules({mail_rule("Všetko", "any", "@", "flag")});
  before = logins(d);
  sync_inbox(id);
  EXPECT_EQ(logins(d) - before, bare_sync);
  EXPECT_EQ(d.uid_flags("INBOX"), "1 |2 |");
}

// ---------------------------------------------------------------- spam rules applied now

TEST_F(RulesCommands, SpamApplyNowMovesBlockedMailReadOrOldButNotALongerDomain) {
  test::DovecotInstance d(kLayout, kPassword);
  Mail old_read;
  old_read.from = "stary@example.com";
  old_read.subject = "Stará";
  old_read.date = rfc2822_now(std::chrono::hours(24 * 30));
  Mail sub;
  sub.from = "novy@mail.example.com";
  sub.subject = "Subdoména";
  Mail longer;
  longer.from = "iny@xexample.com";
  longer.subject = "Dlhšia";
  test::seed_messages(d.port(), kPassword, "INBOX", {old_read.seed(true), sub.seed(), longer.seed()});
  std::string id = h.add_account(d.port(), kPassword);
  sync_inbox(id);
  set_spam({spam_rule("blok", "@example.com")}, false);
  EXPECT_EQ(h.text("spam_uplatnit_teraz", "{}"), "2");
  EXPECT_EQ(server_subjects(d, "Junk"), "Stará|Subdoména");
  EXPECT_EQ(server_subjects(d, "INBOX"), "Dlhšia");
  EXPECT_EQ(cached_uids(), "3");
  // Nothing left to move: 0, and no error.
  EXPECT_EQ(h.text("spam_uplatnit_teraz", "{}"), "0");
}

TEST_F(RulesCommands, TheFortyFirstCandidateIsNotScored) {
  test::DovecotInstance d(kLayout, kPassword);
  std::vector<test::SeedMessage> seed;
  for (int i = 1; i <= 41; ++i) seed.push_back(suspicious("spam" + std::to_string(i) + "@zly.test").seed());
  test::seed_messages(d.port(), kPassword, "INBOX", seed);
  std::string id = h.add_account(d.port(), kPassword);
  sync_inbox(id);
  set_spam({}, true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.text("spam_uplatnit_teraz", "{}"), "40");
  testing::internal::GetCapturedStderr();
  // Newest first by date, then by UID: the lowest UID was the 41st.
  EXPECT_EQ(cached_uids(), "1");
  EXPECT_EQ(d.uid_flags("INBOX"), "1 |");
}

TEST_F(RulesCommands, SentHarvestStampSkipsForADayAndIsWrittenWithoutASentFolder) {
  test::DovecotInstance d(kLayout, kPassword);
  Mail sent;
  sent.from = "test@example.test";
  sent.to = "adresat@firma.test";
  test::seed_messages(d.port(), kPassword, "Sent", {sent.seed(true)});
  std::string id = h.add_account(d.port(), kPassword);
  auto account = core::account_get(h.store(), id);
  ASSERT_TRUE(account && *account);
  const std::string key = "pisane_adresy:" + id;
  auto stamp_ago = [&](std::chrono::hours ago) {
    return core::rfc3339_utc(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - ago));
  };
  auto stamp = [&] { return h.scalar("SELECT value FROM device_settings WHERE key='" + key + "'"); };
  auto written = [&] { return h.scalar("SELECT count(*) FROM pisane_adresy"); };
  ASSERT_TRUE(core::pisane_adresy_add(h.store(), {}, "odoslane"));  // the table, empty

  ASSERT_TRUE(core::device_setting_set(h.store(), key, stamp_ago(std::chrono::hours(23))));
  const std::string recent = stamp();
  core::harvest_sent_addresses(h.store(), **account, h.session_options());
  EXPECT_EQ(written(), "0");
  EXPECT_EQ(stamp(), recent);

  ASSERT_TRUE(core::device_setting_set(h.store(), key, stamp_ago(std::chrono::hours(25))));
  core::harvest_sent_addresses(h.store(), **account, h.session_options());
  EXPECT_EQ(written(), "1");
  EXPECT_GT(stamp(), stamp_ago(std::chrono::hours(1)));

  // An unreadable stamp counts as none.
  ASSERT_TRUE(core::device_setting_set(h.store(), key, "včera"));
  ASSERT_TRUE(h.store().with([](core::sql::Connection& c) { return c.execute_batch("DELETE FROM pisane_adresy"); }));
  core::harvest_sent_addresses(h.store(), **account, h.session_options());
  EXPECT_EQ(written(), "1");

  // A server that cannot be reached leaves no stamp, so the next pass tries again.
  core::Account down = **account;
  down.id = "nedostupny";
  down.imap_port = test::free_port();
  core::harvest_sent_addresses(h.store(), down, h.session_options());
  EXPECT_EQ(h.scalar("SELECT value FROM device_settings WHERE key='pisane_adresy:nedostupny'"), "<none>");

  // Without a Sent folder nothing is read, but the account is stamped.
  test::DovecotInstance bare(layout(""), kPassword);
  std::string bare_id = h.add_account(bare.port(), kPassword, "bez@example.test");
  auto bare_account = core::account_get(h.store(), bare_id);
  ASSERT_TRUE(bare_account && *bare_account);
  core::harvest_sent_addresses(h.store(), **bare_account, h.session_options());
  EXPECT_NE(h.scalar("SELECT value FROM device_settings WHERE key='pisane_adresy:" + bare_id + "'"), "<none>");
}

// ---------------------------------------------------------------- mail rules applied now

TEST_F(RulesCommands, RulesOnTheServerAndInTheCache) {
  struct Case {
    const char* name;
    std::string layout;
    std::vector<core::Rule> rules;
    const char* answer;
    // "folder=subjects" of the server, then the flags of the moved or kept message
    std::vector<std::pair<std::string, std::string>> subjects;
    std::vector<std::pair<std::string, std::string>> flags;
    const char* folders;  // the server's folders afterwards, or nullptr
  };
  const std::string all_only = layout(special("Sent", "Sent") + special("Vsetko", "All"));
  const Case cases[] = {
      {"flag then archive",
       kLayout,
       {mail_rule("Hviezdička", "from", "novinky", "flag"), mail_rule("Archív", "from", "novinky", "archive")},
       "4",
       {{"Archive", "Novinky 1|Novinky 2"}, {"INBOX", "Osobné|Prečítané novinky"}},
       {{"Archive", "1 \\Flagged|2 \\Flagged|"}},
       nullptr},
      {"archive then flag",
       kLayout,
       {mail_rule("Archív", "from", "novinky", "archive"), mail_rule("Hviezdička", "from", "novinky", "flag")},
       "2",
       {{"Archive", "Novinky 1|Novinky 2"}},
       {{"Archive", "1 |2 |"}},
       nullptr},
      {"move by the last segment in other case",
       layout(special("Sent", "Sent") + "  mailbox Projekty/Newslettre {\n    auto = subscribe\n  }\n"),
       {mail_rule("Presun", "subject", "novinky", "move:NEWSLETTRE")},
       "2",
       {{"Projekty/Newslettre", "Novinky 1|Novinky 2"}},
       {},
       "INBOX|Projekty|Projekty/Newslettre|Sent"},
      {"a missing folder is made once",
       kLayout,
       {mail_rule("Nové", "from", "obchod.test", "move: Nový priečinok ")},
       "2",
       {{"Nový priečinok", "Novinky 1|Novinky 2"}},
       {},
       "Archive|INBOX|Nový priečinok|Sent|Trash"},
      {"archive with only an All folder",
       all_only,
       {mail_rule("Archív", "from", "novinky", "archive")},
       "2",
       {{"Vsetko", "Novinky 1|Novinky 2"}},
       {},
       nullptr},
      {"mark read and trash",
       kLayout,
       {mail_rule("Prečítať", "any", "osobné", "mark_read"), mail_rule("Kôš", "any", "osobné", "trash")},
       "2",
       {{"Trash", "Osobné"}},
       {{"Trash", "1 \\Seen|"}},
       nullptr},
      {"an unknown action counts and changes nothing",
       kLayout,
       {mail_rule("Iné", "any", "osobné", "zmazat")},
       "1",
       {{"INBOX", "Novinky 1|Novinky 2|Osobné|Prečítané novinky"}},
       {{"INBOX", "1 |2 |3 |4 \\Seen|"}},
       nullptr},
      {"disabled and blank rules do nothing",
       kLayout,
       {{"r1", "Vypnuté", false, "any", "novinky", "trash"}, {"r2", "Prázdne", true, "any", "   ", "trash"}},
       "0",
       {{"INBOX", "Novinky 1|Novinky 2|Osobné|Prečítané novinky"}},
       {},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DovecotInstance d(c.layout, kPassword);
    Mail n1, n2, personal, read;
    n1.from = n2.from = read.from = "Novinky <novinky@obchod.test>";
    n1.subject = "Novinky 1";
    n2.subject = "Novinky 2";
    personal.subject = "Osobné";
    read.subject = "Prečítané novinky";
    test::seed_messages(d.port(), kPassword, "INBOX", {n1.seed(), n2.seed(), personal.seed(), read.seed(true)});
    h.exec("DELETE FROM accounts; DELETE FROM messages");
    set_rules({});
    std::string id = h.add_account(d.port(), kPassword);
    sync_inbox(id);
    set_rules(c.rules);
    EXPECT_EQ(h.text("rules_apply_now", "{}"), c.answer);
    for (const auto& [folder, subjects] : c.subjects) EXPECT_EQ(server_subjects(d, folder), subjects) << folder;
    for (const auto& [folder, flags] : c.flags) EXPECT_EQ(d.uid_flags(folder), flags) << folder;
    if (c.folders) {
      EXPECT_EQ(server_folders(d), c.folders);
    }
    // The cache follows the server: moved rows are gone, marks are set, read rows untouched.
    const std::string inbox_subjects = server_subjects(d, "INBOX");
    EXPECT_EQ(h.scalar("SELECT group_concat(subject, '|') FROM (SELECT subject FROM messages WHERE folder='INBOX' "
                       "ORDER BY subject)"),
              inbox_subjects.empty() ? "NULL" : inbox_subjects);
    // The read message matched every rule that looks for "novinky" and stays as it was.
    EXPECT_EQ(h.scalar("SELECT seen || flagged FROM messages WHERE subject='Prečítané novinky'"), "10");
  }
}

TEST_F(RulesCommands, AnswersOfTheApplyNowCommands) {
  // No account at all.
  EXPECT_EQ(h.text("rules_apply_now", "{}"), "0");
  EXPECT_EQ(h.text("spam_uplatnit_teraz", "{}"), "0");

  test::DovecotInstance d(layout(special("Sent", "Sent")), kPassword);
  Mail news;
  news.from = "novinky@obchod.test";
  test::seed_messages(d.port(), kPassword, "INBOX", {news.seed(), news.seed(), news.seed(), Mail{}.seed()});
  std::string id = h.add_account(d.port(), kPassword);
  sync_inbox(id);

  // Nothing matched: 0. Only a failure: the failure is the error. One success and one failure: 1.
  set_rules({mail_rule("Nič", "from", "nikto", "flag")});
  EXPECT_EQ(h.text("rules_apply_now", "{}"), "0");
  set_rules({mail_rule("Archív", "from", "jana@", "archive")});
  EXPECT_EQ(h.text("rules_apply_now", "{}"),
            "ERR: test@example.test „Archív“: test@example.test: účet nemá priečinok Archív");
  set_rules({mail_rule("Hviezdička", "from", "jana@", "flag"), mail_rule("Archív", "from", "jana@", "archive")});
  EXPECT_EQ(h.text("rules_apply_now", "{}"), "1");

  // A second account whose junk folder cannot be made (its server is gone) costs only its note.
  std::string down = h.add_account(test::free_port(), kPassword, "nedostupny@example.test");
  h.exec("INSERT INTO messages (account_id,folder,uid,subject,from_email,date) VALUES ('" + down +
         "','INBOX',1,'x','novinky@obchod.test','2026-12-01T00:00:00+00:00')");
  set_spam({spam_rule("blok", "novinky@obchod.test")}, false);
  EXPECT_EQ(h.text("spam_uplatnit_teraz", "{}"), "3");
  // Alone, that failure is the answer.
  EXPECT_EQ(h.text("spam_uplatnit_teraz", "{}").rfind("ERR: nedostupny@example.test: ", 0), 0u);
}

TEST_F(RulesCommands, AMessageMovedMeanwhileIsNotLostAndTheSecondMoveIsANote) {
  test::DovecotInstance d(kLayout, kPassword);
  Mail news;
  news.from = "novinky@obchod.test";
  news.subject = "Novinky";
  test::seed_messages(d.port(), kPassword, "INBOX", {news.seed()});
  std::string id = h.add_account(d.port(), kPassword);
  sync_inbox(id);
  // Another run (a sync of the same account elsewhere) moved it already.
  ASSERT_TRUE(d.doveadm("move -u test Archive mailbox INBOX all"));
  set_rules({mail_rule("Kôš", "from", "novinky", "trash")});
  std::string answer = h.text("rules_apply_now", "{}");
  EXPECT_EQ(answer.rfind("ERR: test@example.test „Kôš“: ", 0), 0u) << answer;
  EXPECT_EQ(server_subjects(d, "Archive"), "Novinky");
  EXPECT_EQ(server_subjects(d, "Trash"), "");
}

// Apply-now pressed again and again while a sync brings new mail that the same rule moves: both
// runs act on the same messages at once. Every message ends in the rule's folder exactly once,
// nothing else moves, a run that finds a message gone reports only that, and the next sync
// leaves the cache as the server is.
TEST_F(RulesCommands, ApplyNowDuringASyncThatRunsTheSameRule) {
  test::DovecotInstance d(kLayout, kPassword);
  Mail own;
  own.subject = "Vlastná";
  test::seed_messages(d.port(), kPassword, "INBOX", {own.seed()});
  std::string id = h.add_account(d.port(), kPassword);
  sync_inbox(id);
  constexpr int kNew = 30;
  std::vector<test::SeedMessage> arrived;
  std::string moved;
  for (int i = 0; i < kNew; ++i) {
    Mail m;
    m.from = "novinky@obchod.test";
    m.subject = "Novinky " + std::string(i < 10 ? "0" : "") + std::to_string(i);
    arrived.push_back(m.seed());
    moved += (moved.empty() ? "" : "|") + m.subject;
  }
  Mail other;
  other.subject = "Iná";
  arrived.push_back(other.seed());
  test::seed_messages(d.port(), kPassword, "INBOX", arrived);
  set_rules({mail_rule("Novinky", "from", "novinky", "move:Novinky")});

  std::atomic<bool> synced{false};
  auto sync = std::async(std::launch::async, [&] {
    auto r = h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"INBOX","limit":200})");
    synced = true;
    return r;
  });
  std::vector<std::string> during;  // the answers of runs that began before the sync answered
  while (!synced) during.push_back(h.text("rules_apply_now", "{}"));
  auto sync_answer = sync.get();
  ASSERT_TRUE(sync_answer.has_value()) << sync_answer.error();

  bool acted_meanwhile = false;
  for (const auto& a : during) {
    if (a == "0") continue;
    acted_meanwhile = true;
    if (!a.starts_with("ERR: ")) continue;
    // Every note of a failed answer ("; " between them) is about a message the other run had
    // moved already.
    std::string notes = a.substr(5);
    for (std::size_t at = 0; at != std::string::npos;) {
      auto next = notes.find("; ", at);
      EXPECT_NE(notes.substr(at, next - at).find("správa na serveri neexistuje"), std::string::npos) << a;
      at = next == std::string::npos ? next : next + 2;
    }
  }
  EXPECT_TRUE(acted_meanwhile) << "no apply-now run met the sync's new mail (" << during.size() << " runs)";
  EXPECT_EQ(server_subjects(d, "Novinky"), moved);
  EXPECT_EQ(server_subjects(d, "INBOX"), "Iná|Vlastná");
  sync_inbox(id);
  EXPECT_EQ(h.text("rules_apply_now", "{}"), "0");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), "2");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM messages WHERE folder='INBOX' AND from_email='novinky@obchod.test'"), "0");
}

TEST_F(RulesCommands, AMoveTargetWithALineBreakNeverReachesTheServer) {
  test::DovecotInstance d(kLayout, kPassword);
  Mail news;
  news.from = "novinky@obchod.test";
  test::seed_messages(d.port(), kPassword, "INBOX", {news.seed()});
  std::string id = h.add_account(d.port(), kPassword);
  sync_inbox(id);
  set_rules({mail_rule("Zlý", "from", "novinky", "move:x\r\na1 DELETE INBOX")});
  std::string answer = h.text("rules_apply_now", "{}");
  EXPECT_EQ(answer.rfind("ERR: test@example.test „Zlý“: neplatný názov priečinka: ", 0), 0u) << answer;
  EXPECT_EQ(server_folders(d), "Archive|INBOX|Sent|Trash");
  EXPECT_EQ(cached_uids(), "1");
}
