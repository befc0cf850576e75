#include "color_scheme.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace pelinar::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The portal wraps values in variants, sometimes twice.
GVariant* unwrap(GVariant* v) {
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  return v;
}

}  // namespace

void DesktopColorScheme::apply(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  guint32 scheme = g_variant_get_uint32(value);
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_set(s, "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE, nullptr);
}

void DesktopColorScheme::start(GDBusConnection* bus) {
  if (!bus || bus_) return;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kSettings, "SettingChanged", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
          value = unwrap(value);
          apply(value);
        }
        if (value) g_variant_unref(value);
      },
      nullptr, nullptr);
  g_dbus_connection_call(
      bus_, kPortal, kPath, kSettings, "ReadOne", g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        if (!reply) return;  // no portal: the GTK theme decides
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        value = unwrap(value);
        apply(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
      },
      nullptr);
}

DesktopColorScheme::~DesktopColorScheme() {
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
}

}  // namespace pelinar::shell
