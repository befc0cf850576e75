/*
 * Runs a script inside the page and turns its messages into printed lines, PNG files and an exit
 * status. Each message arrives with a Reply that holds the page's pending promise, and the kind in
 * its JSON picks a counter, a printed line, a pointer warp, a tooltip query or a snapshot. The
 * pass and fail counters build up until a "done" message ends the run, when they decide between
 * status 0 and 1. The script has to be installed before the page loads, and the view attached
 * before kinds that need a widget can do their work.
 */
#include "selftest.hpp"

#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "pelinar/core/json.hpp"

namespace pelinar::shell {

namespace {
// Set during static initialisation, so the "page ready" time counts from about process start, not
// from the making of the window.
const auto kStart = std::chrono::steady_clock::now();
}

// Without PELINAR_TEST_HOOKS the body is a bare null return and the environment is not even read,
// so callers have to test the pointer.
std::unique_ptr<SelfTest> SelfTest::from_environment() {
#ifdef PELINAR_TEST_HOOKS
  const char* path = g_getenv("PELINAR_SELFTEST_SCRIPT");
  // An empty variable counts the same as an unset one.
  if (!path || !*path) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "selftest: cannot read %s\n", path);
    return nullptr;
  }
  auto t = std::make_unique<SelfTest>();
  t->script_.assign(std::istreambuf_iterator<char>(in), {});
  if (const char* shot = g_getenv("PELINAR_SELFTEST_SHOT")) t->shot_ = shot;
  if (const char* dir = g_getenv("PELINAR_SELFTEST_SHOTS")) t->shots_dir_ = dir;
  // g_strcmp0 accepts null, so an unset variable gives false, as does a value other than "1".
  t->at_start_ = g_strcmp0(g_getenv("PELINAR_SELFTEST_AT_START"), "1") == 0;
  return t;
#else
  return nullptr;
#endif
}

void SelfTest::install(WebKitUserContentManager* content, const char* const* allow) {
  WebKitUserScript* s = webkit_user_script_new(
      script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      at_start_ ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);
  // Connected before the handler name is registered below, so a message cannot arrive while nobody
  // listens.
  g_signal_connect(content, "script-message-with-reply-received::pelinarSelftest",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     char* s = jsc_value_to_string(v);
                     static_cast<SelfTest*>(self)->message(s ? s : "", Reply(jsc_value_get_context(v), reply));
                     g_free(s);
                     // TRUE tells WebKit the reply is taken care of, even when it is sent later,
                     // as snapshot() does.
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelinarSelftest", nullptr);
}

// The view is kept as a plain pointer without a reference, so it has to outlive its use here.
void SelfTest::attach(WebKitWebView* view, std::function<void(int)> quit) {
  view_ = view;
  quit_ = std::move(quit);
}

void SelfTest::navigation_refused(const std::string& uri) {
  std::printf("selftest: navigation refused: %s\n", uri.c_str());
  std::fflush(stdout);
}

// Takes its own references, because the answer may be sent long after the signal handler has
// returned.
SelfTest::Reply::Reply(JSCContext* js, WebKitScriptMessageReply* reply)
    : js_(JSC_CONTEXT(g_object_ref(js))), reply_(webkit_script_message_reply_ref(reply)) {}

// The source is left with null pointers, so its destructor sends and releases nothing.
SelfTest::Reply::Reply(Reply&& o) noexcept : js_(std::exchange(o.js_, nullptr)), reply_(std::exchange(o.reply_, nullptr)) {}

SelfTest::Reply::~Reply() {
  if (reply_) send("null");
}

void SelfTest::Reply::send(const std::string& json_text) {
  if (!reply_) return;
  JSCValue* v = jsc_value_new_from_json(js_, json_text.c_str());
  webkit_script_message_reply_return_value(reply_, v);
  g_object_unref(v);
  // Clearing reply_ makes a second send() return at its first line and keeps the destructor from
  // answering again.
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  g_object_unref(std::exchange(js_, nullptr));
}

void SelfTest::message(const std::string& text, Reply reply) {
  auto m = core::json::parse(text);
  // Text that is not a JSON object gives an empty kind; it falls through to the null answer below
  // and stops there.
  std::string kind = m && m->is_object() ? m->value("kind", "") : "";
  if (kind == "snapshot") {
    snapshot(m->value("name", "shot"), m->value("width", 1280), m->value("height", 820), std::move(reply));
    return;
  }
  if (kind == "pointer" && view_) {
    GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkDevice* pointer = win ? gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(win))) : nullptr;
    if (pointer) {
      int rx = 0, ry = 0;
      // Page coordinates become screen coordinates, which the warp needs: with the view's origin
      // at (100, 50), the point (10, 20) becomes (110, 70).
      gdk_window_get_root_coords(win, m->value("x", 0), m->value("y", 0), &rx, &ry);
      gdk_device_warp(pointer, gdk_window_get_screen(win), rx, ry);
    }
    reply.send("null");
    return;
  }
  if (kind == "tooltip" && view_) {
    reply.send(gtk_widget_get_has_tooltip(GTK_WIDGET(view_)) ? R"({"shown":true})" : R"({"shown":false})");
    return;
  }
  // Answered before the work, so the page's promise is settled by the time "done" ends the
  // program.
  reply.send("null");
  if (!m || !m->is_object()) return;
  if (kind == "result") {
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

// Resizes the window, waits until the page has its new size and has drawn it, then writes
// SHOTS/NAME.png and answers {"width", "height"} of the page as it was drawn.
void SelfTest::snapshot(const std::string& name, int width, int height, Reply reply) {
  // Shared by the timer and the snapshot callback: the timer only passes the pointer on, the
  // callback owns and frees it.
  struct Job {
    SelfTest* self;
    std::string name;
    int width, height;
    Reply reply;
    int waited = 0;
  };
  if (!view_ || shots_dir_.empty()) {
    reply.send(R"({"error":"no snapshot folder"})");
    return;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  if (GTK_IS_WINDOW(top)) gtk_window_resize(GTK_WINDOW(top), width, height);
  auto* job = new Job{this, name, width, height, std::move(reply)};
  g_timeout_add(50, +[](gpointer data) -> gboolean {
    auto* j = static_cast<Job*>(data);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(j->self->view_), &a);
    j->waited += 50;
    bool sized = a.width == j->width && a.height == j->height;
    // Once sized, give the page a few frames to lay out and paint at the new size.
    static constexpr int kSettleMs = 400, kLimitMs = 5000;
    // If the window never takes the size, the wait ends at 5000 ms, the hundredth tick, and the
    // page is drawn at the size it has.
    if (!sized && j->waited < kLimitMs) return G_SOURCE_CONTINUE;
    if (sized && j->waited < kSettleMs) return G_SOURCE_CONTINUE;
    webkit_web_view_get_snapshot(
        j->self->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Job> j(static_cast<Job*>(data));
          GError* err = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!surface) {
            std::printf("selftest: FAIL snapshot %s: %s\n", j->name.c_str(), err ? err->message : "?");
            j->self->failed_++;
            g_clear_error(&err);
            j->reply.send(R"({"error":"snapshot failed"})");
            return;
          }
          std::string path = j->self->shots_dir_ + "/" + j->name + ".png";
          int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
          cairo_surface_write_to_png(surface, path.c_str());
          cairo_surface_destroy(surface);
          std::printf("selftest: snapshot %s %dx%d %s\n", j->name.c_str(), w, h, path.c_str());
          std::fflush(stdout);
          j->reply.send(core::json::dump(core::json::Value{{"width", w}, {"height", h}}));
        },
        j);
    return G_SOURCE_REMOVE;
  }, job);
}

void SelfTest::finish() {
  // A repeated "done" is ignored, so the totals are printed and quit_ is called once.
  if (done_) return;
  done_ = true;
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
          // Counted before end() prints the totals: 12 passed and 0 failed becomes 12 passed and 1
          // failed, and the status is 1.
          c->self->failed_++;
          g_clear_error(&err);
        }
        c->end();
        delete c;
      },
      new Ctx{this, end});
}

}  // namespace pelinar::shell
