// The outbox commands through the dispatcher against a real store: send_later's checks and time
// texts, the list, cancel answering the stored message whole, send-now's failure update, a send
// through Postfix, and send-now and cancel racing on one row against the scripted SMTP server
// holding its reply to the message.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <regex>
#include <thread>

#include "mail_test_servers.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/outbox.hpp"
#include "pelinar/core/tls.hpp"
#include "private_keyring.hpp"
#include "smtp_test_server.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using app::Answer;
using core::json::Value;

namespace {

// Drives the outbox commands as the application would and then reads the outbox rows directly to
// see what was stored, changed or deleted. The fixture first prepares a private session bus with
// an emptied keyring and a temporary data directory, and only then sets up the application. A test
// usually creates an account, queues a message with later, runs a command on the returned id and
// inspects row(id). The last test runs several commands at once on one row, with the scripted
// server's delay holding the critical moment open.
class OutboxCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    core::install_default_tls_provider();
    test::start_private_bus();
    test::keyring_clear("vault");
    // The vault object belongs to the process, so what it cached in an earlier test would outlive
    // the keyring entry cleared above.
    core::Vault::process().forget_cache();
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::register_commands(dispatcher);
    auto ready = app::setup_headless(managed, app::program_services(test::peers_trust_anchors()));
    ASSERT_TRUE(ready.has_value()) << ready.error();
    store = managed.get<app::AppState>()->db.get();
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Also used from several threads at once: each call has its own promise and future on its own
  // stack, and waits there until its reply has come.
  Answer call(const std::string& name, const std::string& args_json) {
    std::promise<Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args_json), [&p](Answer a) { p.set_value(std::move(a)); }, nullptr};
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }
  // The values are pasted into the JSON unescaped, so a password with a quote or backslash would
  // break it. Failures use EXPECT because ASSERT cannot be used in a function that returns a
  // value; the caller then gets an empty id.
  std::string add_account(std::uint16_t smtp_port, const std::string& password = "heslo",
                          const std::string& security = "tls") {
    std::string imap_port = test::peer("IMAP_PORT_TLS").value_or("1");
    std::string input = R"({"name":"Jana","email":"test@example.test","imap_host":"localhost","imap_port":)" + imap_port +
                        R"(,"imap_security":"tls","smtp_host":"localhost","smtp_port":)" + std::to_string(smtp_port) +
                        R"(,"smtp_security":")" + security + R"(","username":"test","password":")" + password + R"("})";
    Answer a = call("add_account", R"({"input":)" + input + "}");
    EXPECT_TRUE(a) << a.error();
    return a ? std::string((*core::json::parse(*a))["id"]) : "";
  }
  // message is pasted in as a JSON object, not as a string. extra follows the closing quote of
  // sendAt, so it has to start with a comma, as in ,"sentFolder":null. The answer is the bare row
  // id; -1 stands for a failure.
  std::int64_t later(const std::string& account, const std::string& message, const std::string& send_at,
                     const std::string& extra = "") {
    Answer a = call("send_later", R"({"accountId":")" + account + R"(","message":)" + message + R"(,"sendAt":")" + send_at +
                                      "\"" + extra + "}");
    EXPECT_TRUE(a) << a.error();
    return a ? std::stoll(*a) : -1;
  }
  // An empty optional means that there is no such row; a failed read surfaces through value()
  // instead of passing for a missing row.
  std::optional<core::OutboxRow> row(std::int64_t id) { return core::outbox_find(*store, id).value(); }

  test::TempDir dir;
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
  core::Store* store = nullptr;
};

// Carries a receipt flag, an inline image and an attachment, so that cancelling can show whether
// these parts survive storage.
const char* kMessage =
    R"({"to":["Peter <p@example.test>"],"subject":"Neskôr","html":"<p>x</p>","read_receipt":true,)"
    R"("inline_images":[{"cid":"img1.png@pelinar","mime":"image/png","data":"iVBORw0KGgo="}],)"
    R"("attachments":[{"name":"zmluva.pdf","mime":"application/pdf","data":"JVBERi0="}]})";

TEST_F(OutboxCommands, SendLaterChecksTheAccountFirstAndStoresUtcTimeTexts) {
  // Both the account and the time are wrong here, and the account error has to win. The next call
  // keeps the bad time with a real account and gets the time error.
  Answer none = call("send_later", R"({"accountId":"nie","message":{"to":[],"subject":"","html":""},"sendAt":"zajtra"})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "účet neexistuje");
  std::string id = add_account(1);
  Answer bad = call("send_later", R"({"accountId":")" + id + R"(","message":{"to":[],"subject":"","html":""},"sendAt":"zajtra"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "čas: input contains invalid characters");

  // Offsets are converted to UTC, so 10:00+01:00 becomes 09:00. The fraction takes 0, 3, 6 or 9
  // digits, the shortest that loses nothing: .000 vanishes, .1234 becomes .123400.
  struct Case {
    const char* send_at;
    const char* stored;
  } cases[] = {
      {"2026-03-01T10:00:00.000Z", "2026-03-01T10:00:00+00:00"},
      {"2026-03-01T10:00:00.250Z", "2026-03-01T10:00:00.250+00:00"},
      {"2026-03-01T10:00:00+01:00", "2026-03-01T09:00:00+00:00"},
      {"2026-03-01T10:00:00.1234Z", "2026-03-01T10:00:00.123400+00:00"},
      {"2026-03-01T10:00:00.000000001Z", "2026-03-01T10:00:00.000000001+00:00"},
  };
  std::int64_t previous = 0;
  for (const auto& c : cases) {
    std::int64_t row_id = later(id, R"({"to":[],"subject":"","html":""})", c.send_at);
    EXPECT_GT(row_id, previous);
    previous = row_id;
    EXPECT_EQ(row(row_id)->send_at, c.stored) << c.send_at;
    EXPECT_EQ(row(row_id)->status, "caka");
    EXPECT_FALSE(row(row_id)->sent_folder);
  }
  // An empty folder name is kept as a value of its own, distinct from null or a missing key, which
  // both store nothing.
  EXPECT_EQ(row(later(id, kMessage, "2026-03-01T10:00:00Z", R"(,"sentFolder":"")"))->sent_folder, "");
  EXPECT_FALSE(row(later(id, kMessage, "2026-03-01T10:00:00Z", R"(,"sentFolder":null)"))->sent_folder);
}

TEST_F(OutboxCommands, ListInTimeOrderAndCancelAnswersTheWholeMessage) {
  std::string id = add_account(1);
  // Queued first but due last, so a list sorted by id instead of time would fail below.
  std::int64_t late = later(id, kMessage, "2027-01-01T00:00:00Z");
  std::int64_t early = later(id, R"({"to":["a@b.sk"],"subject":"Skôr","html":""})", "2026-01-01T00:00:00Z");
  ASSERT_TRUE(store->with([&](core::sql::Connection& c) {
    // Goes in with SQL because the message is not JSON. Its June date puts it between the other
    // two, at index 1.
    return c.execute("INSERT INTO outbox (account_id, message, send_at) VALUES (?1, 'nie je JSON', '2026-06-01T00:00:00+00:00')", id);
  }));
  Answer list = call("outbox_list", "{}");
  ASSERT_TRUE(list) << list.error();
  Value items = *core::json::parse(*list);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["id"], early);
  EXPECT_EQ(items[0]["subject"], "Skôr");
  // A message that cannot be read is still listed, with empty recipients and subject, so the user
  // can cancel it.
  EXPECT_EQ(items[1]["to"], Value::array());
  EXPECT_EQ(items[1]["subject"], "");
  EXPECT_EQ(items[2]["id"], late);
  // An item holds no nested object, so the first closing brace ends it. Comparing the raw text
  // also fixes the key order, which a parsed comparison might not show.
  EXPECT_EQ(list->substr(0, list->find('}') + 1),
            "[{\"id\":" + std::to_string(early) + ",\"account_id\":\"" + id +
                "\",\"to\":[\"a@b.sk\"],\"subject\":\"Skôr\",\"send_at\":\"2026-01-01T00:00:00+00:00\",\"status\":\"caka\","
                "\"error\":\"\",\"pokusy\":0}");

  // Cancel answers the stored message as an object, attachments, images and receipt intact.
  Answer cancelled = call("outbox_cancel", "{\"id\":" + std::to_string(late) + "}");
  ASSERT_TRUE(cancelled) << cancelled.error();
  Value m = *core::json::parse(*cancelled);
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["read_receipt"], true);
  EXPECT_EQ(m["attachments"][0]["name"], "zmluva.pdf");
  EXPECT_EQ(m["inline_images"][0]["cid"], "img1.png@pelinar");
  EXPECT_FALSE(row(late));
  // A row whose message does not read is deleted and answers null; so does a missing id.
  std::int64_t broken = items[1]["id"];
  EXPECT_EQ(*call("outbox_cancel", "{\"id\":" + std::to_string(broken) + "}"), "null");
  EXPECT_FALSE(row(broken));
  EXPECT_EQ(*call("outbox_cancel", R"({"id":987654})"), "null");
  // Unlike cancel, which answers null for an unknown id, sending one is an error.
  Answer missing = call("outbox_send_now", R"({"id":987654})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "správa vo fronte nie je");
}

TEST_F(OutboxCommands, FailedSendNowRecordsTheFailureForFiveMinutesLater) {
  std::string id = add_account(test::free_port());  // nothing listens there
  std::int64_t r = later(id, kMessage, "2030-01-01T00:00:00Z");
  // Six attempts is where the scheduler stops taking a row. Sending by hand ignores that limit,
  // and the 2030 due time as well, and counts on to 7.
  ASSERT_TRUE(store->with([&](core::sql::Connection& c) { return c.execute("UPDATE outbox SET pokusy=6 WHERE id=?1", r); }));
  auto before = std::chrono::system_clock::now();
  Answer a = call("outbox_send_now", "{\"id\":" + std::to_string(r) + "}");
  auto after = std::chrono::system_clock::now();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "SMTP: Connection error: server odmietol spojenie (Connection refused (os error 111))");
  auto stored = row(r);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "chyba");
  EXPECT_EQ(stored->error, a.error());
  EXPECT_EQ(stored->pokusy, 7);
  EXPECT_TRUE(std::regex_match(stored->send_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << stored->send_at;
  // Texts of this fixed UTC form sort like the times they name. The bounds are cut to 19
  // characters, whole seconds; the upper check cuts the stored text too, since a fraction would
  // make it sort after an equal second.
  EXPECT_GE(stored->send_at, core::outbox_time_text(before + std::chrono::seconds(300)).substr(0, 19));
  EXPECT_LE(stored->send_at.substr(0, 19), core::outbox_time_text(after + std::chrono::seconds(300)).substr(0, 19));

  // A row whose account is gone fails the same way.
  ASSERT_TRUE(store->with([&](core::sql::Connection& c) { return c.execute("DELETE FROM accounts"); }));
  Answer gone = call("outbox_send_now", "{\"id\":" + std::to_string(r) + "}");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "účet neexistuje");
  EXPECT_EQ(row(r)->pokusy, 8);
  EXPECT_EQ(row(r)->error, "účet neexistuje");
}

TEST_F(OutboxCommands, SendNowThroughPostfixDeletesTheRow) {
  PELINAR_NEED_PEER("SMTP_PORT_STARTTLS");
  std::string id = add_account(static_cast<std::uint16_t>(std::stoi(*test::peer("SMTP_PORT_STARTTLS"))),
                               *test::peer("MAIL_PASSWORD"), "starttls");
  std::int64_t r = later(id, R"({"to":["test2@example.test"],"subject":"Z fronty","html":"<p>x</p>"})", "2030-01-01T00:00:00Z");
  Answer a = call("outbox_send_now", "{\"id\":" + std::to_string(r) + "}");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "null");
  EXPECT_FALSE(row(r));
}

// Even rounds cancel at once, odd ones after 150 ms, well inside the 300 ms for which the server
// holds its reply, so both outcomes of the race get a chance.
TEST_F(OutboxCommands, SendNowTwiceAndCancelOnOneRowNeverSendTwice) {
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    test::SmtpPlan test_plan;
    test_plan.auth_user = "test";  // the account's user name
    test::SmtpPlan send_plan = test_plan;
    send_plan.data_reply_delay_ms = 300;  // the message is in, its reply still out
    test::ScriptedSmtpServer server({test_plan, send_plan});
    std::string id = add_account(server.port());
    std::int64_t r = later(id, kMessage, "2030-01-01T00:00:00Z");
    std::string arg = "{\"id\":" + std::to_string(r) + "}";
    std::vector<std::future<Answer>> sends;
    // The async policy forces real threads; a deferred call would not start before get(), after
    // the cancellation. The captured locals stay valid because each future is waited for within
    // the round.
    for (int i = 0; i < 2; ++i) sends.push_back(std::async(std::launch::async, [&] { return call("outbox_send_now", arg); }));
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(150));  // cancel while the message is in flight
    Answer cancelled = call("outbox_cancel", arg);
    std::vector<Answer> answers;
    for (auto& f : sends) answers.push_back(f.get());
    ASSERT_TRUE(cancelled) << cancelled.error();
    // Read only after both sends and the cancellation have answered, so the count is final.
    std::size_t data = server.data_commands();
    EXPECT_LE(data, 1u);
    // Null from cancel means that it found no row left to take back, so exactly one send must have
    // delivered the message.
    if (*cancelled == "null") {
      // It went out first: a send answers its success, the other the same or that the row is gone.
      EXPECT_EQ(data, 1u);
      int ok = 0;
      for (auto& a : answers) {
        if (a && *a == "null") ++ok;
        else EXPECT_EQ(a ? *a : a.error(), "správa vo fronte nie je");
      }
      EXPECT_GE(ok, 1);
    } else {
      // Cancelled before anything went out.
      EXPECT_EQ(data, 0u);
      EXPECT_TRUE((*core::json::parse(*cancelled)).is_object());
    }
    EXPECT_FALSE(row(r));
    auto violations = server.violations();
    // violations[0] is evaluated only when the expectation fails, which is when the list has a
    // first element.
    EXPECT_TRUE(violations.empty()) << violations[0];
  }
}

}  // namespace
