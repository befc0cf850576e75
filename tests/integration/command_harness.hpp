// The back end as the window drives it, without the window: every command registered on a
// dispatcher over a store in a temporary data directory, the vault on a private gnome-keyring,
// and helpers to call a command and wait for its answer, add an account and look into the store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <future>
#include <string>

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/vault.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

namespace pelinar::test {

class CommandHarness {
 public:
  // Call from a test's SetUp after the peer checks. `adjust` replaces what the test fakes in the
  // program's services (their data directory is the temporary one; they trust the peers' CA).
  void start(const std::function<void(app::Services&)>& adjust = {}) {
    start_private_bus();
    keyring_clear("vault");
    core::Vault::process().forget_cache();
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    app::register_commands(dispatcher_);
    app::Services services = app::program_services(peers_trust_anchors());
    if (adjust) adjust(services);
    auto r = app::setup_headless(managed_, std::move(services));
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  ~CommandHarness() { ::unsetenv("XDG_DATA_HOME"); }

  app::Answer call(const std::string& name, const std::string& args) {
    std::promise<app::Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args), [&p](app::Answer a) { p.set_value(std::move(a)); }, nullptr};
    EXPECT_TRUE(dispatcher_.invoke_handler(std::move(c))) << name;
    return f.get();
  }
  // The answer's text, or "ERR: " and the error.
  std::string text(const std::string& name, const std::string& args) {
    auto a = call(name, args);
    return a ? *a : "ERR: " + a.error();
  }

  // An account on 127.0.0.1:port (implicit TLS) with user "test"; answers its id.
  std::string add_account(std::uint16_t port, const std::string& password, const std::string& email = "test@example.test") {
    core::json::Value input = {{"name", "Test"},      {"email", email},         {"imap_host", "localhost"},
                               {"imap_port", port},   {"imap_security", "tls"}, {"smtp_host", "localhost"},
                               {"smtp_port", 1},      {"username", "test"},     {"password", password}};
    auto added = call("add_account", R"({"input":)" + input.dump() + "}");
    EXPECT_TRUE(added.has_value()) << added.error();
    return added ? (*core::json::parse(*added))["id"].get<std::string>() : std::string();
  }

  core::Store& store() { return *managed_.get<app::AppState>()->db; }
  // What the commands log in with, and what the scheduler runs with.
  imap::SessionOptions session_options() { return managed_.get<app::AppState>()->session_options(); }
  core::SchedulerOptions scheduler_options() { return managed_.get<app::AppState>()->scheduler_options(); }

  // One value of a query as text: "NULL", the integer, the text, or "<none>" without a row.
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
  void exec(const std::string& sql) {
    auto r = store().with([&](core::sql::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r.has_value()) << sql;
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  app::ManagedState managed_;
  app::BlockingPool pool_;
  app::Dispatcher dispatcher_{managed_, pool_};
};

}  // namespace pelinar::test
