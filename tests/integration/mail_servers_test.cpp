// The mail road through the dispatcher on two real IMAP servers that keep their folders apart:
//   - dovecot: folders at the top ("Sent", "Trash" …, delimiter "."), special-use attributes,
//     MOVE, LITERAL+; an instance of the case's own;
//   - courier: the peers' Courier IMAP, every folder under "INBOX.", no special-use attributes,
//     no MOVE (moves copy, mark and expunge by UID); reset before each case (the cases run one
//     at a time, see tests/CMakeLists.txt), so each one starts as a new mailbox.
// Each case runs on both: folders and roles, header and folder synchronisation, reading, flags,
// move, delete, emptying a folder, bulk, snooze and wake, sending with the Sent copy, the server
// search, spam to the junk folder, and mail deleted elsewhere below the synchronised window. What
// the server holds afterwards is read back by a second client.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/imap/mailboxes.hpp"

using namespace pelinar;

namespace {

// Like the peers' Dovecot: folders at the top, "." between levels, the four special-use folders.
const std::string kDovecotLayout =
    "mail_fsync = never\n"
    "namespace inbox {\n  separator = .\n  inbox = yes\n"
    "  mailbox Sent {\n    special_use = \\Sent\n    auto = subscribe\n  }\n"
    "  mailbox Drafts {\n    special_use = \\Drafts\n    auto = subscribe\n  }\n"
    "  mailbox Trash {\n    special_use = \\Trash\n    auto = subscribe\n  }\n"
    "  mailbox Junk {\n    special_use = \\Junk\n    auto = subscribe\n  }\n}\n";

// One message: its subject is also a word of its body; `day` orders the dates.
std::string mail(const std::string& subject, int day = 1, const std::string& from = "Eva <eva@example.test>") {
  return "From: " + from + "\r\nTo: test@example.test\r\nSubject: " + subject + "\r\nDate: " + std::to_string(day) +
         " Mar 2024 10:00:00 +0000\r\nMessage-ID: <" + subject + "@example.test>\r\n\r\ntelo " + subject + "\r\n";
}

class MailServers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    PELINAR_NEED_PEER("MAIL_PASSWORD");
    password = *test::peer("MAIL_PASSWORD");
    if (GetParam() == "courier") {
      PELINAR_NEED_PEER("IMAP2_PORT_TLS");
      port = static_cast<std::uint16_t>(std::stoi(*test::peer("IMAP2_PORT_TLS")));
      prefix = test::peer("IMAP2_NAMESPACE").value_or("");
      new_mailbox();
    } else {
      // The peers' password, so that Postfix (which asks the peers' Dovecot) takes it too.
      dovecot = std::make_unique<test::DovecotInstance>(kDovecotLayout, password);
      port = dovecot->port();
    }
    h.start();
    // Nothing acts on new INBOX mail unless a case says so.
    ASSERT_TRUE(core::update_profile(h.store(), [](core::Profile& p) -> core::Result<void> {
                  p.spam = {{}, false, 5};
                  p.sync.days = 0;
                  return {};
                }).has_value());
    core::json::Value input = {{"name", "Test"},           {"email", "test@example.test"}, {"imap_host", "localhost"},
                               {"imap_port", port},        {"imap_security", "tls"},       {"smtp_host", "localhost"},
                               {"smtp_port", smtp_port()}, {"smtp_security", "tls"},       {"username", "test"},
                               {"password", password}};
    auto added = h.call("add_account", R"({"input":)" + input.dump() + "}");
    ASSERT_TRUE(added.has_value()) << added.error();
    id = (*core::json::parse(*added))["id"].get<std::string>();
  }

  static int smtp_port() {
    auto p = test::peer("SMTP_PORT_TLS");
    return p ? std::stoi(*p) : 1;
  }
  // A folder's name on this server: under the personal namespace's prefix.
  std::string box(const std::string& name) const { return name == "INBOX" ? name : prefix + name; }

  imap::Session client() { return test::seed_login(port, password); }

  // A mailbox as a new user has it (the peers' reset: Courier takes two seconds for each DELETE).
  static void new_mailbox() {
    PELINAR_NEED_PEER("IMAP2_RESET");
    ASSERT_EQ(test::run_shell("'" + *test::peer("IMAP2_RESET") + "' test"), 0);
  }

  // Appends the messages in order (creating the folder when it is missing) and answers their UIDs.
  std::vector<std::uint32_t> seed(const std::string& folder, const std::vector<std::string>& messages) {
    imap::Session s = client();
    (void)s.create(folder);
    std::vector<std::uint32_t> uids;
    for (const auto& m : messages) {
      auto uid = s.append(folder, "()", m);
      EXPECT_TRUE(uid.has_value() && uid->has_value()) << folder;
      uids.push_back(uid && *uid ? **uid : 0);
    }
    (void)s.logout();
    return uids;
  }

  // "subject flags|…" of a folder in UID order as a second client sees it (\Recent left out);
  // "<none>" when the folder does not exist.
  std::string contents(const std::string& folder) {
    imap::Session s = client();
    if (!s.select(folder)) return "<none>";
    std::string out;
    auto fetched = s.uid_fetch("1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
    EXPECT_TRUE(fetched.has_value());
    std::vector<std::pair<std::uint32_t, std::string>> lines;
    for (const auto& r : fetched ? *fetched : imap::FetchList{}) {
      std::string storage, header;
      for (const auto& it : r.items)
        if (it.kind == imap::FetchItem::Kind::BodySection) header = it.data.value();
      auto at = header.find("Subject: ");
      std::string subject = at == std::string::npos ? "" : header.substr(at + 9, header.find('\r', at) - at - 9);
      std::vector<std::string> flags;
      for (const auto& f : r.flags) {
        using K = imap::MessageFlag::Kind;
        if (f.kind == K::Seen) flags.push_back("\\Seen");
        if (f.kind == K::Flagged) flags.push_back("\\Flagged");
        if (f.kind == K::Deleted) flags.push_back("\\Deleted");
      }
      std::string line = subject;
      for (const auto& f : flags) line += " " + f;
      lines.emplace_back(r.uid.value_or(0), line);
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& [uid, line] : lines) out += line + "|";
    (void)s.logout();
    return out;
  }
  // The selectable folders the server lists, sorted.
  std::vector<std::string> folders() {
    imap::Session s = client();
    auto listed = s.list(std::nullopt, "*");
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> names;
    for (const auto& e : listed ? *listed : std::vector<imap::ListEntry>{})
      if (std::none_of(e.attributes.begin(), e.attributes.end(),
                       [](const auto& a) { return a.kind == imap::ListAttribute::Kind::NoSelect; }))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    (void)s.logout();
    return names;
  }
  // Deletes the messages elsewhere, as another client does.
  void delete_elsewhere(const std::string& folder, const std::vector<std::uint32_t>& uids) {
    imap::Session s = client();
    ASSERT_TRUE(s.select(folder).has_value());
    std::string set;
    for (auto u : uids) set += (set.empty() ? "" : ",") + std::to_string(u);
    ASSERT_TRUE(s.uid_store(set, "+FLAGS.SILENT (\\Deleted)").has_value());
    ASSERT_TRUE(s.expunge().has_value());
    (void)s.logout();
  }

  std::string args(const std::string& folder) const {
    return R"({"accountId":")" + id + R"(","folder":")" + folder + R"(")";
  }
  std::string msg_args(const std::string& folder, std::uint32_t uid) const {
    return args(folder) + R"(,"uid":)" + std::to_string(uid);
  }
  std::string ref(const std::string& folder, std::uint32_t uid) const {
    return R"({"account_id":")" + id + R"(","folder":")" + folder + R"(","uid":)" + std::to_string(uid) + "}";
  }
  void sync(const std::string& folder) {
    auto r = h.call("sync_folder", args(folder) + "}");
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // The cached UIDs of a folder, ascending, joined by ",".
  std::string cached(const std::string& folder) {
    return h.scalar("SELECT coalesce(group_concat(uid), '') FROM (SELECT uid FROM messages WHERE folder='" + folder +
                    "' ORDER BY uid)");
  }
  static std::string join(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (auto u : uids) out += (out.empty() ? "" : ",") + std::to_string(u);
    return out;
  }

  test::CommandHarness h;
  std::unique_ptr<test::DovecotInstance> dovecot;
  std::uint16_t port = 0;
  std::string password, prefix, id;
};

INSTANTIATE_TEST_SUITE_P(Servers, MailServers, ::testing::Values("dovecot", "courier"),
                         [](const auto& info) { return info.param; });

}  // namespace

TEST_P(MailServers, FoldersAndTheirRolesAndTheFoldersTheProgramMakes) {
  seed(box("Projekt"), {mail("prva")});
  auto describe = [&] {
    auto listed = h.call("list_folders", R"({"accountId":")" + id + R"("})");
    EXPECT_TRUE(listed.has_value()) << listed.error();
    std::vector<std::string> out;
    const core::json::Value list = core::json::parse(listed.value_or("[]")).value();
    for (const auto& f : list)
      out.push_back(f["name"].get<std::string>() + " " + f["delimiter"].get<std::string>() + " " +
                    f["role"].get<std::string>() + " " + std::to_string(f["unread"].get<int>()));
    return out;
  };
  if (GetParam() == "dovecot")
    EXPECT_EQ(describe(), (std::vector<std::string>{"INBOX . INBOX 0", "Drafts . Drafts 0", "Sent . Sent 0",
                                                    "Junk . Junk 0", "Trash . Trash 0", "Projekt .  1"}));
  else
    EXPECT_EQ(describe(), (std::vector<std::string>{"INBOX . INBOX 0", "INBOX.Projekt .  1"}));

  // The folders the program files into: the special-use ones where they exist, else made inside
  // the namespace; the second time found, not made again.
  auto o = h.session_options();
  core::Account a = *core::account_get(h.store(), id).value();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(imap::ensure_trash_folder(a, o), box("Trash"));
    EXPECT_EQ(imap::ensure_junk_folder(a, o), box("Junk"));
    EXPECT_EQ(imap::ensure_sent_folder(a, o), box("Sent"));
    EXPECT_EQ(imap::ensure_snooze_folder(a, o), box("Odlozene"));
  }
  std::vector<std::string> want = {box("Junk"), box("Odlozene"), box("Projekt"), box("Sent"), box("Trash"), "INBOX"};
  if (GetParam() == "dovecot") want.push_back("Drafts");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(folders(), want);
  auto roles = describe();
  for (const auto& [name, role] : std::vector<std::pair<std::string, std::string>>{
           {box("Sent"), "Sent"}, {box("Odlozene"), "Snoozed"}, {box("Trash"), "Trash"}, {box("Junk"), "Junk"}})
    EXPECT_NE(std::find(roles.begin(), roles.end(), name + " . " + role + " 0"), roles.end()) << name;
}

TEST_P(MailServers, SynchronisationReadingAndFlags) {
  const std::string p = box("Projekt");
  auto uids = seed(p, {mail("prva", 1), mail("druha", 2), mail("tretia", 3)});
  auto rows = h.call("sync_folder", args(p) + "}");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  std::string subjects;
  const core::json::Value list = core::json::parse(*rows).value();
  for (const auto& r : list) subjects += r["subject"].get<std::string>() + " ";
  EXPECT_EQ(subjects, "tretia druha prva ");
  EXPECT_EQ(cached(p), join(uids));

  auto read = h.call("get_message", msg_args(p, uids[1]) + "}");
  ASSERT_TRUE(read.has_value()) << read.error();
  auto message = *core::json::parse(*read);
  EXPECT_EQ(message["subject"], "druha");
  EXPECT_NE(message["text"].get<std::string>().find("telo druha"), std::string::npos);
  EXPECT_EQ(h.scalar("SELECT seen FROM messages WHERE uid=" + std::to_string(uids[1])), "1");

  EXPECT_EQ(h.text("set_seen", msg_args(p, uids[0]) + R"(,"seen":true})"), "null");
  EXPECT_EQ(h.text("set_flagged", msg_args(p, uids[2]) + R"(,"flagged":true})"), "null");
  EXPECT_EQ(contents(p), "prva \\Seen|druha \\Seen|tretia \\Flagged|");
  EXPECT_EQ(h.text("set_seen", msg_args(p, uids[1]) + R"(,"seen":false})"), "null");
  EXPECT_EQ(contents(p), "prva \\Seen|druha|tretia \\Flagged|");
  EXPECT_EQ(h.scalar("SELECT group_concat(seen || flagged) FROM (SELECT * FROM messages ORDER BY uid)"), "10,00,01");
}

TEST_P(MailServers, MoveAndDelete) {
  const std::string p = box("Projekt"), archive = box("Archiv");
  auto uids = seed(p, {mail("prva", 1), mail("druha", 2), mail("tretia", 3)});
  seed(archive, {});
  sync(p);

  EXPECT_EQ(h.text("move_message", msg_args(p, uids[0]) + R"(,"target":")" + archive + R"("})"), "null");
  EXPECT_EQ(contents(archive), "prva|");
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(p, uids[1]) + R"(],"action":"delete","targets":{}})"), "1");
  EXPECT_EQ(contents(p), "tretia|");
  EXPECT_EQ(cached(p), std::to_string(uids[2]));
  // A message that is gone already is not "moved".
  EXPECT_EQ(h.text("move_message", msg_args(p, uids[0]) + R"(,"target":")" + archive + R"("})"),
            "ERR: správa na serveri neexistuje (uid sa zmenil?)");
  EXPECT_EQ(contents(archive), "prva|");
}

TEST_P(MailServers, EmptyingAFolderIntoTheTrashAndForGood) {
  const std::string p = box("Projekt");
  seed(p, {mail("prva", 1), mail("druha", 2)});
  sync(p);
  EXPECT_EQ(h.text("empty_folder", args(p) + R"(,"permanent":false})"), "2");
  EXPECT_EQ(contents(p), "");
  EXPECT_EQ(contents(box("Trash")), "prva|druha|");
  EXPECT_EQ(cached(p), "");

  seed(p, {mail("tretia", 3)});
  EXPECT_EQ(h.text("empty_folder", args(p) + R"(,"permanent":true})"), "1");
  EXPECT_EQ(contents(p), "");
  EXPECT_EQ(contents(box("Trash")), "prva|druha|");
}

TEST_P(MailServers, BulkActions) {
  const std::string p = box("Projekt");
  auto uids = seed(p, {mail("prva", 1), mail("druha", 2), mail("tretia", 3), mail("stvrta", 4)});
  sync(p);
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(p, uids[0]) + "," + ref(p, uids[1]) + R"(],"action":"seen","targets":{}})"),
            "2");
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(p, uids[2]) + R"(],"action":"junk","targets":{}})"), "1");
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(p, uids[3]) + R"(],"action":"trash","targets":{}})"), "1");
  EXPECT_EQ(contents(p), "prva \\Seen|druha \\Seen|");
  EXPECT_EQ(contents(box("Junk")), "tretia|");
  EXPECT_EQ(contents(box("Trash")), "stvrta|");
  EXPECT_EQ(cached(p), join({uids[0], uids[1]}));
  EXPECT_EQ(h.scalar("SELECT group_concat(seen) FROM messages"), "1,1");
}

TEST_P(MailServers, SnoozeAndWake) {
  const std::string p = box("Projekt");
  auto uids = seed(p, {mail("odlozit", 1)});
  sync(p);
  auto snoozed = h.call("snooze", msg_args(p, uids[0]) + R"(,"until":"2030-01-01T08:00:00Z"})");
  ASSERT_TRUE(snoozed.has_value()) << snoozed.error();
  EXPECT_EQ((*core::json::parse(*snoozed))["snoozes"][0]["folder"], p);
  EXPECT_EQ(contents(p), "");
  EXPECT_EQ(contents(box("Odlozene")), "odlozit|");
  EXPECT_EQ(cached(p), "");

  auto woken = h.call("snooze_wake", R"({"account":"test@example.test","messageId":"odlozit@example.test"})");
  ASSERT_TRUE(woken.has_value()) << woken.error();
  EXPECT_TRUE((*core::json::parse(*woken))["snoozes"].empty());
  EXPECT_EQ(contents(p), "odlozit \\Flagged|");
  EXPECT_EQ(contents(box("Odlozene")), "");
}

TEST_P(MailServers, SendingKeepsTheSentCopyOrSaysItWasLost) {
  PELINAR_NEED_PEER("SMTP_PORT_TLS");
  const std::string token = "odoslana" + std::to_string(::getpid()) + GetParam();
  const std::string message = R"({"to":["test@example.test"],"subject":")" + token + R"(","html":"<p>ahoj</p>"})";
  EXPECT_EQ(h.text("send_message", R"({"accountId":")" + id + R"(","message":)" + message + "}"), "null");
  EXPECT_EQ(contents(box("Sent")), token + " \\Seen|");

  // A Sent folder the server refuses: the message goes out, and the answer says the copy is lost.
  const std::string lost = R"({"accountId":")" + id + R"(","message":)" + message + R"(,"sentFolder":"Neexistuje"})";
  EXPECT_EQ(h.text("send_message", lost),
            "\"Správa odišla, ale jej kópia sa do priečinka Odoslané neuložila (IMAP: Could not append mail to mailbox).\"");
  EXPECT_EQ(contents(box("Sent")), token + " \\Seen|");
}

TEST_P(MailServers, ServerSearch) {
  const std::string word = "krokodil" + std::to_string(::getpid());
  seed(box("Projekt"), {mail("prva", 1), mail(word, 2)});
  auto found = h.call("hladaj_na_serveri", R"({"filter":{"slova":[")" + word + R"("]}})");
  ASSERT_TRUE(found.has_value()) << found.error();
  auto answer = *core::json::parse(*found);
  ASSERT_EQ(answer[0].size(), 1u) << *found;
  EXPECT_EQ(answer[0][0]["subject"], word);
  EXPECT_EQ(answer[0][0]["folder"], box("Projekt"));
}

TEST_P(MailServers, SpamGoesToTheJunkFolder) {
  seed("INBOX", {mail("nakup", 1, "Obchod <novinky@zly.test>"), mail("kolega", 2)});
  sync("INBOX");
  ASSERT_TRUE(core::update_profile(h.store(), [](core::Profile& p) -> core::Result<void> {
                p.spam.pravidla = {{"r1", "blok", "@zly.test", "", ""}};
                return {};
              }).has_value());
  EXPECT_EQ(h.text("spam_uplatnit_teraz", "{}"), "1");
  EXPECT_EQ(contents(box("Junk")), "nakup|");
  EXPECT_EQ(contents("INBOX"), "kolega|");
  EXPECT_EQ(h.scalar("SELECT group_concat(subject) FROM messages WHERE folder='INBOX'"), "kolega");
}

TEST_P(MailServers, MailDeletedElsewhereBelowTheWindowLeavesTheCache) {
  std::vector<std::string> messages;
  for (int i = 1; i <= 12; ++i) messages.push_back(mail("sprava" + std::to_string(i), i));
  auto uids = seed("INBOX", messages);
  sync("INBOX");
  EXPECT_EQ(cached("INBOX"), join(uids));
  h.exec("INSERT INTO bodies (account_id, folder, uid, text) VALUES ('" + id + "', 'INBOX', " + std::to_string(uids[1]) +
         ", 'x'), ('" + id + "', 'INBOX', " + std::to_string(uids[8]) + ", 'y')");

  // Another client deletes two old messages and one of the newest.
  delete_elsewhere("INBOX", {uids[1], uids[3], uids[10]});
  // The inboxes' synchronisation reads the newest five; the rest of the cache lies below them.
  auto r = h.call("sync_all_inboxes", R"({"limit":5})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(cached("INBOX"), join({uids[0], uids[2], uids[4], uids[5], uids[6], uids[7], uids[8], uids[9], uids[11]}));
  EXPECT_EQ(h.scalar("SELECT group_concat(uid) FROM bodies"), std::to_string(uids[8]));
  // Nothing more is gone: the next synchronisation keeps every row.
  ASSERT_TRUE(h.call("sync_all_inboxes", R"({"limit":5})").has_value());
  EXPECT_EQ(cached("INBOX"), join({uids[0], uids[2], uids[4], uids[5], uids[6], uids[7], uids[8], uids[9], uids[11]}));
}
