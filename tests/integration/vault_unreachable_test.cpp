// The vault when no Secret Service can be reached, and again once it is back. One case in its
// own program: GLib keeps the first session bus it connects to for the life of the process, so
// the "no bus at all" step has to come before any D-Bus use.
#include <gtest/gtest.h>

#include <future>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/vault.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"

using namespace pelinar;

namespace {

constexpr std::string_view kNoAccess = "trezor hesiel: Couldn't access platform secure storage: ";

app::Answer add_account(app::Dispatcher& d) {
  std::promise<app::Answer> p;
  auto f = p.get_future();
  app::Call c{"add_account",
              *core::json::parse(R"({"input":{"name":"J","email":"j@firma.sk","imap_host":"i","imap_port":993,)"
                                 R"("smtp_host":"s","smtp_port":465,"username":"j","password":"tajne"}})"),
              [&p](app::Answer a) { p.set_value(std::move(a)); }, nullptr};
  d.invoke_handler(std::move(c));
  return f.get();
}

TEST(VaultUnreachable, NoServiceIsAnAccessErrorAndNothingIsCached) {
  PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
  core::Vault& vault = core::Vault::process();
  test::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher(managed, pool);
  app::register_commands(dispatcher);
  ASSERT_TRUE(app::setup_headless(managed).has_value());
  core::Store& store = *managed.get<app::AppState>()->db;

  // No session bus at all.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelinar-bus", 1);
  auto r = vault.set("k", "s");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with(kNoAccess)) << r.error().display();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  r = vault.set("k", "s");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with(kNoAccess)) << r.error().display();
  app::Answer added = add_account(dispatcher);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().starts_with(kNoAccess)) << added.error();
  EXPECT_TRUE(core::accounts_all(store).value().empty()) << "no row without its password";

  // A bus, but no keyring on it.
  const test::PrivateBus& bus = test::start_private_bus(/*with_keyring=*/false);
  for (int i = 0; i < 2; ++i) {
    auto load = vault.load();
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().display(),
              std::string(kNoAccess) + "The name org.freedesktop.secrets was not provided by any .service files");
  }
  EXPECT_FALSE(vault.get("k"));

  // The keyring comes up: the next call succeeds, no failure was remembered.
  test::start_keyring(bus);
  ASSERT_TRUE(vault.set("k", "s")) << vault.load().error().display();
  EXPECT_EQ(test::keyring_lookup("vault"), R"({"k":"s"})");

  // It goes away while the program runs: reads come from memory, changes fail and change nothing.
  test::stop_keyring(bus);
  EXPECT_EQ(vault.get("k").value(), "s");
  r = vault.set("k", "t");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with(kNoAccess)) << r.error().display();
  EXPECT_EQ(vault.get("k").value(), "s");

  // And comes back with its data.
  test::start_keyring(bus);
  ASSERT_TRUE(vault.set("k", "t"));
  EXPECT_EQ(test::keyring_lookup("vault"), R"({"k":"t"})");
  added = add_account(dispatcher);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(core::accounts_all(store).value().size(), 1u);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
