// The GTK application, the window "main" with its web view, the app scheme, the command call
// and event channel of the page, and the shell's own components (app, event, window).
#include "pelinar/shell/shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>

#include "color_scheme.hpp"
#include "main_thread.hpp"
#include "page_scripts.hpp"
#include "pelinar/core/text.hpp"
#include "selftest.hpp"

namespace pelinar::shell {

// The message is dumped as JSON, so it comes out quoted and escaped: kind Display with message no
// screen gives Display("no screen").
std::string ShellError::debug() const { return fmt::format("{}({})", kind, core::json::dump(core::json::Value(message))); }

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type matters, since std::isalnum is undefined for negative values, which plain
  // char can give for non-ASCII bytes. "sync:done/1" passes; "sync done" fails at the space.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

// Only puts the path together; nothing here creates the directory.
std::filesystem::path app_data_dir(std::string_view identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(identifier);
}

std::filesystem::path app_cache_dir(std::string_view identifier) {
  return std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier);
}

std::filesystem::path download_dir() {
  // GLib returns null when the desktop names no download folder; the fallback is then Downloads
  // under the home directory.
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && *d) return d;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

bool is_app_uri(std::string_view uri) {
  // The slash closes the host part. Without it, an address whose host merely begins with the same
  // letters would count as the app's own. The bare origin with no slash after it does not match
  // either.
  std::string prefix = std::string(kAppOrigin) + "/";
  return uri.starts_with(prefix);
}

std::string reply_text(const app::Answer& a) {
  // A successful answer is already JSON text and is spliced in unparsed, so a command has to
  // answer with valid JSON: null becomes {"ok":null}. An error is plain text and goes through dump
  // to be quoted and escaped.
  if (a) return "{\"ok\":" + *a + "}";
  return core::json::dump(core::json::Value{{"err", a.error()}});
}

// MainWindow keeps a reference to the application before that class is defined, which is why its
// constructor body stands further down, after ShellApp.
class ShellApp;

// ---------------------------------------------------------------- the window "main"
class MainWindow : public WindowHandle {
 public:
  MainWindow(ShellApp& app, GtkApplication* gtk_app);
  ~MainWindow() override = default;

  std::string label() const override { return "main"; }
  void unminimize() override { gtk_window_deiconify(window_); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void set_focus() override { gtk_window_present(window_); }

  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitWebsiteDataManager* data_manager() const { return data_manager_; }

  bool on_app_origin() const {
    const char* uri = webkit_web_view_get_uri(view_);
    // The address is null until the first load begins, and that counts as not on the app origin.
    return uri && is_app_uri(uri);
  }

  // Event listeners registered by the current page; dropped when a new page is committed.
  int add_listener(std::string event) {
    // Ids start at 1 and are not reused, even after page_committed() empties the map. If a page
    // took ids 1 and 2, the first listener after a reload gets 3, so a late unlisten with an old
    // id cannot hit a new listener.
    listeners_[next_listener_] = std::move(event);
    return next_listener_++;
  }
  void remove_listener(int id) { listeners_.erase(id); }
  bool listens(std::string_view event) const {
    // One match is enough: deliver_event() raises a single browser event, however many listeners
    // share the name.
    for (const auto& [_, e] : listeners_)
      if (e == event) return true;
    return false;
  }
  void page_committed() { listeners_.clear(); }

  void deliver_event(const std::string& event, const std::string& payload_text);

  // The web view hit-tests the page, and so sets its tooltip, only when the pointer moves: a
  // motion where the pointer stands lets it look again after the page changed under a still
  // pointer. Nothing while a button is held (a drag goes on) or the pointer is outside.
  void refresh_tooltip();

  // Button 0 means that no press has been seen yet, and start_dragging refuses to act on it.
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;

 private:
  ShellApp& app_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  std::map<int, std::string> listeners_;
  int next_listener_ = 1;
};

// The calling window as the program's commands see it; usable from any thread.
class CallerRef : public app::CallingWindow {
 public:
  // A weak pointer, so a command that is still running does not keep a closed window alive; each
  // use has to lock it and cope with failure.
  explicit CallerRef(std::weak_ptr<MainWindow> w) : window_(std::move(w)) {}
  std::string label() const override { return "main"; }
  std::expected<void, std::string> evaluate_script(const std::string& script) override {
    // Held by shared_ptr so that the closure can be copied and the promise lives until both
    // threads are finished with it.
    auto handed = std::make_shared<std::promise<bool>>();
    auto done = handed->get_future();
    on_main([w = window_, script, handed] {
      auto win = w.lock();
      if (!win) return handed->set_value(false);
      webkit_web_view_evaluate_javascript(win->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
      handed->set_value(true);
    });
    // Blocks the caller until the closure has reported from the main thread. True means the script
    // was handed to the web view, not that it ran without error, since no completion callback is
    // given.
    if (!done.get()) return std::unexpected("webview not found");
    return {};
  }
  void clear_browsing_data() override {
    // Does not wait for the result. The time span of 0 asks WebKit to clear data of any age, and a
    // window that is already gone makes this a no-op.
    on_main([w = window_] {
      if (auto win = w.lock())
        webkit_website_data_manager_clear(win->data_manager(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    });
  }

 private:
  std::weak_ptr<MainWindow> window_;
};

// ---------------------------------------------------------------- the application
class ShellApp : public Application, public AppHandle {
 public:
  ShellApp(app::ManagedState& managed, Context context, std::vector<std::unique_ptr<Plugin>> plugins,
           InvokeHandler invoke, SetupHook setup)
      : managed_(managed),
        context_(std::move(context)),
        plugins_(std::move(plugins)),
        invoke_(std::move(invoke)),
        setup_(std::move(setup)) {
    std::set<std::string> installed;
    // Reads the member, not the constructor's parameter, which was moved from in the initialiser
    // list.
    for (const auto& p : plugins_) installed.insert(p->name());
    acl_ = Acl::program(std::move(installed));
  }

  ~ShellApp() override {
    // Null when run() was never called, because the GTK application is created there.
    if (gtk_app_) g_object_unref(gtk_app_);
  }

  // ------------------------------------------------------------ AppHandle
  app::ManagedState& managed() override { return managed_; }
  const Context& context() const override { return context_; }

  // A bad name is refused at once on the calling thread. The payload is turned into text there
  // too, so the closure owns all it needs, while the listeners are looked up on the main thread.
  // Success means the event was queued, not that the page heard it.
  std::expected<void, std::string> emit(std::string_view event, const core::json::Value& payload) override {
    if (!valid_event_name(event)) return std::unexpected(fmt::format("invalid event name {}", event));
    on_main([this, event = std::string(event), text = core::json::dump(payload)] {
      if (window_ && window_->listens(event)) window_->deliver_event(event, text);
    });
    return {};
  }

  WindowHandle* window(std::string_view label) override {
    // Null before start() has created the window and after it is dropped, so callers have to test
    // the result.
    return window_ && label == window_->label() ? window_.get() : nullptr;
  }

  void exit(int code) override {
    on_main([this, code] {
      // Stored before the quit, because run() reads it as soon as the main loop returns.
      exit_code_ = code;
      g_application_quit(G_APPLICATION(gtk_app_));
    });
  }

  void restart() override {
    on_main([this] {
      // A successful execv replaces the process without flushing stdio, so output still in the
      // buffers would be lost.
      std::fflush(nullptr);
      // Returns only on failure, so the lines after it are the error path: they report the reason
      // and end the program with status 1.
      execv("/proc/self/exe", argv_.data());
      std::fprintf(stderr, "Pelinar: reštart zlyhal: %s\n", g_strerror(errno));
      exit_code_ = 1;
      g_application_quit(G_APPLICATION(gtk_app_));
    });
  }

  // ------------------------------------------------------------ Application
  int run(int argc, char** argv, RunEventCallback on_run_event) override {
    on_run_event_ = std::move(on_run_event);
    // Keeps the caller's pointers rather than copies, so that array's strings have to stay valid
    // for restart(). The null entry pushed after the loop is the end mark execv requires.
    for (int i = 0; i < argc; ++i) argv_.push_back(argv[i]);
    argv_.push_back(nullptr);
    // With this flag a second launch hands its arguments to the process already running, so
    // command_line() is called there once more instead of a second window opening.
    gtk_app_ = gtk_application_new(context_.package.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(gtk_app_, "command-line", G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) {
                       return static_cast<ShellApp*>(self)->command_line(cl);
                     }),
                     this);
    int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
    // Sent after the loop has ended but before window_ is dropped, and only if start() was
    // reached. A launch that merely passed its arguments to a running instance sends no Exit.
    if (on_run_event_ && started_) on_run_event_(*this, RunEvent{RunEvent::Kind::Exit, {}});
    window_.reset();
    // The initial -1 means that nobody chose a code, and the status of g_application_run is used;
    // an explicit exit(0) still wins over that status.
    return exit_code_ >= 0 ? exit_code_ : status;
  }

  // ------------------------------------------------------------ the page's calls
  void handle_ipc(JSCValue* message, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);
  void decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  const Acl& acl() const { return acl_; }
  Plugin* plugin(std::string_view name) {
    for (auto& p : plugins_)
      if (p->name() == name) return p.get();
    return nullptr;
  }
  void page_ready();
  SelfTest* selftest() { return selftest_.get(); }

 private:
  int command_line(GApplicationCommandLine* cl);
  bool start();
  void dispatch_own(const std::string& name, core::json::Value args, std::function<void(app::Answer)> respond);
  void dispatch_plugin(const std::string& name, core::json::Value args, std::function<void(app::Answer)> respond);
  std::optional<app::Answer> shell_component(const PluginCommand& pc, const core::json::Value& args);
  void open_link(const std::string& uri);

  // A reference, so the owner of the managed state has to outlive the application.
  app::ManagedState& managed_;
  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  SetupHook setup_;
  RunEventCallback on_run_event_;
  Acl acl_;
  GtkApplication* gtk_app_ = nullptr;
  // Shared so that each CallerRef can hold a weak reference; this is the owning pointer, and
  // resetting it makes those references expire.
  std::shared_ptr<MainWindow> window_;
  std::vector<char*> argv_;
  bool started_ = false;
  int exit_code_ = -1;
  // Read when the application object is built, so the script is loaded by the time the MainWindow
  // constructor installs it.
  std::unique_ptr<SelfTest> selftest_ = SelfTest::from_environment();
  bool reported_ready_ = false;
  DesktopColorScheme color_scheme_;
};

// ---------------------------------------------------------------- window construction
MainWindow::MainWindow(ShellApp& app, GtkApplication* gtk_app) : app_(app) {
  const Context& ctx = app.context();
  const WindowConfig& wc = ctx.window;

  // Persistent web data under the application's own directories, so local storage survives a
  // restart. The scheme and host of the app origin must never change, or that data is orphaned.
  auto data = app_data_dir(ctx.package.identifier) / "webkit";
  auto cache = app_cache_dir(ctx.package.identifier) / "webkit";
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager_);
  g_object_unref(data_manager_);  // the context keeps it
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before the view exists, so the first load already finds its handler. The raw
  // application pointer passed here has to stay valid as long as the context can make requests.
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kAppScheme).c_str(),
      +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<ShellApp*>(self)->serve(req); }, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Makes WebKit treat the scheme as a secure origin, as it does https.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detail after the double colon has to equal the name registered below, or the page's calls
  // reach no handler.
  g_signal_connect(content, "script-message-with-reply-received::pelinar",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<ShellApp*>(self)->handle_ipc(msg, reply);
                     return TRUE;
                   }),
                   &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pelinar", nullptr);
  // The shell's own page behaviour: drag areas and the link-click takeover of the opener.
  std::string origin_glob = std::string(kAppOrigin) + "/*";
  // WebKit expects a list ended by null. The same list limits the self-test script, so neither
  // script is injected into a page from elsewhere.
  const char* allow[] = {origin_glob.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (auto* st = app.selftest()) st->install(content, allow);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Only the presence of the variable counts: an empty PELINAR_DEVTOOLS also turns the tools on.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("PELINAR_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
  webkit_settings_set_enable_spatial_navigation(settings, FALSE);

  // The context and the content manager can be set only while the view is being constructed, so
  // both have to be fully set up by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  // The view holds its own references, so the three local ones can go.
  g_object_unref(web_context);
  g_object_unref(content);
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                     static_cast<ShellApp*>(self)->decide_navigation(d, t);
                     // TRUE keeps WebKit from applying its default policy, so decide_navigation()
                     // has to settle each decision it is given.
                     return TRUE;
                   }),
                   &app);
  // No second web view, ever: new-window requests were already turned into opener calls.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     // Cleared at commit rather than at the start of the load, because until then
                     // the old page is still running and may listen. The finished state comes with
                     // each load, so page_ready() filters out repeats.
                     if (e == WEBKIT_LOAD_COMMITTED) w->page_committed();
                     if (e == WEBKIT_LOAD_FINISHED) w->app_.page_ready();
                   }),
                   this);
  // Permissions the page may ask for: desktop notifications only.
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                     if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r))
                       webkit_permission_request_allow(r);
                     else
                       webkit_permission_request_deny(r);
                     return TRUE;
                   }),
                   nullptr);
  // No zoom: the page keeps its scale whatever gesture or key asks otherwise.
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(+[](GObject* v, GParamSpec*, gpointer) {
                     // The test also ends the recursion: setting the level raises this signal
                     // again, and the second pass finds 1.0 and stops.
                     if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(v)) != 1.0)
                       webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(v), 1.0);
                   }),
                   nullptr);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer) -> gboolean {
                     // TRUE swallows the event before the web view sees it; a scroll without Ctrl
                     // returns FALSE and moves the page as usual.
                     return (e->state & GDK_CONTROL_MASK) != 0;  // no Ctrl+wheel zoom
                   }),
                   nullptr);
  // The press that a drag area's start_dragging call continues.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     auto* w = static_cast<MainWindow*>(self);
                     // Button, screen position and time are kept together, since
                     // gtk_window_begin_move_drag() needs all of them from the same press.
                     w->last_press.button = e->button;
                     w->last_press.x_root = e->x_root;
                     w->last_press.y_root = e->y_root;
                     w->last_press.time = e->time;
                     // FALSE passes the press on; otherwise the page would get no clicks.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     std::fprintf(stderr, "Pelinar: webový proces skončil (%d), načítavam znova\n", int(reason));
                     // The reload starts a new web process, and its commit then drops the
                     // listeners of the page that died.
                     webkit_web_view_reload(v);
                   }),
                   nullptr);

  // A window that belongs to the application keeps its main loop running; when the last one
  // closes, the application ends by itself.
  window_ = GTK_WINDOW(gtk_application_window_new(gtk_app));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  // Only the minimum size is flagged, so the zeroed fields of the structure are ignored.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);

  std::string start = std::string(kAppOrigin) + "/" + wc.url;
  // Loading is asynchronous: the page's requests and calls are handled once the main loop runs
  // again, after start() has stored window_.
  webkit_web_view_load_uri(view_, start.c_str());
}

void MainWindow::refresh_tooltip() {
  GtkWidget* view = GTK_WIDGET(view_);
  GdkWindow* win = gtk_widget_get_window(view);
  // A view that is not realised yet has no GDK window, so there is nothing to look at.
  if (!win) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(win)));
  if (!pointer) return;
  int x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(win, pointer, &x, &y, &mask);
  constexpr int kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  // The far edges are exclusive: in a view 1280 wide, x may be 0 to 1279. A pointer elsewhere on
  // the screen gives negative or larger values, because the position is relative to the view.
  if (x < 0 || y < 0 || x >= gdk_window_get_width(win) || y >= gdk_window_get_height(win) || (mask & kButtons)) return;
  GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
  // gdk_event_free() drops a reference on the event's window, so the event needs one of its own;
  // without it the view's window would lose a reference at each call.
  ev->motion.window = GDK_WINDOW(g_object_ref(win));
  ev->motion.send_event = TRUE;
  ev->motion.time = GDK_CURRENT_TIME;
  ev->motion.x = x;
  ev->motion.y = y;
  int rx = 0, ry = 0;
  // The screen position has to agree with x and y, as it would in a real motion event.
  gdk_window_get_root_coords(win, x, y, &rx, &ry);
  ev->motion.x_root = rx;
  ev->motion.y_root = ry;
  ev->motion.state = mask;
  gdk_event_set_device(ev, pointer);
  // Runs the view's ordinary motion handling before it returns, which is why the event can be
  // freed on the next line.
  gtk_widget_event(view, ev);
  gdk_event_free(ev);
}

void MainWindow::deliver_event(const std::string& event, const std::string& payload_text) {
  // The payload goes in as data (a string argument the page parses), never as script text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Each key becomes a variable of the same name in the script below, so "name" and "payload" have
  // to match the words used there. The payload stays JSON text inside the event's detail.
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_text.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, "window.dispatchEvent(new CustomEvent('pelinar:event', {detail: {event: name, payload: payload}}));",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- start-up
int ShellApp::command_line(GApplicationCommandLine* cl) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> urls;
  // Starts at 1 because entry 0 is the program's name; the remaining arguments are all passed on
  // as addresses, unchecked.
  for (int i = 1; i < argc; ++i) urls.emplace_back(argv[i]);
  g_strfreev(argv);

  // A first launch with an address runs start(), which sends Ready, and then sends Opened. A later
  // launch without one sends Reopen and brings the window forward; a later launch with one sends
  // only Opened.
  if (!started_) {
    if (!start()) return 1;
  } else if (urls.empty() && on_run_event_) {
    on_run_event_(*this, RunEvent{RunEvent::Kind::Reopen, {}});
    if (window_) window_->set_focus();
  }
  if (!urls.empty() && on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Opened, std::move(urls)});
  return 0;
}

bool ShellApp::start() {
  // Set before any step that can fail, so run() still sends Exit when the setup hook refuses to go
  // on.
  started_ = true;
  color_scheme_.start(g_application_get_dbus_connection(G_APPLICATION(gtk_app_)));
  // Plug-ins are initialised before the window is made, so window("main") still gives null inside
  // init().
  for (auto& p : plugins_) p->init(*this);
  window_ = std::make_shared<MainWindow>(*this, gtk_app_);
  if (selftest_) {
    // Quitting goes through exit(), so the self-test's status ends up as the return value of
    // run().
    selftest_->attach(window_->view(), [this](int code) { exit(code); });
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kProcessStart).count();
    std::printf("selftest: window created %lld ms after start\n", static_cast<long long>(ms));
  }
  // The setup hook runs now, on the main thread, after the window exists and before the loop
  // hands the page's first command to the dispatcher.
  if (setup_) {
    if (auto ok = setup_(*this); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().c_str());
      exit_code_ = 1;
      // Resetting window_ frees only the C++ object, whose destructor does nothing to GTK, so the
      // real window has to be destroyed first.
      gtk_widget_destroy(GTK_WIDGET(window_->gtk()));
      window_.reset();
      g_application_quit(G_APPLICATION(gtk_app_));
      return false;
    }
  }
  // Ready is sent only after the setup hook has succeeded, so its receiver can count on what the
  // hook prepared.
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Ready, {}});
  return true;
}

void ShellApp::page_ready() {
  // A reload finishes loading again; only the first finish is reported, as the time is measured
  // from process start.
  if (reported_ready_) return;
  reported_ready_ = true;
  if (selftest_) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kProcessStart).count();
    std::printf("selftest: page loaded %lld ms after start\n", static_cast<long long>(ms));
    std::fflush(stdout);
  }
}

// ---------------------------------------------------------------- app scheme
void ShellApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // An address that cannot be parsed leaves host and path empty, which ends in the 404 answer
  // below.
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  // Only the path is looked up, so a query or fragment makes no difference: "/app.js?v=2" finds
  // "/app.js", and the bare root finds "/index.html".
  if (path.empty() || path == "/") path = "/index.html";

  const Asset* asset = host == "localhost" ? context_.assets.find(path) : nullptr;
  // Starts as a failure and is replaced only when an asset was found.
  std::expected<std::string, std::string> body = std::unexpected(std::string("not found"));
  if (asset) body = decompress(*asset);

  if (!body) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(empty, 0);
    // Without a body, the asset pointer tells the two failures apart: null means no such file,
    // 404; non-null means it was found but could not be unpacked, 500.
    webkit_uri_scheme_response_set_status(resp, asset ? 500 : 404, asset ? "Internal Server Error" : "Not Found");
    webkit_uri_scheme_response_set_content_type(resp, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(empty);
    return;
  }
  gsize size = body->size();
  // Copies the data, because WebKit reads the stream after this function has returned and body is
  // gone.
  GBytes* bytes = g_bytes_new(body->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type(content_type(path));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The comparison is exact: were content_type() to add a charset suffix, pages would be sent
  // without the policy header.
  if (type == "text/html") soup_message_headers_append(headers, "Content-Security-Policy", context_.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// ---------------------------------------------------------------- navigation
void ShellApp::open_link(const std::string& uri) {
  // The same path as the page's "plugin:opener|open_url": the opener's own scope decides.
  Plugin* opener = plugin("opener");
  // The call is made in the page's name, as window "main" on the app origin, so the link gets the
  // same scope a call from the page would get.
  auto scope = acl_.check("plugin:opener|open_url", CallSite{"main", true});
  // With no opener installed or no permission granted, the link is dropped without a message.
  if (!opener || !scope) return;
  // The arguments have the shape the page would send. The address is captured by value because the
  // answer may come after this function has returned, and only a failure is reported.
  PluginCall call{"open_url", "plugin:opener|open_url", core::json::Value{{"url", uri}}, *scope, this,
                  [uri](app::Answer a) {
                    if (!a)
                      std::fprintf(stderr, "Pelinar: odkaz %s sa neotvoril: %s\n", core::text::escape_for_log(uri).c_str(),
                                   core::text::escape_for_log(a.error()).c_str());
                  }};
  opener->handle(call);
}

void ShellApp::decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return;
  }
  // The cast holds because the remaining types, a navigation and a new-window request, both carry
  // this kind of decision.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  // Only a plain navigation inside the app is let through; a new-window request for an app address
  // goes on to be ignored below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return;
  }
  // The view never leaves the app origin; a link the user clicked goes to the opener.
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                 webkit_navigation_action_is_user_gesture(action);
  // A clicked outside link opens elsewhere and leaves the page where it is. A redirect or a script
  // that changes the location is not a click, so it is only refused.
  if (clicked && !is_app_uri(uri)) open_link(uri);
  if (selftest_) selftest_->navigation_refused(uri);
  webkit_policy_decision_ignore(decision);
}

// ---------------------------------------------------------------- the command call
void ShellApp::handle_ipc(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(message);
  // WebKit's own references last only for the signal, while the answer may come much later; the
  // closure that sends it releases both.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Answers come back on any thread; the reply object is touched only on the main thread.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto respond = [js, reply, answered](app::Answer a) {
    // exchange() returns the old value, so only the first answer sees false and goes on. A second
    // one, even from another thread, would use and release the reply twice.
    if (answered->exchange(true)) return;
    // The text is made on the answering thread, so the closure does not depend on the lifetime of
    // a.
    on_main([js, reply, text = reply_text(a)] {
      // The page receives a string that holds JSON, not a ready object.
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };

  // Read in place: the text of a call with an attachment is tens of megabytes, and its bytes
  // (an array of numbers) are held as one byte each.
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  auto request = core::json::parse_arguments(text ? std::string_view(text) : std::string_view());
  // Freed before the command runs, so a large call is not held both as text and as parsed values.
  g_free(text);
  if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string())
    return respond(std::unexpected("invalid IPC message"));
  // Copied out before args is moved, and used further down in the error messages.
  std::string name = (*request)["cmd"].get<std::string>();
  // Moved, not copied: an argument can be tens of megabytes (an attachment).
  core::json::Value args = request->contains("args") ? std::move((*request)["args"]) : core::json::Value::object();

  // Every call, the program's own commands included, only from the app origin in window "main".
  CallSite site{window_ ? "main" : "", window_ && window_->on_app_origin()};
  if (name.starts_with("plugin:")) {
    auto scope = acl_.check(name, site);
    if (!scope) return respond(std::unexpected(scope.error()));
    // Taken without a test, which relies on acl_.check() having refused names that do not split.
    auto pc = *split_plugin_command(name);
    // The shell's own components come first and answer at once; a plug-in is asked only when they
    // return nullopt. The arguments are read here by reference, so they may be moved only
    // afterwards.
    if (auto own = shell_component(pc, args)) return respond(std::move(*own));
    Plugin* p = plugin(pc.component);
    // Gets a copy of respond, so the original is still there for the "not found" answer on the
    // next line.
    PluginCall call{pc.command, name, std::move(args), std::move(*scope), this, respond};
    // A plug-in that returns true takes on the duty to answer through respond, now or later; false
    // means that it does not know the command.
    if (!p || !p->handle(call)) respond(std::unexpected(fmt::format("Command {} not found", name)));
    return;
  }
  // Commands without the "plugin:" prefix are judged by the call site alone, not by a scope.
  if (!Acl::own_command_allowed(site)) return respond(std::unexpected(fmt::format("Command {} not allowed by ACL", name)));
  app::Call call{name, std::move(args), respond, std::make_shared<CallerRef>(window_)};
  // The same contract as for plug-ins: false means an unknown command, and true leaves the answer
  // to the handler.
  if (!invoke_ || !invoke_(std::move(call))) respond(std::unexpected(fmt::format("Command {} not found", name)));
}

// The shell's own components: app, event and window. Nullopt: not one of theirs (a plug-in's,
// or a granted command this shell does not have, which is then "not found").
std::optional<app::Answer> ShellApp::shell_component(const PluginCommand& pc, const core::json::Value& args) {
  using core::json::Value;
  // A missing key, a value that is not a string and arguments that are not an object all give an
  // empty string.
  auto str = [&](const char* key) -> std::string {
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
  };
  if (pc.component == "app") {
    // Answers are spliced into the reply as JSON, so text has to be dumped to get its quotes,
    // while literals such as false can be returned as they stand.
    if (pc.command == "version") return core::json::dump(Value(context_.package.version.text()));
    if (pc.command == "name") return core::json::dump(Value(context_.package.name));
    if (pc.command == "identifier") return core::json::dump(Value(context_.package.identifier));
    if (pc.command == "shell_version")
      return core::json::dump(Value(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                                webkit_get_micro_version())));
    if (pc.command == "supports_multiple_windows") return std::string("false");
    return std::nullopt;
  }
  if (pc.component == "event") {
    std::string event = str("event");
    // "unlisten" is left out because it works by id and needs no name.
    if ((pc.command == "listen" || pc.command == "emit" || pc.command == "emit_to") && !valid_event_name(event))
      return std::unexpected(fmt::format("invalid event name {}", event));
    // The id is a plain integer, whose digits are already valid JSON.
    if (pc.command == "listen") return fmt::format("{}", window_->add_listener(event));
    if (pc.command == "unlisten") {
      // A missing or non-integer id removes nothing, and so does an unknown one; the page gets
      // null in each case.
      if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_integer())
        window_->remove_listener(args["eventId"].get<int>());
      return std::string("null");
    }
    Value payload = args.is_object() && args.contains("payload") ? args["payload"] : Value();
    if (pc.command == "emit") {
      // The result can be ignored, because the only failure emit() reports is a bad name, and that
      // was ruled out above.
      emit(event, payload);
      return std::string("null");
    }
    if (pc.command == "emit_to") {
      // Only the window "main" exists; a target naming another label reaches nobody.
      const Value target = args.is_object() && args.contains("target") ? args["target"] : Value();
      // A target of "side" gives "side" and {"label": "side"} gives the same; no target, or an
      // object without a text label, means "main".
      std::string label = target.is_string() ? target.get<std::string>()
                          : target.is_object() && target.contains("label") && target["label"].is_string()
                              ? target["label"].get<std::string>()
                              : "main";
      if (label == "main") emit(event, payload);
      return std::string("null");
    }
    return std::nullopt;
  }
  if (pc.component == "window") {
    GtkWindow* w = window_->gtk();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // Before the window is realised the state is 0, so it reads as neither minimised nor
    // fullscreen.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    if (pc.command == "title") return core::json::dump(Value(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    if (pc.command == "is_maximized") return flag(gtk_window_is_maximized(w));
    if (pc.command == "is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
    if (pc.command == "is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
    if (pc.command == "is_focused") return flag(gtk_window_is_active(w));
    if (pc.command == "is_visible") return flag(gtk_widget_get_visible(GTK_WIDGET(w)));
    if (pc.command == "scale_factor") return core::json::dump(Value(double(gtk_widget_get_scale_factor(GTK_WIDGET(w)))));
    if (pc.command == "inner_size") {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_->view()));
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(window_->view()), &a);
      // GTK measures in logical pixels, so the size is scaled to device pixels: 1280 by 820 at
      // scale 2 gives 2560 by 1640.
      return core::json::dump(Value{{"width", a.width * scale}, {"height", a.height * scale}});
    }
    if (pc.command == "set_title") {
      gtk_window_set_title(w, str("value").c_str());
      return std::string("null");
    }
    if (pc.command == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
      return std::string("null");
    }
    if (pc.command == "internal_refresh_tooltip") {
      window_->refresh_tooltip();
      return std::string("null");
    }
    if (pc.command == "start_dragging") {
      const auto& p = window_->last_press;
      if (p.button == 0) return std::unexpected("no button is pressed");
      // The window manager takes over the move from here and needs the original button, screen
      // position and time to tie it to the user's press.
      gtk_window_begin_move_drag(w, static_cast<int>(p.button), static_cast<int>(p.x_root), static_cast<int>(p.y_root),
                                 p.time);
      return std::string("null");
    }
    if (pc.command == "set_badge_count") {
      // The launcher entry's count (Unity launcher API, honoured by several docks); a desktop
      // without one simply shows nothing.
      std::optional<std::int64_t> count;
      // A missing or non-integer value leaves count empty, which is sent as 0 and hidden. A value
      // of 3 is sent as 3 and shown; -1 is sent as -1 and hidden.
      if (args.is_object() && args.contains("value") && args["value"].is_number_integer())
        count = args["value"].get<std::int64_t>();
      // Without a session bus nothing is sent, and the page still gets null rather than an error.
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_))) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
        g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.value_or(0) > 0));
        // Docks match the count to a launcher by this name, so the installed desktop file has to
        // be named after the package identifier.
        std::string app_uri = "application://" + context_.package.identifier + ".desktop";
        g_dbus_connection_emit_signal(bus, nullptr, "/sk/pelinar/app/launcher", "com.canonical.Unity.LauncherEntry",
                                      "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
      }
      return std::string("null");
    }
    return std::nullopt;
  }
  // Other components belong to plug-ins, and handle_ipc() looks there next.
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- builder
std::expected<std::unique_ptr<Application>, ShellError> Builder::build(Context context) {
  // GTK would end the process itself without a display; ask first, so start-up can say why.
  if (!gtk_init_check(nullptr, nullptr)) {
    // g_getenv returns null for an unset variable, which cannot be formatted as text; the message
    // then simply ends after the colon.
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(ShellError{"Display", fmt::format("cannot open display: {}", display ? display : "")});
  }
  // The plug-ins, the command handler and the hook are moved out of the builder, so one builder
  // can make only one complete application.
  return std::make_unique<ShellApp>(managed_, std::move(context), std::move(plugins_), std::move(invoke_),
                                    std::move(setup_));
}

}  // namespace pelinar::shell
