// The scheduler against real servers: a cycle at a chosen time sends a due row through Postfix
// (Sent copy in Dovecot, written addresses, events in order) or records the failure of a closed
// port; "send now", a cycle and a cancellation racing on one row against the scripted SMTP server
// holding its reply to the message; and a process killed at each step of an attempt, after which
// the row is either sent once or waits for the user, never sent twice.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "command_harness.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/outbox.hpp"
#include "pelinar/core/rfc3339.hpp"
#include "pelinar/core/scheduler.hpp"
#include "pelinar/core/tls.hpp"
#include "pelinar/imap/session.hpp"
#include "smtp_test_server.hpp"

using namespace pelinar;
using namespace std::chrono_literals;

namespace {

std::string unique_token() {
  static int n = 0;
  return "plan" + std::to_string(::getpid()) + "x" + std::to_string(++n) + "x" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

class SchedulerPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    core::install_default_tls_provider();
    h.start();
  }

  std::string add_account(std::uint16_t smtp_port, const std::string& security, const std::string& password) {
    core::json::Value input = {
        {"name", "Jana"},           {"email", "test@example.test"},    {"imap_host", "localhost"},
        {"imap_port", std::stoi(test::peer("IMAP_PORT_TLS").value_or("1"))},
        {"imap_security", "tls"},   {"smtp_host", "localhost"},        {"smtp_port", smtp_port},
        {"smtp_security", security}, {"username", "test"},             {"password", password}};
    auto a = h.call("add_account", R"({"input":)" + input.dump() + "}");
    EXPECT_TRUE(a) << a.error();
    return a ? (*core::json::parse(*a))["id"].get<std::string>() : std::string();
  }
  std::uint16_t postfix() { return static_cast<std::uint16_t>(std::stoi(*test::peer("SMTP_PORT_STARTTLS"))); }
  std::int64_t later(const std::string& account, const std::string& message, const std::string& send_at) {
    auto a = h.call("send_later", R"({"accountId":")" + account + R"(","message":)" + message + R"(,"sendAt":")" + send_at + "\"}");
    EXPECT_TRUE(a) << a.error();
    return a ? std::stoll(*a) : -1;
  }
  std::optional<core::OutboxRow> row(std::int64_t id) { return core::outbox_find(h.store(), id).value(); }

  core::EventSink sink() {
    return [this](std::string_view name, const core::json::Value& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back(std::string(name) + " " + payload.dump());
    };
  }

  // How many messages of a peers' user's folder carry `token` in their subject, once at least
  // `expected` are there or a few seconds have passed (delivery takes a moment). With `settle`,
  // counted again a second later, so that a second copy on its way is seen too.
  std::size_t count(const char* user, const char* password_key, const std::string& folder, const std::string& token,
                    std::size_t expected, bool settle = false) {
    core::Account a;
    a.id = "reader";
    a.imap_host = "localhost";
    a.imap_port = static_cast<std::uint16_t>(std::stoi(*test::peer("IMAP_PORT_TLS")));
    a.username = user;
    imap::SessionOptions o;
    o.connect.trust = test::peers_trust_anchors();
    o.password = core::SecretText(*test::peer(password_key));
    std::size_t found = 0;
    for (int attempt = 0; attempt < 60; ++attempt) {
      auto s = imap::open_imap_session(a, o);
      if (!s) {
        ADD_FAILURE() << s.error().display();
        return 0;
      }
      if (s->select(folder))
        if (auto uids = s->uid_search("SUBJECT \"" + token + "\"")) found = uids->size();
      (void)s->logout();
      if (found >= expected && !settle) break;
      if (found >= expected) {
        settle = false;
        std::this_thread::sleep_for(1s);
        continue;
      }
      std::this_thread::sleep_for(100ms);
    }
    return found;
  }

  test::CommandHarness h;
  std::mutex events_mutex;
  std::vector<std::string> events;
};

TEST_F(SchedulerPeers, CycleSendsADueRowThroughPostfixAndFilesTheSentCopy) {
  PELINAR_NEED_PEER("SMTP_PORT_STARTTLS");
  std::string id = add_account(postfix(), "starttls", *test::peer("MAIL_PASSWORD"));
  const std::string token = unique_token();
  std::int64_t due = later(id,
                           R"({"to":["Peter <Test2@Example.TEST>"],"cc":[],"bcc":["Skrytá <TEST@example.test>"],)"
                           R"("subject":")" + token + R"(","html":"<p>o desiatej</p>"})",
                           "2026-03-01T10:00:00+01:00");
  std::int64_t tomorrow = later(id, R"({"to":["test2@example.test"],"subject":"zajtra","html":""})", "2026-03-02T09:00:00Z");

  EXPECT_TRUE(core::scheduler_cycle(h.store(), "2026-03-01T09:00:00+00:00", sink(), h.scheduler_options()));
  EXPECT_EQ(events, (std::vector<std::string>{"pelinar://odoslane-neskor {\"ok\":true,\"subject\":\"" + token + "\"}",
                                              "pelinar://planovac null"}));
  EXPECT_FALSE(row(due));
  EXPECT_TRUE(row(tomorrow));
  EXPECT_EQ(h.scalar("SELECT group_concat(email || ':' || zdroj, ' ') FROM (SELECT * FROM pisane_adresy ORDER BY email)"),
            "test2@example.test:pelinar test@example.test:pelinar");
  EXPECT_EQ(count("test2", "MAIL_PASSWORD2", "INBOX", token, 1), 1u);
  EXPECT_EQ(count("test", "MAIL_PASSWORD", "Sent", token, 1), 1u);
}

TEST_F(SchedulerPeers, ClosedPortFailsTheRowForFiveMinutesAndSpentRowsWait) {
  std::string id = add_account(test::free_port(), "starttls", "heslo");
  std::int64_t failing = later(id, R"({"to":["a@example.test"],"subject":"Zatvorené","html":""})", "2026-03-01T10:00:00Z");
  std::int64_t spent = later(id, R"({"to":["a@example.test"],"subject":"Vyčerpaná","html":""})", "2026-03-01T10:00:00Z");
  h.exec("UPDATE outbox SET pokusy=6, status='chyba' WHERE id=" + std::to_string(spent));

  auto before = std::chrono::system_clock::now();
  EXPECT_TRUE(core::scheduler_cycle(h.store(), "2026-03-01T10:00:00+00:00", sink(), h.scheduler_options()));
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            R"x(pelinar://odoslane-neskor {"error":"SMTP: Connection error: server odmietol spojenie (Connection refused (os error 111))","ok":false,"subject":"Zatvorené"})x");
  auto r = row(failing);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "chyba");
  EXPECT_EQ(r->pokusy, 1);
  EXPECT_EQ(r->error, "SMTP: Connection error: server odmietol spojenie (Connection refused (os error 111))");
  // 300 s after the moment of failure, to the nanosecond the clock gave.
  EXPECT_TRUE(std::regex_match(r->send_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << r->send_at;
  auto next = core::parse_rfc3339(r->send_at).value();
  EXPECT_GE(next, std::chrono::time_point_cast<std::chrono::nanoseconds>(before + 300s));
  EXPECT_LE(next, std::chrono::time_point_cast<std::chrono::nanoseconds>(after + 300s));
  EXPECT_EQ(row(spent)->pokusy, 6) << "a row at the attempt limit is not taken";
  EXPECT_EQ(row(spent)->error, "");
}

// "send now", a cycle and a cancellation on one row at once: the message goes out at most once,
// and the cancellation answers the message exactly when nothing went out.
TEST_F(SchedulerPeers, SendNowCycleAndCancelOnOneRowNeverSendTwice) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    test::SmtpPlan probe;
    probe.auth_user = "test";
    test::SmtpPlan send = probe;
    send.data_reply_delay_ms = 300;  // the message is in, its reply still out
    test::ScriptedSmtpServer server({probe, send});
    std::string id = add_account(server.port(), "tls", "heslo");
    std::int64_t r = later(id, R"({"to":["p@example.test"],"subject":"Závod","html":"<p>x</p>"})", "2020-01-01T00:00:00Z");
    const std::string arg = "{\"id\":" + std::to_string(r) + "}";

    auto now = std::async(std::launch::async, [&] { return h.call("outbox_send_now", arg); });
    auto cycle = std::async(std::launch::async, [&] {
      return core::scheduler_cycle(h.store(), "2030-01-01T00:00:00+00:00", sink(), h.scheduler_options());
    });
    if (round % 2) std::this_thread::sleep_for(150ms);  // cancel while the message is on its way
    auto cancelled = h.call("outbox_cancel", arg);
    auto sent_now = now.get();
    cycle.get();

    ASSERT_TRUE(cancelled) << cancelled.error();
    const std::size_t data = server.data_commands();
    EXPECT_LE(data, 1u);
    EXPECT_EQ(*cancelled == "null", data == 1u) << *cancelled;
    if (data == 0) {
      EXPECT_TRUE(core::json::parse(*cancelled)->is_object());
    } else if (sent_now) {
      EXPECT_EQ(*sent_now, "null");
    }
    EXPECT_FALSE(row(r));
    auto violations = server.violations();
    EXPECT_TRUE(violations.empty()) << violations[0];
    std::lock_guard lock(events_mutex);
    events.clear();
  }
}

// A process killed at each step of an attempt, then started again for two more cycles.
TEST_F(SchedulerPeers, KilledAttemptIsSentOnceOrWaitsForTheUser) {
  PELINAR_NEED_PEER("SMTP_PORT_STARTTLS");
  std::string id = add_account(postfix(), "starttls", *test::peer("MAIL_PASSWORD"));
  struct Case {
    const char* step;
    bool went_out;    // the server had the message when the process died
    bool sent_copy;   // and the Sent copy was filed
  } cases[] = {{"pred-odoslanim", false, false}, {"po-odoslani", true, false}, {"po-kopii", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string token = unique_token();
    std::int64_t r = later(id, R"({"to":["test2@example.test"],"subject":")" + token + R"(","html":"<p>x</p>"})",
                           "2026-03-01T10:00:00Z");
    const std::string cycle = "2026-03-01T10:00:00+00:00";
    auto killed = test::run_program({"env", std::string("PELINAR_TEST_KILL_AT=") + c.step, PELINAR_OUTBOX_CHILD, cycle});
    EXPECT_EQ(killed.status, -1) << "the child ended by itself: " << killed.out;
    EXPECT_EQ(killed.out, "");
    for (int restart = 0; restart < 2; ++restart) {
      auto again = test::run_program({PELINAR_OUTBOX_CHILD, "2030-01-01T00:00:00+00:00"});
      EXPECT_EQ(again.status, 0);
      if (restart == 0 && !c.went_out)
        EXPECT_EQ(again.out, "pelinar://odoslane-neskor {\"ok\":true,\"subject\":\"" + token + "\"}\npelinar://planovac null\n");
      else
        EXPECT_EQ(again.out, "");
    }

    EXPECT_EQ(count("test2", "MAIL_PASSWORD2", "INBOX", token, 1, /*settle=*/true), 1u) << "delivered exactly once";
    if (c.went_out) {
      auto left = row(r);
      ASSERT_TRUE(left) << "the row stays for the user";
      EXPECT_EQ(left->status, "chyba");
      EXPECT_EQ(left->error, core::kOutboxInterruptedError);
      EXPECT_EQ(left->pokusy, 6);
      EXPECT_EQ(count("test", "MAIL_PASSWORD", "Sent", token, c.sent_copy ? 1 : 0), c.sent_copy ? 1u : 0u);
    } else {
      EXPECT_FALSE(row(r)) << "sent by the next start";
      EXPECT_EQ(count("test", "MAIL_PASSWORD", "Sent", token, 1), 1u);
    }
  }
}

}  // namespace
