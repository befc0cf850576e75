// The scheduler without a mail server: the due test, a cycle's choice of rows and its events on a
// real store (attempts that fail before connecting), the loop's delays with an injected sleep and
// clock, the in-flight marks left by a killed process, and the identity rule of snooze entries.
#include <gtest/gtest.h>

#include <thread>

#include "pelinar/core/outbox.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/scheduler.hpp"
#include "pelinar/core/snooze.hpp"
#include "store_test_util.hpp"

using namespace pelinar;
using namespace std::chrono_literals;

namespace {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Event& e) { return o << e.name << " " << e.payload; }

class Scheduler : public test::StoreTest {
 protected:
  core::EventSink sink() {
    return [this](std::string_view name, const core::json::Value& payload) {
      events.push_back({std::string(name), payload.dump()});
    };
  }
  // An account whose servers listen nowhere (port 1); no password is needed to fail before connecting.
  void add_account(const std::string& id, const std::string& email) {
    exec("INSERT INTO accounts (id, name, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security, username) VALUES ('" + id + "', 'A', '" + email + "', '127.0.0.1', 1, 'tls', '127.0.0.1', 1, "
         "'tls', 'jana')");
  }
  std::int64_t row(const std::string& message, const std::string& send_at, const std::string& account = "nikto") {
    auto id = core::outbox_insert(*store, account, message, std::nullopt, send_at);
    EXPECT_TRUE(id.has_value());
    return id.value_or(-1);
  }
  std::vector<Event> events;
};

TEST(SchedulerDue, ComparesTimeTextsByteByByte) {
  const std::string cycle = "2026-03-01T10:00:00+00:00";
  struct Case {
    const char* send_at;
    const char* status;
    std::int64_t pokusy;
    bool due;
  } cases[] = {
      {"2026-03-01T10:00:00+00:00", "caka", 0, true},          // equal is due
      {"2026-03-01T09:59:59.999+00:00", "caka", 0, true},
      {"2026-03-01T10:00:00.250+00:00", "caka", 0, false},     // "." sorts after "+"
      {"2026-03-01T10:00:01+00:00", "caka", 0, false},
      {"2026-03-01T10:00:00", "caka", 0, true},                // a prefix is the smaller
      {"2026-03-01T09:00:00+00:00", "chyba", 5, true},         // failed rows come back
      {"2026-03-01T09:00:00+00:00", "chyba", 6, false},        // until the attempt limit
      {"2026-03-01T09:00:00+00:00", "odoslane", 0, false},     // a sent row that stayed
      {"", "caka", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::outbox_row_due({1, c.send_at, c.status, c.pokusy}, cycle), c.due) << c.send_at << " " << c.status;
  // A cycle time with a fraction takes the rows of that whole second before it.
  EXPECT_TRUE(core::outbox_row_due({1, "2026-03-01T10:00:00+00:00", "caka", 0}, "2026-03-01T10:00:00.5+00:00"));
}

TEST_F(Scheduler, CycleAttemptsDueRowsInTimeOrderThenAnnouncesOnce) {
  const std::string cycle = "2026-03-01T10:00:00+00:00";
  std::int64_t second = row(R"({"to":["a@b.sk"],"subject":"Druhá","html":""})", "2026-03-01T10:00:00+00:00");
  add_account("a1", "jana@example.test");
  std::int64_t first = row("nie je JSON", "2026-03-01T08:00:00+00:00", "a1");
  std::int64_t later = row(R"({"to":[],"subject":"Neskôr","html":""})", "2026-03-01T10:00:00.001+00:00");
  std::int64_t spent = row(R"({"to":[],"subject":"Vyčerpaná","html":""})", "2020-01-01T00:00:00+00:00");
  std::int64_t gone = row(R"({"to":[],"subject":"Odišla","html":""})", "2020-01-01T00:00:00+00:00");
  exec("UPDATE outbox SET pokusy=6, status='chyba' WHERE id=" + std::to_string(spent));
  exec("UPDATE outbox SET status='odoslane' WHERE id=" + std::to_string(gone));

  auto before = std::chrono::system_clock::now();
  EXPECT_TRUE(core::scheduler_cycle(*store, cycle, sink()));
  auto after = std::chrono::system_clock::now();

  const std::string unreadable = core::parse_outgoing("nie je JSON").error().message();
  EXPECT_EQ(events, (std::vector<Event>{
                        {"pelinar://odoslane-neskor", R"({"error":")" + unreadable + R"(","ok":false,"subject":""})"},
                        {"pelinar://odoslane-neskor", R"({"error":"účet neexistuje","ok":false,"subject":"Druhá"})"},
                        {"pelinar://planovac", "null"},
                    }));
  // Both failures are on their rows, due again five minutes after the failure.
  for (auto id : {first, second}) {
    auto r = core::outbox_find(*store, id).value();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "chyba");
    EXPECT_EQ(r->pokusy, 1);
    EXPECT_GE(r->send_at, core::outbox_time_text(before + 300s).substr(0, 19));
    EXPECT_LE(r->send_at.substr(0, 19), core::outbox_time_text(after + 300s).substr(0, 19));
  }
  for (auto id : {later, spent, gone}) EXPECT_EQ(core::outbox_find(*store, id).value()->error, "") << id;
  // Failed attempts record no written addresses (the table is made on the first record).
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name='pisane_adresy'"), "0");
}

TEST_F(Scheduler, QuietCycleEmitsNothingAndSnoozesThatDoNotWakeAreNoActivity) {
  row(R"({"to":[],"subject":"Zajtra","html":""})", "2026-03-02T10:00:00+00:00");
  // One entry of an account this device does not have (false), one whose server is closed
  // (an error), one not yet due.
  add_account("a1", "jana@example.test");
  ASSERT_TRUE(core::update_profile(*store, [](core::Profile& p) -> core::Result<void> {
                p.snoozes = {{"cudzi@example.test", "a@b", "", "S1", "F1", "2026-03-01T09:00:00+00:00", ""},
                             {"JANA@example.test", "c@d", "INBOX", "S2", "F2", "2026-03-01T09:00:00+00:00", ""},
                             {"jana@example.test", "e@f", "INBOX", "S3", "F3", "2026-03-01T11:00:00+00:00", ""}};
                return {};
              }).has_value());
  core::SchedulerOptions options;
  options.imap.password = core::SecretText("heslo");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(core::scheduler_cycle(*store, "2026-03-01T10:00:00+00:00", sink(), options));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the failed wake-up says nothing on stderr";
  EXPECT_TRUE(events.empty()) << events[0];
  EXPECT_EQ(core::load_profile(*store).value().snoozes.size(), 3u) << "every entry stays for a later cycle";
}

TEST_F(Scheduler, LoopWaitsEightSecondsThenPausesThirtyAfterEachCycleAtItsOwnTime) {
  std::int64_t id = row(R"({"to":[],"subject":"O desiatej","html":""})", "2026-03-01T10:00:00+00:00");
  std::vector<std::chrono::nanoseconds> sleeps;
  std::vector<std::string> cycles;
  std::chrono::system_clock::time_point clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h + 59min + 40s;
  core::SchedulerEnv env;
  env.store = [this] { return store; };
  env.now = [&] {
    cycles.push_back(core::outbox_time_text(clock));
    return clock;
  };
  env.sleep = [&](std::stop_token, std::chrono::nanoseconds d) {
    sleeps.push_back(d);
    clock += d;
    return sleeps.size() < 4;  // the stop comes during the third pause
  };
  env.emit = sink();
  core::run_scheduler(std::stop_token{}, env);

  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{8s, 30s, 30s, 30s}));
  EXPECT_EQ(cycles, (std::vector<std::string>{"2026-03-01T09:59:48+00:00", "2026-03-01T10:00:18+00:00",
                                              "2026-03-01T10:00:48+00:00"}));
  // Only the second cycle found the row due.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"error":"účet neexistuje","ok":false,"subject":"O desiatej"})");
  EXPECT_EQ(core::outbox_find(*store, id).value()->pokusy, 1);
}

TEST_F(Scheduler, CycleAskedToStopBeginsNothingMore) {
  std::int64_t id = row(R"({"to":[],"subject":"Po konci","html":""})", "2026-03-01T09:00:00+00:00");
  ASSERT_TRUE(core::update_profile(*store, [](core::Profile& p) -> core::Result<void> {
                p.snoozes = {{"jana@example.test", "a@b", "", "S", "F", "2026-03-01T09:00:00+00:00", ""}};
                return {};
              }).has_value());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(core::scheduler_cycle(*store, "2026-03-01T10:00:00+00:00", sink(), {}, stop.get_token()));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(core::outbox_find(*store, id).value()->pokusy, 0);
}

TEST(SchedulerSleep, EndsAtOnceWhenAskedToStop) {
  std::stop_source stop;
  EXPECT_TRUE(core::SchedulerEnv::sleep_unless_stopped(stop.get_token(), 1ms));
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(core::SchedulerEnv::sleep_unless_stopped(stop.get_token(), std::chrono::hours(1)));
  stopper.join();
  EXPECT_FALSE(core::SchedulerEnv::sleep_unless_stopped(stop.get_token(), 1h));
}

TEST_F(Scheduler, RowsLeftInFlightBecomeFailedRowsForTheUser) {
  std::int64_t fresh = row("{}", "2026-03-01T10:00:00+00:00");
  std::int64_t retried = row("{}", "2026-03-01T10:00:00+00:00");
  std::int64_t quiet = row("{}", "2026-03-01T10:00:00+00:00");
  exec("UPDATE outbox SET pokusy=7, status='chyba', error='staré' WHERE id=" + std::to_string(retried));
  ASSERT_TRUE(core::outbox_mark_in_flight(*store, fresh, true).has_value());
  ASSERT_TRUE(core::outbox_mark_in_flight(*store, retried, true).has_value());
  ASSERT_TRUE(core::outbox_mark_in_flight(*store, quiet, true).has_value());
  ASSERT_TRUE(core::outbox_mark_in_flight(*store, quiet, false).has_value());

  EXPECT_EQ(core::outbox_recover_interrupted(*store).value(), 2);
  EXPECT_EQ(core::outbox_recover_interrupted(*store).value(), 0) << "the marks are gone";
  struct Expect {
    std::int64_t id;
    const char* status;
    std::int64_t pokusy;
    std::string error;
  } expect[] = {{fresh, "chyba", 6, std::string(core::kOutboxInterruptedError)},
                {retried, "chyba", 8, std::string(core::kOutboxInterruptedError)},
                {quiet, "caka", 0, ""}};
  for (const auto& e : expect) {
    auto r = core::outbox_find(*store, e.id).value();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, e.status);
    EXPECT_EQ(r->pokusy, e.pokusy);
    EXPECT_EQ(r->error, e.error);
    EXPECT_EQ(r->send_at, "2026-03-01T10:00:00+00:00");
  }
  // The scheduler no longer takes them by itself.
  EXPECT_TRUE(core::scheduler_cycle(*store, "2030-01-01T00:00:00+00:00", sink()));
  ASSERT_EQ(events.size(), 2u) << "only the unmarked row is attempted";
}

TEST(SnoozeEntries, SameMessageIsTheAccountIgnoringAsciiCaseAndTheExactId) {
  struct Case {
    const char* account;
    const char* id;
    bool same;
  } cases[] = {
      {"jana@example.test", "abc@x", true},
      {"JANA@Example.TEST", "abc@x", true},
      {"jana@example.test", "ABC@x", false},
      {"jana@example.test", "<abc@x>", false},
      {"jana@example.test ", "abc@x", false},
      {"ján@example.test", "abc@x", true},
      {"JÁN@example.test", "abc@x", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    const bool jan = std::string_view(c.account).find("\xC3") != std::string_view::npos;
    core::Snooze entry{jan ? "ján@example.test" : "jana@example.test", "abc@x", "", "", "", "", ""};
    EXPECT_EQ(core::snooze_denotes(entry, c.account, c.id), c.same) << c.account << " " << c.id;
  }
  std::vector<core::Snooze> list = {{"a@x", "1", "", "", "", "", ""},
                                    {"B@x", "2", "", "", "", "", ""},
                                    {"c@x", "3", "", "", "", "", ""},
                                    {"b@X", "2", "INBOX", "", "", "", ""}};
  core::remove_snooze_entries(list, "b@x", "2");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].message_id, "1");
  EXPECT_EQ(list[1].message_id, "3");
}

}  // namespace
