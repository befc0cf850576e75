// Handing work to the main thread, where every GTK and WebKit call must run.
#pragma once

#include <glib.h>

#include <functional>

namespace pelinar::shell {

// Runs `f` on the main loop's thread: at once when called there, else from the loop.
inline void on_main(std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

}  // namespace pelinar::shell
