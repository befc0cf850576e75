// The notification plug-in against a stand-in org.freedesktop.Notifications service on a private
// session bus: the exact D-Bus call (signature susssasa{sv}i), and the permission answers with
// and without a running service.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "pelinar/shell/plugins.hpp"

using namespace pelinar::shell;

namespace {

// GDBus checks incoming arguments against this description before calling the handler, so a Notify
// call with another signature would not be recorded.
const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

// The stand-in service: records each Notify call's arguments as GVariant text.
class NotificationService {
 public:
  // The service runs on a thread with its own main loop. The constructor waits until the bus name
  // has been requested, so a test can call the plug-in as soon as the object exists.
  explicit NotificationService(const std::string& address) {
    std::promise<void> ready;
    auto f = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      GMainContext* ctx = g_main_context_new();
      // Must come before the object is registered: GDBus delivers method calls to the context that
      // is the thread's default at that moment, and this is the one the loop runs.
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      // A connection of its own rather than the process's shared one, so the service is a separate
      // client on the bus.
      GDBusConnection* c = g_dbus_connection_new_for_address_sync(
          address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // Static because GDBus keeps using the table while the object is registered. The lambdas
      // capture nothing, so the instance comes in through the user data pointer.
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
              GDBusMethodInvocation* inv, gpointer self) {
            auto* s = static_cast<NotificationService*>(self);
            // FALSE leaves out type annotations, which is why the expected texts have a plain 0
            // and not "uint32 0".
            gchar* text = g_variant_print(params, FALSE);
            {
              std::lock_guard lock(s->mutex_);
              s->calls_.emplace_back(text);
            }
            g_free(text);
            // Finishes the call with 42 as the notification id. The page's answer is still
            // expected to be "null", so the id does not reach it.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 42u));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      // The name is requested with a blocking call, so the bus has answered before the constructor
      // is released. Calls that arrive before the loop starts wait in its context.
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      ready.set_value();
      g_main_loop_run(loop_);
      // Closing the connection makes the bus drop the name, so a later test finds no service.
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
      g_dbus_node_info_unref(info);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    f.wait();
  }
  ~NotificationService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> calls() {
    // The handler appends on the service thread, so the list is copied under the lock.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class Notifications : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A private bus for the whole program: GDBus keeps its session bus for the process.
    FILE* p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!p) return;
    char line[512];
    // The daemon prints its address first and its pid second, so the reading order matters. fgets
    // keeps the newline, and the erase cuts everything after the last character that is not one.
    if (fgets(line, sizeof line, p)) {
      address_ = line;
      address_.erase(address_.find_last_not_of("\n") + 1);
    }
    if (fgets(line, sizeof line, p)) pid_ = std::atoi(line);
    pclose(p);
    if (!address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The check matters because kill with pid 0 would signal the test's own process group.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  void SetUp() override {
    if (address_.empty()) GTEST_SKIP() << "dbus-daemon missing";
  }

  // Turns the plug-in's callback into a return value: get() blocks until the answer has been
  // delivered. The EXPECT also proves that the plug-in recognised the command.
  pelinar::app::Answer call(const std::string& command, pelinar::core::json::Value args) {
    std::promise<pelinar::app::Answer> answered;
    auto f = answered.get_future();
    PluginCall c{command, "plugin:notification|" + command, std::move(args), {}, nullptr,
                 [&answered](pelinar::app::Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(plugin->handle(c));
    return f.get();
  }

  std::unique_ptr<Plugin> plugin = notification_plugin();
  static inline std::string address_;
  static inline int pid_ = 0;
};

TEST_F(Notifications, WithoutAServiceNothingIsPermitted) {
  // Answers are JSON text, so the boolean appears bare while the string keeps its quotes.
  EXPECT_EQ(*call("is_permission_granted", {}), "false");
  EXPECT_EQ(*call("request_permission", {}), "\"denied\"");
  EXPECT_FALSE(call("notify", {{"options", {{"title", "Pelinar"}, {"body", "x"}}}}).has_value());
}

TEST_F(Notifications, NotifyReachesTheService) {
  NotificationService service(address_);
  EXPECT_EQ(*call("is_permission_granted", {}), "true");
  EXPECT_EQ(*call("request_permission", {}), "\"granted\"");
  EXPECT_EQ(*call("notify", {{"options", {{"title", "Pelinar: 4 nových správ"}, {"body", "Jana: Faktúra · Peter: Obed"}}}}),
            "null");
  // Title and body may also stand at the top level, without "options".
  EXPECT_EQ(*call("notify", {{"title", "Ján Novák"}, {"body", "(bez predmetu)"}}), "null");
  EXPECT_EQ(call("notify", {{"options", {{"body", "bez nadpisu"}}}}).error(),
            "invalid args `title` for command `notify`: missing title");
  auto calls = service.calls();
  // Three notifications were tried but only two arrive, since the one without a title is refused
  // before it reaches the bus.
  ASSERT_EQ(calls.size(), 2u);
  // In order: application name, id to replace (0 for none), icon, title, body, no actions, no
  // hints, and -1 to leave the display time to the server.
  EXPECT_EQ(calls[0], "('Pelinar', 0, 'sk.pelinar.app', 'Pelinar: 4 nových správ', 'Jana: Faktúra · Peter: Obed', [], {}, -1)");
  EXPECT_EQ(calls[1], "('Pelinar', 0, 'sk.pelinar.app', 'Ján Novák', '(bez predmetu)', [], {}, -1)");
  // For a command that it does not have, the plug-in returns false from handle.
  EXPECT_FALSE(plugin->handle(*std::make_unique<PluginCall>(PluginCall{"set_sound", "", {}, {}, nullptr, [](pelinar::app::Answer) {}})));
}

}  // namespace
