// The notification plug-in: desktop notifications through the freedesktop notification
// service on the session bus. Linux has no per-application permission: notifications count as
// permitted exactly when a notification service is running.
#include <gio/gio.h>

#include "pelinar/app/args.hpp"
#include "pelinar/shell/plugins.hpp"

namespace pelinar::shell {

namespace {

// Serves as both the bus name and the interface name in the Notify call, and as the name whose
// owner service_running looks up.
constexpr const char* kService = "org.freedesktop.Notifications";

// Keeps no state: each command opens the session bus, makes one blocking call and drops its
// reference. handle therefore returns only after the service replied or the call's limit ran out,
// 2 seconds for the permission query and 5 for sending.
class Notification : public Plugin {
 public:
  std::string name() const override { return "notification"; }

  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "is_permission_granted") {
      call.respond(service_running() ? "true" : "false");
    } else if (c == "request_permission" || c == "permission_state") {
      // Answers are JSON text, so a string needs its own quotes, while true and false above go
      // bare.
      call.respond(service_running() ? "\"granted\"" : "\"denied\"");
    } else if (c == "notify" || c == "show") {
      call.respond(notify(call));
    } else {
      return false;
    }
    return true;
  }

 private:
  // Hands the caller a reference it must unref, or null when there is no session bus; the reason
  // for the failure is dropped.
  static GDBusConnection* bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

  static bool service_running() {
    GDBusConnection* b = bus();
    if (!b) return false;
    // Asks the bus daemon, not the notification service, so the query does not start a service
    // that is merely installed.
    GVariant* r = g_dbus_connection_call_sync(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(b);
    if (!r) return false;
    // g_variant_get writes a gboolean, which is an int, so a C++ bool would be too small here.
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has;
  }

  // {options: {title, body}} or {title, body}
  static app::Answer notify(PluginCall& call) {
    const core::json::Value& a = call.args;
    const core::json::Value& o = a.is_object() && a.contains("options") && a["options"].is_object() ? a["options"] : a;
    auto text = [&](const char* k) {
      return o.is_object() && o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
    };
    // A missing or non-string field reads as an empty string, so the title check below covers
    // absent, mistyped and empty titles alike; an empty body is accepted.
    std::string title = text("title"), body = text("body");
    if (title.empty()) return std::unexpected(std::string("invalid args `title` for command `notify`: missing title"));
    GDBusConnection* b = bus();
    if (!b) return std::unexpected(std::string("notification service unavailable"));
    GError* err = nullptr;
    // The 0 replaces no earlier notification, the two nulls stand for empty action and hint
    // arrays, and -1 leaves the expiry time to the service.
    GVariant* r = g_dbus_connection_call_sync(
        b, kService, "/org/freedesktop/Notifications", kService, "Notify",
        g_variant_new("(susssasa{sv}i)", "Pelinar", 0u, "sk.pelinar.app", title.c_str(), body.c_str(), nullptr,
                      nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(b);
    if (!r) {
      // Copies the message before the error that owns it is freed.
      std::string msg = err ? err->message : "?";
      g_clear_error(&err);
      return std::unexpected(msg);
    }
    g_variant_unref(r);
    return std::string("null");
  }
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<Notification>(); }

}  // namespace pelinar::shell
