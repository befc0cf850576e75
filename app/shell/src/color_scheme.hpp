// The window follows the desktop's light or dark setting, live: the freedesktop settings
// portal's "org.freedesktop.appearance" "color-scheme" (1 prefers dark, 2 prefers light, 0 no
// preference) sets GTK's prefer-dark flag, which the web view reports to the page as
// prefers-color-scheme. Without a portal the GTK theme decides, as it always did.
#pragma once

#include <gio/gio.h>

namespace pelinar::shell {

class DesktopColorScheme {
 public:
  // Reads the current setting and subscribes to its changes on the session bus.
  void start(GDBusConnection* bus);
  ~DesktopColorScheme();

 private:
  static void apply(GVariant* value);
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace pelinar::shell
