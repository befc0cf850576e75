// The message actions and bulk through the dispatcher against Dovecot: the server changes first
// and the cache follows; a refusal of the server leaves the cache as it was. empty_folder's exact
// commands and the mail that arrives while it runs on a scripted server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <sstream>
#include <string>

#include "command_harness.hpp"
#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/message_actions.hpp"

using namespace pelinar;
using test::C;
using test::S;
using test::ScriptStep;

namespace {

constexpr const char* kPassword = "heslo-akcie";
// Dovecot creates Trash and Spam itself through "auto = subscribe" and marks them with their
// special-use flags, so the tests create only Projekt by hand. There is no archive mailbox. The
// bulk test builds on that gap.
const std::string kLayout =
    "mail_fsync = never\n"
    "namespace inbox {\n  separator = /\n  inbox = yes\n"
    "  mailbox Trash {\n    special_use = \\Trash\n    auto = subscribe\n  }\n"
    "  mailbox Spam {\n    special_use = \\Junk\n    auto = subscribe\n  }\n}\n";

// The number goes only into the sender and the subject. It equals the UID only when a fresh folder
// is seeded from 1: messages(4, 5) in an empty Projekt get UIDs 1 and 2.
std::string message(int i) {
  return "From: s" + std::to_string(i) + "@example.test\r\nSubject: Správa " + std::to_string(i) +
         "\r\nDate: Tue, 5 Mar 2024 14:30:00 +0100\r\n\r\ntelo\r\n";
}

// Both ends are included: messages(4, 4) is one message, and a "from" above "to" gives none.
std::vector<test::SeedMessage> messages(int from, int to) {
  std::vector<test::SeedMessage> out;
  for (int i = from; i <= to; ++i) out.push_back({message(i), "", false});
  return out;
}

// The harness is a member of the fixture, while each test holds its Dovecot instances as locals,
// so the servers are gone before the harness is destroyed.
class ActionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start();
  }
  // The folder synchronised into the cache.
  void sync(const std::string& id, const std::string& folder) {
    // ASSERT_TRUE returns only from this helper. After a failed sync the test body runs on with
    // the failure recorded.
    auto r = h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":")" + folder + R"("})");
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // The JSON object is left open on purpose: the caller appends its last argument and the closing
  // brace, as in {"accountId":"x","folder":"INBOX","uid":1 followed by ,"seen":true}. Values are
  // pasted in unescaped, so a folder name must not hold a quote or a backslash.
  std::string msg_args(const std::string& id, const std::string& folder, int uid) {
    return R"({"accountId":")" + id + R"(","folder":")" + folder + R"(","uid":)" + std::to_string(uid);
  }
  test::CommandHarness h;
};

}  // namespace

TEST_F(ActionCommands, SeenFlaggedAndMoveChangeServerThenCache) {
  test::DovecotInstance d(kLayout, kPassword);
  // The INBOX is fresh, so the three messages get UIDs 1 to 3, which the steps below use as
  // literals.
  test::seed_messages(d.port(), kPassword, "INBOX", messages(1, 3));
  std::string id = h.add_account(d.port(), kPassword);
  sync(id, "INBOX");

  EXPECT_EQ(h.text("set_seen", msg_args(id, "INBOX", 1) + R"(,"seen":true})"), "null");
  EXPECT_EQ(h.text("set_flagged", msg_args(id, "INBOX", 2) + R"(,"flagged":true})"), "null");
  // One entry for each message: the UID, a space, its flags, then a bar. "3 |" is a message with
  // no flags.
  EXPECT_EQ(d.uid_flags("INBOX"), "1 \\Seen|2 \\Flagged|3 |");
  // The inner SELECT fixes the row order before group_concat joins the rows. "1:10" reads as UID
  // 1, seen 1, flagged 0.
  EXPECT_EQ(h.scalar("SELECT group_concat(uid || ':' || seen || flagged) FROM (SELECT * FROM messages ORDER BY uid)"),
            "1:10,2:01,3:00");
  EXPECT_EQ(h.text("set_seen", msg_args(id, "INBOX", 1) + R"(,"seen":false})"), "null");
  EXPECT_EQ(h.scalar("SELECT seen FROM messages WHERE uid=1"), "0");
  // A UID with no cached row: the server changes, and that is no error.
  test::seed_messages(d.port(), kPassword, "INBOX", messages(4, 4));
  EXPECT_EQ(h.text("set_flagged", msg_args(id, "INBOX", 4) + R"(,"flagged":true})"), "null");

  EXPECT_EQ(h.text("move_message", msg_args(id, "INBOX", 3) + R"(,"target":"Trash"})"), "null");
  // The moved message had UID 3 in INBOX and is the first one in Trash, so it gets UID 1 there.
  EXPECT_EQ(d.uid_flags("Trash"), "1 |");
  // UID 4 is on the server but came after the sync, and flagging it added no row, hence "1,2".
  EXPECT_EQ(h.scalar("SELECT group_concat(uid) FROM messages WHERE folder='INBOX'"), "1,2");

  // Refusals: nothing cached changes.
  const std::string cached = "SELECT group_concat(uid || ':' || seen || flagged) FROM (SELECT * FROM messages ORDER BY uid)";
  // The query has no folder filter, so a row changed or added under any folder would show in the
  // comparison below.
  std::string before = h.scalar(cached);
  std::string refused = h.text("move_message", msg_args(id, "INBOX", 2) + R"(,"target":"Neexistuje"})");
  // rfind with position 0 is a prefix test. Only our own part of the error is pinned here; the
  // server's wording that follows is left open.
  EXPECT_EQ(refused.rfind("ERR: IMAP: No Response: ", 0), 0u) << refused;
  std::string missing = h.text("set_seen", msg_args(id, "Prec", 1) + R"(,"seen":true})");
  EXPECT_EQ(missing.rfind("ERR: IMAP: No Response: Mailbox doesn't exist: Prec", 0), 0u) << missing;
  EXPECT_EQ(h.scalar(cached), before);
  // The server is unchanged as well: UID 2 is still in INBOX after its refused move, and UID 4
  // carries the flag set while it had no cached row.
  EXPECT_EQ(d.uid_flags("INBOX"), "1 |2 \\Flagged|4 \\Flagged|");
  // An unknown account has its own error, without the "IMAP:" prefix of a server's refusal.
  EXPECT_EQ(h.text("set_seen", msg_args("nie-je", "INBOX", 1) + R"(,"seen":true})"), "ERR: účet neexistuje");
}

TEST_F(ActionCommands, EmptyFolderIntoTrashAndForGood) {
  test::DovecotInstance d(kLayout, kPassword);
  ASSERT_TRUE(d.create_mailbox("Projekt"));
  test::seed_messages(d.port(), kPassword, "Projekt", messages(1, 4));
  std::string id = h.add_account(d.port(), kPassword);
  sync(id, "Projekt");
  // A sync alone is not relied on to fill bodies. This row is put in by hand so that the count of
  // 0 below proves a deletion and does not pass on a table that was empty all along.
  h.exec("INSERT INTO bodies (account_id,folder,uid,text) VALUES ('" + id + "','Projekt',1,'x')");
  const std::string args = R"({"accountId":")" + id + R"(","folder":"Projekt")";

  // The answer is the number of messages as text. Trash was empty before, so the four arrive there
  // as UIDs 1 to 4.
  EXPECT_EQ(h.text("empty_folder", args + R"(,"permanent":false,"trash":"Trash"})"), "4");
  EXPECT_EQ(d.uid_flags("Projekt"), "");
  EXPECT_EQ(d.uid_flags("Trash"), "1 |2 |3 |4 |");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE folder='Projekt'"), "0");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM bodies"), "0");

  // Empty: nothing to move, still answered, cache dropped.
  EXPECT_EQ(h.text("empty_folder", args + R"(,"permanent":true})"), "0");
  // Into itself: refused before anything happens.
  EXPECT_EQ(h.text("empty_folder", R"({"accountId":")" + id + R"(","folder":"Trash","permanent":false,"trash":"Trash"})"),
            "ERR: priečinok sa nedá vyprázdniť do seba samého: kôš je ten istý priečinok");
  // The same refusal without a "trash" argument: the command works out the trash folder itself and
  // still compares it with the folder to be emptied.
  EXPECT_EQ(h.text("empty_folder", R"({"accountId":")" + id + R"(","folder":"Trash","permanent":false})"),
            "ERR: priečinok sa nedá vyprázdniť do seba samého: kôš je ten istý priečinok");
  EXPECT_EQ(d.uid_flags("Trash"), "1 |2 |3 |4 |");
  // For good; a message another client marked \Deleted elsewhere is not touched.
  EXPECT_EQ(h.text("empty_folder", R"({"accountId":")" + id + R"(","folder":"Trash","permanent":true})"), "4");
  EXPECT_EQ(d.uid_flags("Trash"), "");
}

// Three scripts for the three empty_folder calls below, in the same order. What counts is which
// commands are sent, with which UIDs, and that the UIDs are those of the first search.
TEST(ScriptedEmptyFolder, TheUidSetIsFixedFirstAndMailArrivingMeanwhileStays) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  // The first list is taken by value, so "open" stays whole and can begin each of the three
  // scripts.
  auto plus = [](std::vector<ScriptStep> a, const std::vector<ScriptStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The start shared by the scripts, ending with the search that fixes the set. UIDs 7 and 9
  // differ from the sequence numbers 1 and 2, so a command that mixed the two up would not fit the
  // script. The tags run on, which is why each continuation starts at a4.
  const std::vector<ScriptStep> open = {S("* OK ready"), C(R"(a1 LOGIN "test" "heslo")"), S("a1 OK done"),
                                        C(R"(a2 SELECT "Projekt")"), S("* 2 EXISTS"), S("a2 OK done"),
                                        C("a3 UID SEARCH ALL"), S("* SEARCH 7 9"), S("a3 OK done")};
  // In the first script "* 3 EXISTS" announces the late message between the search and the
  // expunge. The EXPUNGE answers carry sequence numbers, not UIDs: 2 is UID 9 and 1 is UID 7.
  test::ScriptedImapServer server({
      // For good: a third message arrives after the search; only 7 and 9 go.
      plus(open, {C("a4 CAPABILITY"), S("* CAPABILITY IMAP4rev1 UIDPLUS"), S("a4 OK done"),
                  C(R"(a5 UID STORE 7,9 +FLAGS (\Deleted))"), S("* 3 EXISTS"), S("a5 OK done"),
                  C("a6 UID EXPUNGE 7,9"), S("* 2 EXPUNGE"), S("* 1 EXPUNGE"), S("a6 OK done"), C("a7 LOGOUT"),
                  S("a7 OK bye")}),
      // Into the trash: UID MOVE of the same set.
      plus(open, {C(R"(a4 UID MOVE 7,9 "Kôš")"), S("* 3 EXISTS"), S("a4 OK done"), C("a5 LOGOUT"), S("a5 OK bye")}),
      // Without UIDPLUS the whole folder's EXPUNGE is safe: every message in it was in the set.
      plus(open, {C("a4 CAPABILITY"), S("* CAPABILITY IMAP4rev1"), S("a4 OK done"),
                  C(R"(a5 UID STORE 7,9 +FLAGS (\Deleted))"), S("a5 OK done"), C("a6 EXPUNGE"), S("a6 OK done"),
                  C("a7 LOGOUT"), S("a7 OK bye")}),
  });
  test::TlsFront front(server.port());
  test::TempDir dir;
  auto store = core::store_open(dir.path() / "pelinar.sqlite");
  ASSERT_TRUE(store);
  core::AccountInput in;
  in.email = "test@example.test";
  in.imap_host = "localhost";
  in.imap_port = front.port();
  // The user name here and the password set in the session options below must match the LOGIN line
  // of the script.
  in.username = "test";
  test::MemoryVault vault;
  auto account = core::account_insert(**store, in, vault.vault);
  ASSERT_TRUE(account) << account.error().display();
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  o.password = "heslo";
  // The result counts the fixed set, so it is 2 although the server has announced a third message
  // by then.
  EXPECT_EQ(core::empty_folder(**store, account->id, "Projekt", true, std::nullopt, o), 2u);
  EXPECT_EQ(core::empty_folder(**store, account->id, "Projekt", false, std::string("Kôš"), o), 2u);
  // The same arguments as in the first call; only the server's capabilities differ, so they alone
  // decide between UID EXPUNGE and EXPUNGE.
  EXPECT_EQ(core::empty_folder(**store, account->id, "Projekt", true, std::nullopt, o), 2u);
  auto t = server.transcript();
  // No line of the transcript may begin with "!!"; if one does, the whole transcript is printed
  // with the failure.
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
}

namespace {

// A plain TCP relay to Dovecot's plain listener that delivers a new message into the folder the
// moment the client sends the command that acts on the fixed UIDs (UID STORE or UID MOVE), and
// only then passes the command on: mail arriving in the middle of the call, on a real server.
class DeliveringRelay {
 public:
  DeliveringRelay(std::uint16_t upstream, std::function<void()> deliver)
      : upstream_(upstream), deliver_(std::move(deliver)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one; getsockname reads it
    // back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, in the constructor's body. In the initialiser list it would run
    // before deliveries_, which is declared after thread_, is initialised.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket wakes accept4 in serve(), which then returns. The join also
  // waits for a connection still being served, so the client side has to end first: in the test
  // the TLS front is declared after the relay and therefore destroyed before it.
  ~DeliveringRelay() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int deliveries() const { return deliveries_; }

 private:
  // Connections are served one at a time; a further client waits in the listen backlog until the
  // current one has ended.
  void serve() {
    for (;;) {
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(upstream_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // The server's answers need a thread of their own: an IMAP server speaks first, and it
      // answers while the loop below is blocked waiting for the client. When the server ends, the
      // client is told by the half-close.
      std::thread back([client, server] {
        char buf[16384];
        ssize_t n;
        while ((n = ::recv(server, buf, sizeof buf, 0)) > 0) ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
      });
      // TCP keeps no line boundaries. A command split as "a5 UID ST" and "ORE 7 ..." is collected
      // here until its line feed comes, and only then examined and sent on.
      std::string pending;
      char buf[16384];
      ssize_t n;
      while ((n = ::recv(client, buf, sizeof buf, 0)) > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos; pending.erase(0, lf + 1)) {
          std::string line = pending.substr(0, lf + 1);
          // The spaces on both sides match the command after its tag. UID SEARCH and UID EXPUNGE
          // pass through without a delivery.
          if (line.find(" UID STORE ") != std::string::npos || line.find(" UID MOVE ") != std::string::npos) {
            // Runs on the relay's thread and returns before the line is sent, so the new message
            // is in the folder before the server sees the command.
            deliver_();
            ++deliveries_;
          }
          ::send(server, line.data(), line.size(), MSG_NOSIGNAL);
        }
      }
      ::shutdown(server, SHUT_WR);
      // The half-close above lets the server finish its answers and end the stream, which ends
      // this thread. The descriptors are closed only afterwards, since the thread still uses both
      // of them until then.
      back.join();
      ::close(client);
      ::close(server);
    }
  }
  std::uint16_t upstream_;
  std::function<void()> deliver_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Written on the relay's thread and read by the test's thread.
  std::atomic<int> deliveries_{0};
};

}  // namespace

TEST_F(ActionCommands, MailArrivingWhileAFolderIsEmptiedStays) {
  // Chosen before Dovecot starts, because its configuration and the relay both need the number.
  const std::uint16_t plain = test::free_port();
  // The relay has to read the commands, so Dovecot gets an additional listener without TLS that
  // accepts a plain login. The path is: application, TLS front, relay, this listener.
  test::DovecotInstance d(kLayout + "ssl = yes\ndisable_plaintext_auth = no\nservice imap-login {\n  inet_listener imap {\n"
                                    "    address = 127.0.0.1\n    port = " + std::to_string(plain) + "\n  }\n}\n",
                          kPassword);
  ASSERT_TRUE(d.create_mailbox("Projekt"));
  int arrived = 0;
  // The counter gives each delivered message a different text.
  DeliveringRelay relay(plain, [&] { ASSERT_TRUE(d.save("Projekt", "medzitým " + std::to_string(++arrived), false)); });
  test::TlsFront front(relay.port());
  // The account goes through the front and the relay, whereas seeding uses d.port() directly and
  // so never triggers a delivery.
  std::string id = h.add_account(front.port(), kPassword);
  const std::string args = R"({"accountId":")" + id + R"(","folder":"Projekt")";

  test::seed_messages(d.port(), kPassword, "Projekt", messages(1, 3));
  EXPECT_EQ(h.text("empty_folder", args + R"(,"permanent":true})"), "3");
  EXPECT_EQ(relay.deliveries(), 1);
  EXPECT_EQ(d.uid_flags("Projekt"), "4 |");  // the message that arrived meanwhile

  test::seed_messages(d.port(), kPassword, "Projekt", messages(5, 6));
  // Projekt still holds UID 4 from the first round, and the seeded messages get 5 and 6, so three
  // are moved. The message delivered meanwhile becomes UID 7 and stays.
  EXPECT_EQ(h.text("empty_folder", args + R"(,"permanent":false,"trash":"Trash"})"), "3");
  EXPECT_EQ(relay.deliveries(), 2);
  EXPECT_EQ(d.uid_flags("Projekt"), "7 |");
  EXPECT_EQ(d.uid_flags("Trash"), "1 |2 |3 |");
}

TEST_F(ActionCommands, BulkAcrossTwoAccountsAndThreeFoldersWithOneGroupFailing) {
  test::DovecotInstance first(kLayout, kPassword), second(kLayout, kPassword);
  ASSERT_TRUE(first.create_mailbox("Projekt"));
  test::seed_messages(first.port(), kPassword, "INBOX", messages(1, 3));
  test::seed_messages(first.port(), kPassword, "Projekt", messages(4, 5));
  test::seed_messages(second.port(), kPassword, "INBOX", messages(6, 7));
  // The addresses differ because the bulk error names the failing account by its address.
  std::string a = h.add_account(first.port(), kPassword, "prvy@example.test");
  std::string b = h.add_account(second.port(), kPassword, "druhy@example.test");
  sync(a, "INBOX");
  sync(a, "Projekt");
  sync(b, "INBOX");
  // A ref spells its key account_id, as a message row does, unlike the accountId of the other
  // commands.
  auto ref = [](const std::string& acc, const std::string& folder, int uid) {
    return R"({"account_id":")" + acc + R"(","folder":")" + folder + R"(","uid":)" + std::to_string(uid) + "}";
  };
  // "seen" for three groups: fine.
  std::string refs = "[" + ref(a, "INBOX", 1) + "," + ref(a, "INBOX", 2) + "," + ref(a, "Projekt", 1) + "," +
                     ref(b, "INBOX", 2) + "," + ref(a, "INBOX", 1) + "]";
  // The first INBOX message is listed twice and counted twice: four different messages, answer 5.
  EXPECT_EQ(h.text("bulk", R"({"refs":)" + refs + R"(,"action":"seen","targets":{}})"), "5");
  EXPECT_EQ(first.uid_flags("INBOX"), "1 \\Seen|2 \\Seen|3 |");
  EXPECT_EQ(second.uid_flags("INBOX"), "1 |2 \\Seen|");
  // Account ids are generated, so either account may sort first. In order, the first account gives
  // 1,1,0 for INBOX and 1,0 for Projekt, the second 0,1; the two expected strings are these parts
  // in either order.
  EXPECT_EQ(h.scalar("SELECT group_concat(seen) FROM (SELECT seen FROM messages ORDER BY account_id, folder, uid)"),
            a < b ? "1,1,0,1,0,0,1" : "0,1,1,1,0,1,0");

  // "archive" where only one account names its archive folder: that group fails, the others are done.
  std::string archive = R"({")" + a + R"(:Archive":"Projekt"})";
  // A target's key is the account id, a colon and the role, and its value is the folder. Only the
  // first account has one.
  std::string answer = h.text("bulk", R"({"refs":[)" + ref(a, "INBOX", 3) + "," + ref(b, "INBOX", 1) +
                                          R"(],"action":"archive","targets":)" + archive + "}");
  // An error here does not mean that nothing happened: one of the two messages was moved, and the
  // text says so.
  EXPECT_EQ(answer, "ERR: spracované 1 z 2 správ, zlyhalo: druhy@example.test – INBOX: účet druhy@example.test nemá priečinok Archív");
  // UIDs 1 and 2 were there before; the archived message came in as 3.
  EXPECT_EQ(first.uid_flags("Projekt"), "1 \\Seen|2 |3 |");
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE account_id='" + a + "' AND folder='INBOX' AND uid=3"), "0");
  // The failed group keeps both of its cached rows.
  EXPECT_EQ(h.scalar("SELECT count(*) FROM messages WHERE account_id='" + b + "'"), "2");

  // "delete" expunges exactly the group: another message already marked \Deleted stays.
  ASSERT_TRUE(first.doveadm("flags add -u test '\\Deleted' mailbox INBOX uid 2"));
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(a, "INBOX", 1) + R"(],"action":"delete","targets":{}})"), "1");
  // UID 1 was deleted and UID 3 archived earlier. A plain EXPUNGE would have taken UID 2 along
  // with UID 1.
  EXPECT_EQ(first.uid_flags("INBOX"), "2 \\Deleted \\Seen|");
  // "junk" in the junk folder already, and "inbox" in INBOX: nothing moves, still counted.
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(b, "INBOX", 2) + R"(],"action":"inbox","targets":{}})"), "1");
  // Nothing was ever put into Spam, so UID 9 does not exist, and the answer is still 1: the refs
  // are counted, not messages found.
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(b, "Spam", 9) + R"(],"action":"junk","targets":{}})"), "1");
  // Unknown action, once an account was found; an empty selection answers 0 whatever the action.
  EXPECT_EQ(h.text("bulk", R"({"refs":[)" + ref(a, "INBOX", 2) + R"(],"action":"burn","targets":{}})"), "ERR: neznáma akcia");
  EXPECT_EQ(h.text("bulk", R"({"refs":[],"action":"burn","targets":{}})"), "0");
  // A message row read as a ref; one without uid is an argument error.
  EXPECT_EQ(h.text("bulk", R"({"refs":[{"account_id":")" + b + R"(","folder":"INBOX","uid":2,"subject":"x","seen":true}],"action":"unseen","targets":{}})"), "1");
  EXPECT_EQ(h.text("bulk", R"({"refs":[{"account_id":")" + b + R"(","folder":"INBOX"}],"action":"seen","targets":{}})"),
            "ERR: invalid args `refs` for command `bulk`: missing field `uid`");
}
