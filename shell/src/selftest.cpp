/*
 * Loads a script from the environment, runs it in the web page and turns the JSON messages it
 * posts back into stdout lines, two counters and an exit status. The script goes in through
 * install, and its messages come back through the signal connected there to message. A "done"
 * message leads to finish, which uses the view and quit callback stored by attach, so attach has
 * to come before that message for a snapshot or an exit to happen.
 */
#include "selftest.hpp"

#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "pelinar/core/json.hpp"

namespace pelinar::shell {

namespace {
// Set during static initialization, so the "page ready" figure also covers startup work done
// before any SelfTest exists.
const auto kStart = std::chrono::steady_clock::now();
}

std::unique_ptr<SelfTest> SelfTest::from_environment() {
#ifdef PELINAR_TEST_HOOKS
  const char* path = g_getenv("PELINAR_SELFTEST_SCRIPT");
  // An unset and an empty variable both mean no self-test, silently; only an unreadable path is
  // reported.
  if (!path || !*path) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "selftest: cannot read %s\n", path);
    return nullptr;
  }
  auto t = std::make_unique<SelfTest>();
  t->script_.assign(std::istreambuf_iterator<char>(in), {});
  if (const char* shot = g_getenv("PELINAR_SELFTEST_SHOT")) t->shot_ = shot;
  return t;
#else
  return nullptr;
#endif
}

void SelfTest::install(WebKitUserContentManager* content, const char* const* allow) {
  WebKitUserScript* s = webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // raw this pointer means the object must stay alive as long as content can emit the signal.
  g_signal_connect(content, "script-message-received::pelinarSelftest",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                     char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                     static_cast<SelfTest*>(self)->message(s ? s : "");
                     g_free(s);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, "pelinarSelftest");
}

void SelfTest::attach(WebKitWebView* view, std::function<void(int)> quit) {
  view_ = view;
  quit_ = std::move(quit);
}

void SelfTest::navigation_refused(const std::string& uri) {
  std::printf("selftest: navigation refused: %s\n", uri.c_str());
  std::fflush(stdout);
}

void SelfTest::message(const std::string& text) {
  auto m = core::json::parse(text);
  if (!m || !m->is_object()) return;
  std::string kind = m->value("kind", "");
  if (kind == "result") {
    // A result without "ok" counts as failed.
    bool ok = m->value("ok", false);
    (ok ? passed_ : failed_)++;
    std::string name = m->value("name", "?"), detail = m->value("detail", "");
    if (ok && detail.empty())
      std::printf("selftest: ok %s\n", name.c_str());
    else if (ok)
      std::printf("selftest: ok %s (%s)\n", name.c_str(), detail.c_str());
    else
      std::printf("selftest: FAIL %s: %s\n", name.c_str(), detail.c_str());
  } else if (kind == "ready") {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count();
    std::printf("selftest: page ready %lld ms after start\n", static_cast<long long>(ms));
  } else if (kind == "done") {
    finish();
  } else if (kind == "log") {
    std::printf("selftest: %s\n", m->value("detail", "").c_str());
  }
  std::fflush(stdout);
}

void SelfTest::finish() {
  // A repeated "done" must not start a second snapshot or call quit_ twice.
  if (done_) return;
  done_ = true;
  // The counters are read when this runs, not when it is created, so a failed snapshot still
  // changes the totals.
  auto end = [this] {
    std::printf("selftest: %d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    if (quit_) quit_(failed_ == 0 ? 0 : 1);
  };
  if (shot_.empty() || !view_) return end();
  struct Ctx {
    SelfTest* self;
    std::function<void()> end;
  };
  // The snapshot completes asynchronously, after finish has returned, so its context lives on the
  // heap and the callback deletes it.
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Ctx*>(data);
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (surface) {
          cairo_surface_write_to_png(surface, c->self->shot_.c_str());
          cairo_surface_destroy(surface);
          std::printf("selftest: snapshot %s\n", c->self->shot_.c_str());
        } else {
          std::printf("selftest: FAIL snapshot: %s\n", err ? err->message : "?");
          // Counted before end runs: 3 passed and 0 failed becomes 3 passed, 1 failed, with status
          // 1.
          c->self->failed_++;
          g_clear_error(&err);
        }
        c->end();
        delete c;
      },
      new Ctx{this, end});
}

}  // namespace pelinar::shell
