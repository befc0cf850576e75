// send_message through the dispatcher against the real peers: Postfix on its STARTTLS (587-style)
// and implicit-TLS (465-style) ports delivering into Dovecot, and tls_front (post-quantum TLS, our
// OpenSSL) in front of Postfix's plain listener. Each message is read back from Dovecot; the Sent
// copy equals the delivered message but for the trace headers; the written addresses, the TLS
// status per endpoint, wrong passwords (two AUTH failures in Postfix's log) and argument errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "mail_test_servers.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/send_message.hpp"
#include "pelinar/core/tls.hpp"
#include "pelinar/core/tls_status.hpp"
#include "pelinar/imap/session.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using app::Answer;
using core::json::Value;

namespace {

// The peers' mailboxes outlive a test, so a message is found again by a token in its subject.
// Process id, counter and clock keep it distinct, as in t4242x1x98765. It has only letters and
// digits and fits unescaped into JSON and an IMAP search.
std::string unique_token() {
  static int n = 0;
  return "t" + std::to_string(::getpid()) + "x" + std::to_string(++n) + "x" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// Runs the application's own setup and dispatcher on a temporary data directory, with real servers
// at the other end. The servers are shared between tests, so mailboxes and Postfix's log may
// already hold traces of earlier ones.
class SendMessageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    PELINAR_NEED_PEER("SMTP_PORT_STARTTLS");
    core::install_default_tls_provider();
    test::start_private_bus();
    // The keyring entry and the process-wide vault's cache both go, since the cache would
    // otherwise carry over from a test that ran earlier in this process.
    test::keyring_clear("vault");
    core::Vault::process().forget_cache();
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // Commands are registered before any call(); a name the dispatcher does not know comes back as
    // an error.
    app::register_commands(dispatcher);
    auto ready = app::setup_headless(managed, app::program_services(test::peers_trust_anchors()));
    ASSERT_TRUE(ready.has_value()) << ready.error();
    // Borrowed from the AppState in managed, which keeps ownership.
    store = managed.get<app::AppState>()->db.get();
  }
  // The variable belongs to the process, so it must not stay behind pointing at a directory of a
  // finished test.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Turns the callback answer into a plain return value by waiting on a future. The callback
  // refers to the promise in this frame, which is sound because get() returns only after it was
  // set. An unknown command returns before the wait, as no answer would ever come. args_json must
  // be valid JSON.
  Answer call(const std::string& name, const std::string& args_json) {
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args_json), [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }

  // An account of the peers' user "test"; SMTP on the given port and security.
  std::string add_account(std::uint16_t smtp_port, const char* smtp_security, const std::string& password,
                          const std::string& smtp_host = "localhost") {
    // The values are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
    // IMAP is the same TLS port for every account; only the SMTP side varies between tests.
    std::string input = R"({"name":"Testovací Účet","email":"test@example.test","imap_host":"localhost","imap_port":)" +
                        *test::peer("IMAP_PORT_TLS") + R"(,"imap_security":"tls","smtp_host":")" + smtp_host +
                        R"(","smtp_port":)" + std::to_string(smtp_port) + R"(,"smtp_security":")" + smtp_security +
                        R"(","username":"test","password":")" + password + R"("})";
    // Adding does not depend on the password being right: the wrong-password test adds its
    // accounts here too and is refused only when it sends.
    Answer a = call("add_account", R"({"input":)" + input + "}");
    EXPECT_TRUE(a) << a.error();
    return a ? std::string((*core::json::parse(*a))["id"]) : "";
  }
  // The key must be set by the peers and hold a number.
  std::uint16_t port(const char* key) { return static_cast<std::uint16_t>(std::stoi(*test::peer(key))); }

  // The messages of a user's folder whose subject holds `token`, as the server stores them.
  // With `structure`, the BODYSTRUCTURE that Dovecot computes instead of the bytes.
  std::vector<std::string> fetch(const char* user, const char* password, const std::string& folder, const std::string& token,
                                 int attempts = 50, bool structure = false) {
    // The reader is an account made up in memory and never stored, so it does not show up in the
    // application under test.
    core::Account a;
    a.id = "reader";
    a.imap_host = "localhost";
    a.imap_port = port("IMAP_PORT_TLS");
    a.username = user;
    imap::SessionOptions o;
    o.connect.trust = test::peers_trust_anchors();
    o.password = core::SecretText(password);
    std::vector<std::string> out;
    // With the default 50 attempts and 100 ms between them this waits about five seconds at least
    // before giving up. A test that expects nothing passes 1.
    for (int attempt = 0; attempt < attempts && out.empty(); ++attempt) {  // LMTP delivery takes a moment
      auto s = imap::open_imap_session(a, o);
      // A failed login is a fault of the setup, not a late delivery, so it ends the polling at
      // once.
      if (!s) {
        ADD_FAILURE() << s.error().display();
        return out;
      }
      // A folder that is not there yet and a search without a match are treated alike: log out and
      // try again.
      if (s->select(folder)) {
        auto uids = s->uid_search("SUBJECT \"" + token + "\"");
        if (uids && !uids->empty()) {
          // Joins the UIDs into one IMAP set, such as 4,7,9.
          std::string set;
          for (auto u : *uids) set += (set.empty() ? "" : ",") + std::to_string(u);
          if (structure) {
            // Dovecot's BODYSTRUCTURE as it sent it, asked by curl (an IMAP client of its own).
            std::string cmd = "curl -sS --cacert '" + *test::peer("PEERS_CA_FILE") + "' --user '" + user + ":" + password +
                              "' 'imaps://localhost:" + *test::peer("IMAP_PORT_TLS") + "/" + folder + "' -X 'UID FETCH " +
                              set + " (BODYSTRUCTURE)'";
            // The whole output of curl becomes a single element, however many messages matched, so
            // with structure the size of the result does not count messages.
            std::string answer;
            if (FILE* p = ::popen(cmd.c_str(), "r")) {
              char b[4096];
              while (std::size_t n = std::fread(b, 1, sizeof b, p)) answer.append(b, n);
              ::pclose(p);
            }
            if (!answer.empty()) out.push_back(answer);
          } else if (auto list = s->uid_fetch(set, "(BODY.PEEK[])")) {
            // BODY.PEEK returns the complete message without setting the Seen flag.
            for (const auto& r : *list)
              if (auto* item = r.body_section("")) out.push_back(item->data.value());
          }
        }
      }
      (void)s->logout();
      if (out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
  }
  // The delivered bytes without the trace headers the servers put on top.
  static std::string without_trace(const std::string& delivered) {
    // Strips from the top only and stops at the first header not on the list, so a difference
    // further down still shows in a comparison.
    std::string rest = delivered;
    for (;;) {
      bool trace = false;
      for (const char* name : {"Return-Path:", "Delivered-To:", "Received:"})
        if (rest.rfind(name, 0) == 0) trace = true;
      if (!trace) return rest;
      std::size_t end = rest.find("\r\n");
      // A line that begins with a blank or a tab continues the header above it. For "Received:
      // from a", then a tab and "by b", then "From: c", the end moves past the second line and
      // both are erased together.
      while (end != std::string::npos && end + 2 < rest.size() && (rest[end + 2] == ' ' || rest[end + 2] == '\t'))
        end = rest.find("\r\n", end + 2);
      rest.erase(0, end + 2);
    }
  }
  // Sorted by address, so the expected lists are in alphabetical order and not in that of sending.
  std::vector<std::string> written_addresses() {
    auto r = store->with([&](core::sql::Connection& c) -> core::Result<std::vector<std::string>> {
      auto st = c.prepare("SELECT email FROM pisane_adresy ORDER BY email");
      if (!st) return std::vector<std::string>{};  // the table comes with the first address
      return st->collect([](const core::sql::Row& row) { return row.text(0); });
    });
    return r ? *r : std::vector<std::string>{};
  }

  // Declared first and so destroyed last: the directory outlives the state and the store that were
  // set up on it.
  test::TempDir dir;
  app::ManagedState managed;
  app::BlockingPool pool;
  // Built from managed and pool, so it has to be declared after both.
  app::Dispatcher dispatcher{managed, pool};
  core::Store* store = nullptr;
};

TEST_F(SendMessageCommand, PostfixOnBothPortsDeliversAndFilesTheSameBytes) {
  for (const char* security : {"starttls", "tls"}) {
    SCOPED_TRACE(security);
    // Compared as a std::string, because == on two char pointers would compare addresses and not
    // text.
    std::uint16_t smtp = port(std::string(security) == "tls" ? "SMTP_PORT_TLS" : "SMTP_PORT_STARTTLS");
    std::string id = add_account(smtp, security, *test::peer("MAIL_PASSWORD"));
    std::string token = unique_token();
    // The Cc goes to the sender's own mailbox in capitals, so user test ends up with a delivered
    // copy in INBOX and a filed one in Sent. The accents in names, subject and attachment have to
    // pass through the header encodings.
    std::string message = R"({"to":["Druhý Tester <test2@example.test>"],"cc":["Test <TEST@example.test>"],)"
                          R"("bcc":[],"subject":"Ahoj )" + token + R"( – čau","html":"<p>Ahoj</p><p>svet &amp; ty</p>",)"
                          R"("attachments":[{"name":"príloha.txt","mime":"text/plain","data":"w6HDpMSNCg=="}]})";
    Answer a = call("send_message", R"({"accountId":")" + id + R"(","message":)" + message + "}");
    ASSERT_TRUE(a) << a.error();
    // A null answer means that the message went out and its copy was filed; a lost copy gives a
    // text instead.
    EXPECT_EQ(*a, "null");

    auto delivered = fetch("test2", test::peer("MAIL_PASSWORD2")->c_str(), "INBOX", token);
    ASSERT_EQ(delivered.size(), 1u);
    auto cc_copy = fetch("test", test::peer("MAIL_PASSWORD")->c_str(), "INBOX", token);
    ASSERT_EQ(cc_copy.size(), 1u);
    auto sent = fetch("test", test::peer("MAIL_PASSWORD")->c_str(), "Sent", token);
    ASSERT_EQ(sent.size(), 1u);
    // Both delivered copies must equal the filed one byte for byte, Message-ID and Date included,
    // so the message cannot have been built anew for the Sent folder.
    EXPECT_EQ(without_trace(delivered[0]), sent[0]);
    EXPECT_EQ(without_trace(cc_copy[0]), sent[0]);
    EXPECT_NE(sent[0].find("\r\nMessage-ID: <"), std::string::npos);
    // Dovecot's own reading of the tree.
    auto structure = fetch("test2", test::peer("MAIL_PASSWORD2")->c_str(), "INBOX", token, 1, true);
    ASSERT_EQ(structure.size(), 1u);
    // The expected tree is mixed, holding an alternative of plain text and HTML and then the
    // base64 attachment. The file name is in the percent-encoded form with its charset, where í
    // becomes %C3%AD.
    EXPECT_TRUE(std::regex_search(structure[0], std::regex(
        R"re(BODYSTRUCTURE \(\(\("text" "plain" \("charset" "utf-8"\) NIL NIL "7bit" .*\)\("text" "html" \("charset" "utf-8"\) NIL NIL "7bit" .*"alternative".*\)\("text" "plain" \([^)]*\) NIL NIL "base64" .*\("attachment" \("filename\*" "utf-8''pr%C3%ADloha.txt"\)\).*"mixed")re")))
        << structure[0];
    EXPECT_NE(sent[0].find("@example.test>\r\n"), std::string::npos);

    // Postfix has no ML-KEM: the endpoint went over the system's TLS.
    auto status = core::tls_status_lookup(core::smtp_tls_key("localhost", smtp));
    ASSERT_TRUE(status);
    // For the system's stack only its name is recorded; group and version stay empty.
    EXPECT_EQ(*status, (core::TlsStatus{"", "", "system"}));
  }
  // Two sends leave each address once and in lower case. The address with the 2 comes first
  // because the digit sorts before the @.
  auto written = written_addresses();
  EXPECT_EQ(written, (std::vector<std::string>{"test2@example.test", "test@example.test"}));
}

TEST_F(SendMessageCommand, BccOnlyMessageHasNoRecipientHeader) {
  std::string id = add_account(port("SMTP_PORT_STARTTLS"), "starttls", *test::peer("MAIL_PASSWORD"));
  std::string token = unique_token();
  // A null sentFolder counts as not given, so the copy is still expected in Sent.
  Answer a = call("send_message", R"({"accountId":")" + id + R"(","message":{"to":[],"bcc":["Test2 <Test2@Example.Test>"],)"
                                      R"("subject":")" + token + R"(","html":"<p>skryté</p>"},"sentFolder":null})");
  ASSERT_TRUE(a) << a.error();
  auto delivered = fetch("test2", test::peer("MAIL_PASSWORD2")->c_str(), "INBOX", token);
  ASSERT_EQ(delivered.size(), 1u);
  auto sent = fetch("test", test::peer("MAIL_PASSWORD")->c_str(), "Sent", token);
  ASSERT_EQ(sent.size(), 1u);
  // The Bcc address must be missing from the filed copy as well, not only from the delivered one.
  EXPECT_EQ(without_trace(delivered[0]), sent[0]);
  // The cut keeps the line end of the last header and leaves out the body, whose text must not
  // count as a header.
  std::string head = sent[0].substr(0, sent[0].find("\r\n\r\n") + 2);
  // The search includes the line break before the name, so "\nTo:" does not match inside
  // Reply-To:. The break put in front of head lets the very first header match too.
  for (const char* h : {"\nTo:", "\nCc:", "\nBcc:"}) EXPECT_EQ(("\n" + head).find(h), std::string::npos) << h;
  EXPECT_EQ(written_addresses(), std::vector<std::string>{"test2@example.test"});
}

TEST_F(SendMessageCommand, PostQuantumTlsInFrontOfPostfix) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  // The front offers a single hybrid group and TLS 1.3 only, so a message that gets through can
  // have used nothing else.
  test::TlsFront front(port("SMTP_PORT_PLAIN"), {"--tls13-only", "--groups", "X25519MLKEM768"});
  std::string id = add_account(front.port(), "tls", *test::peer("MAIL_PASSWORD"));
  // The second round starts with a status already recorded for this endpoint and must end with the
  // same one.
  for (int round = 0; round < 2; ++round) {
    std::string token = unique_token();
    Answer a = call("send_message", R"({"accountId":")" + id + R"(","message":{"to":["test2@example.test"],"subject":")" +
                                        token + R"(","html":"<p>PQ</p>"}})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(fetch("test2", test::peer("MAIL_PASSWORD2")->c_str(), "INBOX", token).size(), 1u);
    auto status = core::tls_status_lookup(core::smtp_tls_key("localhost", front.port()));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (core::TlsStatus{"X25519MLKEM768", "TLSv1_3", "pelinar"}));
  }
}

TEST_F(SendMessageCommand, WrongPasswordIsRefusedAndRecordsNothing) {
  PELINAR_NEED_PEER("TLS_FRONT_BIN");
  std::string maillog = *test::peer("PEERS_DIR") + "/postfix/maillog";
  // Counts over the whole log, which also holds refusals from earlier tests, so only the
  // difference between two calls means anything.
  auto failures = [&] {
    std::ifstream f(maillog);
    std::string line;
    int n = 0;
    while (std::getline(f, line))
      if (line.find("SASL PLAIN authentication failed") != std::string::npos) ++n;
    return n;
  };
  // A server that speaks both stacks: the own stack's test login is refused (no TLS failure, so
  // nothing is recorded) and the system's TLS tries once more: two refused logins. Postfix on its
  // own port refuses our post-quantum hello first: the endpoint is "system", one refused login.
  test::TlsFront both(port("SMTP_PORT_PLAIN"), {"--tls13-only", "--groups", "X25519MLKEM768:X25519"});
  // An empty status says that nothing may be recorded for that endpoint.
  struct Case {
    std::uint16_t port;
    int logins;
    std::optional<core::TlsStatus> status;
  } cases[] = {{both.port(), 2, std::nullopt}, {port("SMTP_PORT_TLS"), 1, core::TlsStatus{"", "", "system"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    std::string id = add_account(c.port, "tls", "zle heslo");
    // Taken after the account was added, so only logins made by the send are counted.
    int before = failures();
    std::string token = unique_token();
    Answer a = call("send_message", R"({"accountId":")" + id + R"(","message":{"to":["test2@example.test"],"subject":")" +
                                        token + R"(","html":"x"}})");
    ASSERT_FALSE(a);
    // regex_match needs the whole text to fit, so the answer must begin with the SMTP prefix; 535
    // is the reply code for refused credentials.
    EXPECT_TRUE(std::regex_match(a.error(), std::regex(R"(SMTP: permanent error \(535\): .*authentication failed.*)")))
        << a.error();
    // Postfix writes its log a moment later.
    for (int i = 0; i < 50 && failures() < before + c.logins; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop above ends as soon as the expected number is reached. This pause gives one login
    // too many the time to appear, so that the equality below can catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(failures(), before + c.logins);
    EXPECT_EQ(core::tls_status_lookup(core::smtp_tls_key("localhost", c.port)), c.status);
    // A recipient is remembered only when the message was accepted, not when sending was tried.
    EXPECT_TRUE(written_addresses().empty());
    // One attempt is enough, as nothing is expected to arrive.
    EXPECT_TRUE(fetch("test", test::peer("MAIL_PASSWORD")->c_str(), "Sent", token, 1).empty());
  }
}

TEST_F(SendMessageCommand, SentFolderGivenIsUsedUnchanged) {
  std::string id = add_account(port("SMTP_PORT_STARTTLS"), "starttls", *test::peer("MAIL_PASSWORD"));
  // The empty name: the append fails on the server; the message went out, and the answer says
  // its copy was lost.
  std::string token = unique_token();
  Answer a = call("send_message", R"({"accountId":")" + id + R"(","message":{"to":["test2@example.test"],"subject":")" +
                                      token + R"(","html":"x"},"sentFolder":""})");
  // The answer is a success although the copy was lost, since the message itself cannot be called
  // back; the warning travels as the result.
  ASSERT_TRUE(a) << a.error();
  // The result is JSON, hence the quotes inside the expected text.
  EXPECT_EQ(*a, "\"Správa odišla, ale jej kópia sa do priečinka Odoslané neuložila (IMAP: Could not append mail to mailbox).\"");
  EXPECT_EQ(fetch("test2", test::peer("MAIL_PASSWORD2")->c_str(), "INBOX", token).size(), 1u);
  // A folder of the user's choice, here Drafts.
  token = unique_token();
  a = call("send_message", R"({"accountId":")" + id + R"(","message":{"to":["test2@example.test"],"subject":")" + token +
                               R"(","html":"x","read_receipt":true},"sentFolder":"Drafts"})");
  ASSERT_TRUE(a) << a.error();
  auto filed = fetch("test", test::peer("MAIL_PASSWORD")->c_str(), "Drafts", token);
  ASSERT_EQ(filed.size(), 1u);
  // The read_receipt flag shows up as this header, checked on the filed copy.
  EXPECT_NE(filed[0].find("\r\nDisposition-Notification-To: "), std::string::npos);
}

TEST_F(SendMessageCommand, ArgumentAndAccountErrors) {
  // Account x does not exist, yet those rows report the argument: all arguments are read before
  // the account is looked up, and only the last row gets that far. A null in_reply_to is refused,
  // whereas a null sentFolder passes in the Bcc test.
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"message":{"to":[],"subject":"","html":""}})", "invalid args `accountId` for command `send_message`: command send_message missing required key accountId"},
      {R"({"accountId":"x"})", "invalid args `message` for command `send_message`: command send_message missing required key message"},
      {R"({"accountId":"x","message":{"to":[],"subject":"","html":"","in_reply_to":null}})",
       "invalid args `message` for command `send_message`: invalid type: null, expected a string"},
      {R"({"accountId":"x","message":{"to":[],"html":""}})", "invalid args `message` for command `send_message`: missing field `subject`"},
      {R"({"accountId":"x","message":{"to":[],"subject":"","html":""},"sentFolder":5})",
       "invalid args `sentFolder` for command `send_message`: invalid type: integer `5`, expected a string"},
      {R"({"accountId":"neexistuje","message":{"to":["a@b.sk"],"subject":"","html":""}})", "účet neexistuje"},
  };
  for (const auto& c : cases) {
    Answer a = call("send_message", c.args);
    ASSERT_FALSE(a) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
}

// Needs no server and no fixture, as these are plain functions.
TEST(SendMessageRules, WrittenAddressesAndTheGmailRule) {
  core::Outgoing m;
  // An entry without an @ is dropped, and blanks around a bare address are trimmed.
  m.to = {"Peter Novák <Peter@Example.TEST>", "slovo", " jana@x.sk "};
  // The comma inside the quoted name must not split the entry, and the doubled bracket at the end
  // must not stay on the address.
  m.cc = {"\"A, B\" <A@B.SK>>"};
  m.bcc = {"Skrytý <SKRYTY@example.test>", "peter@example.test"};
  EXPECT_EQ(core::recipient_addresses(m), (std::vector<std::string>{"peter@example.test", "jana@x.sk", "a@b.sk",
                                                                    "skryty@example.test", "peter@example.test"}));
  // Lower-casing covers letters beyond ASCII, in the domain as well.
  EXPECT_EQ(core::extract_recipient_address("ŽOFIA <ŽOFIA@PRÍKLAD.SK>"), "žofia@príklad.sk");
  // What stands in the brackets has no @, so there is no address to return.
  EXPECT_FALSE(core::extract_recipient_address("Meno <bez zavináča>"));
  // Gmail files a message sent through its SMTP by itself. The host is compared exactly, so the
  // spelling in capitals below does not count.
  EXPECT_TRUE(core::keeps_own_sent_copy("imap.gmail.com"));
  EXPECT_FALSE(core::keeps_own_sent_copy("imap.GMAIL.com"));
  EXPECT_FALSE(core::keeps_own_sent_copy("imap.example.test"));
}

}  // namespace
