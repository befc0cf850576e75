// get_message through the dispatcher against Dovecot: the answer's keys in order, the HTML
// cleaned, \Seen set on the server, the cleaned body in the cache and the cached row read, the
// spam verdict; the unknown account and the missing message.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "mail_test_servers.hpp"
#include "pelinar/app/app_state.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/message_reading.hpp"
#include "pelinar/imap/header_sync.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;

namespace {

constexpr const char* kPassword = "heslo-citanie";

// A single namespace and no special-use folders: these tests read from INBOX alone.
const std::string kLayout = "namespace inbox {\n  separator = /\n  inbox = yes\n}\n";

// A newsletter with a script, a plain-text part and an attachment.
const std::string kHtmlMessage =
    "From: Obchod <novinky@obchod.example>\r\nTo: test@example.test\r\nCc: kolega@example.test\r\n"
    "Subject: =?UTF-8?Q?Z=C4=BEava?=\r\nDate: Tue, 5 Mar 2024 14:30:00 +0100\r\n"
    "Message-ID: <novinky-1@obchod.example>\r\nIn-Reply-To: <dopyt@example.test>\r\n"
    "Reply-To: predaj@obchod.example\r\nDisposition-Notification-To: novinky@obchod.example\r\n"
    "Authentication-Results: mx.example.test; spf=pass smtp.mailfrom=obchod.example; dkim=pass header.d=obchod.example\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=out\r\n\r\n"
    "--out\r\nContent-Type: multipart/alternative; boundary=in\r\n\r\n"
    "--in\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nZľava 20 %.\r\n"
    "--in\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p onclick=\"x()\">Zľava <b>20 %</b></p><script>alert(1)</script>\r\n"
    "--in--\r\n"
    "--out\r\nContent-Type: application/pdf; name=cennik.pdf\r\nContent-Disposition: attachment; filename=cennik.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n--out--\r\n";

// Signs a spam score weighs: a dangerous attachment and a shouting subject.
const std::string kSpammy =
    "From: Výherca <vyhra@lotto.example>\r\nTo: test@example.test\r\nSubject: VYHRALI STE!!! OKAMZITE\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nKliknite.\r\n"
    "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=vyhra.exe\r\n\r\nMZ\r\n"
    "--b--\r\n";

// Runs the application's own setup without a window and sends commands through its dispatcher, so
// a test sees the same answers as a caller of the commands. Servers are left to the tests.
class GetMessageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    // The order matters: the private bus has to run before the keyring on it is cleared, and the
    // data directory has to be set before setup_headless below.
    test::start_private_bus();
    test::keyring_clear("vault");
    // The vault is one object for the whole process, so what it cached in an earlier test would
    // outlive the keyring entries just cleared.
    core::Vault::process().forget_cache();
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    app::register_commands(dispatcher_);
    ASSERT_TRUE(app::setup_headless(managed_, app::program_services(test::peers_trust_anchors())).has_value());
  }
  // The variable belongs to the process; left set, it would point later tests at this test's
  // directory.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Turns the asynchronous reply into a return value by waiting on a future. The callback holds a
  // reference to the local promise, which stays valid because get() does not return before the
  // answer is set. A command that never answered would block the test here. The arguments must be
  // valid JSON, as the parse result is dereferenced unchecked.
  app::Answer call(const std::string& name, const std::string& args) {
    std::promise<app::Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args), [&p](app::Answer a) { p.set_value(std::move(a)); }, nullptr};
    EXPECT_TRUE(dispatcher_.invoke_handler(std::move(c)));
    return f.get();
  }

  // Returns the new account's id, or an empty string if adding failed. EXPECT is used because a
  // fatal gtest assertion cannot stand in a function that returns a value.
  std::string add_account(std::uint16_t port) {
    core::json::Value input = {{"name", "Test"},        {"email", "test@example.test"}, {"imap_host", "localhost"},
                               {"imap_port", port},     {"imap_security", "tls"},       {"smtp_host", "localhost"},
                               {"smtp_port", 1},        {"username", "test"},           {"password", kPassword}};
    auto added = call("add_account", R"({"input":)" + input.dump() + "}");
    EXPECT_TRUE(added.has_value()) << added.error();
    return added ? (*core::json::parse(*added))["id"].get<std::string>() : std::string();
  }

  // The application's own store, so tests see what the commands wrote. It exists only once SetUp
  // has run setup_headless.
  core::Store& store() { return *managed_.get<app::AppState>()->db; }

  std::string scalar(const std::string& sql) {
    auto r = store().with([&](core::sql::Connection& c) {
      return c.query_optional(sql, [](const core::sql::Row& row) -> core::Result<std::string> {
        if (row.type(0) == core::sql::Type::Null) return std::string("NULL");
        if (row.type(0) == core::sql::Type::Integer) return std::to_string(*row.i64(0));
        return row.text(0);
      });
    });
    return r && *r ? **r : std::string("<none>");
  }

  // Declared first and so destroyed last, after the application state that works in this
  // directory.
  test::TempDir dir_;
  app::ManagedState managed_;
  app::BlockingPool pool_;
  // Built from managed_ and pool_, so it has to be declared after both.
  app::Dispatcher dispatcher_{managed_, pool_};
};

// Asks the server through doveadm, independently of the application's own view of the flags.
std::string flags_of(const test::DovecotInstance& d) { return d.doveadm_output("fetch -u test 'uid flags' mailbox INBOX"); }

// Stores the bytes as they are, CRLF included, hence the binary mode. The stream is a temporary
// that is closed at the end of its statement, so the file is complete before the shell reads it.
// The path stands in single quotes and must not contain one.
bool save_raw(const test::DovecotInstance& d, const test::TempDir& dir, const std::string& bytes) {
  auto file = dir.path() / "msg.eml";
  std::ofstream(file, std::ios::binary) << bytes;
  return test::run_shell("doveadm -c '" + d.conf_path() + "' save -u test -m INBOX <'" + file.string() + "'") == 0;
}

}  // namespace

TEST_F(GetMessageCommand, AnswersTheFullMessageMarksItReadAndCachesTheCleanedBody) {
  test::DovecotInstance d(kLayout, kPassword);
  ASSERT_TRUE(save_raw(d, dir_, kHtmlMessage));
  std::string id = add_account(d.port());
  // The cached list knows the message, unread.
  imap::SessionOptions o;
  // A session set up by hand, since the header sync below is called directly and not through a
  // command.
  o.connect.trust = test::peers_trust_anchors();
  o.password = kPassword;
  auto account = core::account_get(store(), id);
  ASSERT_TRUE(account && *account);
  auto window = imap::sync_headers(**account, "INBOX", 100, 0, o);
  ASSERT_TRUE(window) << window.error().display();
  // Without this row the later check of "seen" in messages would have nothing to read.
  ASSERT_TRUE(core::messages_store_window(store(), id, "INBOX", window->uidvalidity, window->rows));
  // The starting point: neither the sync nor the storing marked the message as read, so the later
  // 1 comes from get_message.
  EXPECT_EQ(scalar("SELECT seen FROM messages WHERE uid=1"), "0");

  auto answer = call("get_message", R"({"accountId":")" + id + R"(","folder":"INBOX","uid":1})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The ordered JSON type keeps the keys as they were sent; the list compared below therefore
  // checks their order as well as their names.
  auto j = core::json::Ordered::parse(*answer);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "subject", "from", "to", "cc", "date", "html", "text", "attachments",
                                            "message_id", "in_reply_to", "receipt_to", "reply_to", "overenie", "spam"}));
  EXPECT_EQ(j["uid"], 1);
  // The header's encoded word is decoded: =C4=BE are the two UTF-8 bytes of "ľ".
  EXPECT_EQ(j["subject"], "Zľava");
  EXPECT_EQ(j["from"], "Obchod <novinky@obchod.example>");
  EXPECT_EQ(j["cc"], "kolega@example.test");
  // The Date header says 14:30 at +0100, which is 13:30 in UTC.
  EXPECT_EQ(j["date"], "2024-03-05T13:30:00+00:00");
  const std::string html = j["html"];
  // The script element and the onclick attribute must be gone, while the harmless bold text
  // survives: cleaning removes parts and does not drop the whole HTML.
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("onclick"), std::string::npos) << html;
  EXPECT_NE(html.find("<b>20 %</b>"), std::string::npos) << html;
  EXPECT_EQ(j["text"], "Zľava 20 %.");  // the line break before a boundary is the boundary's
  // The size is that of the decoded data: 12 base64 characters with one padding sign make 8 bytes.
  EXPECT_EQ(j["attachments"].dump(), R"([{"name":"cennik.pdf","mime":"application/pdf","size":8}])");
  EXPECT_EQ(j["message_id"], "<novinky-1@obchod.example>");
  EXPECT_EQ(j["in_reply_to"], "<dopyt@example.test>");
  EXPECT_EQ(j["receipt_to"], "novinky@obchod.example");
  EXPECT_EQ(j["reply_to"], "predaj@obchod.example");
  EXPECT_EQ(j["overenie"]["spf"], "pass");
  // The key is present even without a verdict, with null as its value.
  EXPECT_TRUE(j["spam"].is_null()) << j["spam"].dump();

  // The server marked it read; the cache holds the cleaned body and the row is read too.
  EXPECT_NE(flags_of(d).find("\\Seen"), std::string::npos) << flags_of(d);
  // Compared with the answer itself, so the cache must hold the cleaned HTML and not the raw part.
  EXPECT_EQ(scalar("SELECT html FROM bodies WHERE uid=1"), html);
  EXPECT_EQ(scalar("SELECT text FROM bodies WHERE uid=1"), "Zľava 20 %.");
  EXPECT_EQ(scalar("SELECT att_names FROM bodies WHERE uid=1"), "cennik.pdf");
  EXPECT_EQ(scalar("SELECT seen FROM messages WHERE uid=1"), "1");

  // Every opening fetches again and writes the cache again.
  ASSERT_TRUE(store().with([](core::sql::Connection& c) { return c.execute_batch("DELETE FROM bodies"); }));
  // The cached body has just been deleted, so an identical answer and a new row can come only from
  // another fetch. The message is already read by now, and that must not alter the answer.
  auto again = call("get_message", R"({"accountId":")" + id + R"(","folder":"INBOX","uid":1})");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *answer);
  EXPECT_EQ(scalar("SELECT att_names FROM bodies WHERE uid=1"), "cennik.pdf");
}

TEST_F(GetMessageCommand, SpamVerdictPlainTextAndFailures) {
  test::DovecotInstance d(kLayout, kPassword);
  ASSERT_TRUE(save_raw(d, dir_, kSpammy));
  std::string id = add_account(d.port());

  // No cached row: the sender comes from the parsed From.
  auto answer = call("get_message", R"({"accountId":")" + id + R"(","folder":"INBOX","uid":1})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto j = core::json::Ordered::parse(*answer);
  EXPECT_TRUE(j["html"].is_null());
  EXPECT_EQ(scalar("SELECT html FROM bodies WHERE uid=1"), "NULL");
  ASSERT_TRUE(j["spam"].is_object()) << *answer;
  std::vector<std::string> keys;
  for (auto it = j["spam"].begin(); it != j["spam"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"skore", "prah", "dovody"}));
  // Only the sign of the score is checked, so its weights may change without breaking this test;
  // the threshold of 5 is pinned below.
  EXPECT_GT(j["spam"]["skore"].get<int>(), 0);
  EXPECT_EQ(j["spam"]["prah"], 5);
  EXPECT_FALSE(j["spam"]["dovody"].empty());

  // The folder holds one message, UID 1, so UID 9 names nothing on the server.
  auto missing = call("get_message", R"({"accountId":")" + id + R"(","folder":"INBOX","uid":9})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "IMAP: správa na serveri neexistuje (uid sa zmenil?)");
  auto unknown = call("get_message", R"({"accountId":"nie-je","folder":"INBOX","uid":1})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "účet neexistuje");
  // Valid JSON, but the UID is an unsigned 32-bit number, so the call fails on its arguments, with
  // the argument and the command named in the error.
  auto bad = call("get_message", R"({"accountId":")" + id + R"(","folder":"INBOX","uid":-1})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid args `uid` for command `get_message`: invalid value: integer `-1`, expected u32");
}

// The first value is the whole text in lower case, the second the address alone.
TEST(MessageReading, SenderFromTheParsedFromText) {
  // The address begins after the last "<" and loses all closing brackets at its end: "a <b>
  // <c@x>>>" gives "c@x". Without brackets the whole text is the address, and an empty text gives
  // two empty strings.
  const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
      {"Jana Nováková <Jana@Example.TEST>", {"jana nováková <jana@example.test>", "jana@example.test"}},
      {"jana@example.test", {"jana@example.test", "jana@example.test"}},
      {"a <b> <c@x>>>", {"a <b> <c@x>>>", "c@x"}},
      {"", {"", ""}},
  };
  for (const auto& [from, expected] : cases) {
    SCOPED_TRACE(from);
    // The expected pair is converted to strings, since comparing the char pointers would compare
    // addresses and not text.
    EXPECT_EQ(core::sender_from_parsed_from(from), (std::pair<std::string, std::string>(expected.first, expected.second)));
  }
}
