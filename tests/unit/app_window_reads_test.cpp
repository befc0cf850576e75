// The window's synchronous commands read through connections of their own: while another
// thread holds a long write transaction on the store, get_profile, list_accounts,
// cached_headers, cached_all and search_contacts still answer on the calling thread, and they
// see the last committed state, not the rows still being written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/runtime.hpp"
#include "pelinar/app/setup.hpp"
#include "test_support.hpp"

using namespace pelinar;
using app::Answer;
using namespace std::chrono_literals;

namespace {

class WindowReads : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::register_commands(dispatcher);
    auto ready = app::setup_headless(managed);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    store = managed.get<app::AppState>()->db;
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // A synchronous command as the shell calls it from the window's thread.
  Answer call_sync(const std::string& name, const std::string& args_json) {
    std::optional<Answer> answer;
    app::Call c{name, *core::json::parse(args_json), [&answer](Answer a) { answer = std::move(a); }, nullptr};
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(c)));
    EXPECT_TRUE(answer.has_value()) << name << " was not answered on the calling thread";
    return answer.value_or(std::unexpected("no answer"));
  }

  void exec(core::sql::Connection& c, const std::string& sql) { ASSERT_TRUE(c.execute_batch(sql).has_value()) << sql; }

  test::TempDir dir;
  app::ManagedState managed;
  app::Runtime runtime;
  app::Dispatcher dispatcher{managed, runtime.pool()};
  std::shared_ptr<core::Store> store;
};

TEST_F(WindowReads, SynchronousCommandsAnswerWhileAWriteTransactionIsOpen) {
  // Committed before: one account, one cached message, one contact.
  store->with([&](core::sql::Connection& c) {
    exec(c, "INSERT INTO accounts (id, name, email, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
            "smtp_security, username) VALUES ('a1', 'Jana', 'jana@firma.sk', 'imap.firma.sk', 993, 'tls', "
            "'smtp.firma.sk', 465, 'tls', 'jana');"
            "INSERT INTO messages (account_id, folder, uid, subject, date) VALUES ('a1', 'INBOX', 1, 'Stará', "
            "'2026-01-01T10:00:00+00:00');");
    return 0;
  });
  core::ContactInput peter{"c1", "Peter Malý", "peter@firma.sk"};
  ASSERT_TRUE(core::contacts_replace_source(*store, "zorvelo", {peter}).has_value());

  // The long write: a folder's headers being written, held open until the reads are done
  // (at most 20 s, so a read that waits for the writer ends the test instead of hanging it).
  std::promise<void> writing;
  std::promise<void> reads_done;
  auto reads_finished = reads_done.get_future();
  std::atomic<bool> holding = false;
  std::thread writer([&] {
    store->with([&](core::sql::Connection& c) {
      exec(c, "BEGIN IMMEDIATE");
      for (int uid = 2; uid < 2000; ++uid)
        exec(c, "INSERT INTO messages (account_id, folder, uid, subject, date) VALUES ('a1', 'INBOX', " +
                    std::to_string(uid) + ", 'Nová', '2026-02-01T10:00:00+00:00')");
      exec(c, "INSERT INTO contacts (id, source, name, email) VALUES ('c2', 'zorvelo', 'Petra Nová', 'petra@firma.sk')");
      holding = true;
      writing.set_value();
      reads_finished.wait_for(20s);
      holding = false;
      exec(c, "COMMIT");
      return 0;
    });
  });
  writing.get_future().wait();

  struct Read {
    const char* command;
    const char* args;
    const char* expect;  // a piece of the answer
  };
  const Read reads[] = {
      {"get_profile", "{}", "\"sync\""},
      {"list_accounts", "{}", "\"jana@firma.sk\""},
      {"cached_headers", R"({"accountId":"a1","folder":"INBOX"})", "\"Stará\""},
      {"cached_all", R"({"flaggedOnly":false})", "\"Stará\""},
      {"search_contacts", R"({"q":"firma"})", "\"Peter Malý\""},
  };
  for (const auto& r : reads) {
    auto started = std::chrono::steady_clock::now();
    Answer a = call_sync(r.command, r.args);
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(holding) << r.command << " answered only after the write transaction ended";
    ASSERT_TRUE(a.has_value()) << r.command << ": " << a.error();
    EXPECT_NE(a->find(r.expect), std::string::npos) << r.command << ": " << *a;
    EXPECT_EQ(a->find("Nov"), std::string::npos) << r.command << " saw uncommitted rows: " << *a;
    RecordProperty(std::string(r.command) + "_us", static_cast<int>(took.count()));
  }
  reads_done.set_value();
  writer.join();

  // Once committed, the next read sees the new rows.
  Answer after = call_sync("cached_headers", R"({"accountId":"a1","folder":"INBOX","limit":5000})");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(core::json::parse(*after)->size(), 1999u);
  EXPECT_NE(call_sync("search_contacts", R"({"q":"Petra"})")->find("petra@firma.sk"), std::string::npos);
}

}  // namespace
