// The real window under Xvfb: the program runs in its self-test mode with a check script
// (shell_window/checks.js) injected into its page, on a private X server and a private session
// bus, with its own data directories.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelinar/core/base64.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/shell/context.hpp"
#include "test_support.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child process with its standard output (and error) read through a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_set,
        const std::set<std::string>& env_unset = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string k = kv.substr(0, kv.find('='));
      if (!env_set.contains(k) && !env_unset.contains(k)) env.push_back(kv);
    }
    for (const auto& [k, v] : env_set) env.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so all of it can be ended
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    out_fd_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGTERM);
      wait_exit(5s);
      if (!exited_) kill(-pid_, SIGKILL), wait_exit(5s);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }

  // Reads output until `needle` appears (true) or the time is up / the pipe ends (false).
  bool read_until(const std::string& needle, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(needle) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return output_.find(needle) != std::string::npos;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits for the exit status (-1 on time-out); reads the rest of the output.
  int wait_exit(std::chrono::milliseconds limit) {
    read_until("\x01never", limit);
    auto end = std::chrono::steady_clock::now() + limit;
    while (!exited_ && std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return exited_ ? status_ : -1;
  }
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  bool exited_ = false;
  int status_ = -1;
};

// A private X server and session bus for one test.
class Desktop {
 public:
  Desktop() {
    // Xvfb picks a free display number and writes it to the fd named by -displayfd.
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1440x900x24", "-nolisten", "tcp"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn(&xvfb_, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string num;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
    bus_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                   std::map<std::string, std::string>{});
    if (bus_->read_until("\n", 10s)) bus_address_ = bus_->output().substr(0, bus_->output().find('\n'));
  }
  ~Desktop() {
    bus_.reset();
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  bool ok() const { return !display_.empty() && !bus_address_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_address_; }

 private:
  pid_t xvfb_ = -1;
  std::string display_;
  std::unique_ptr<Child> bus_;
  std::string bus_address_;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "Xvfb or dbus-daemon missing";
    ASSERT_TRUE(desktop.ok()) << "Xvfb or the session bus did not start";
    fs::create_directories(home() / "Stiahnuté");
    std::ofstream(home() / "Stiahnuté" / "priloha.pdf") << "%PDF-1.4\n";
    std::ofstream(home() / "mimo.txt") << "x";
    // The XDG download directory, with a localised name.
    fs::create_directories(home() / ".config");
    std::ofstream(home() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Stiahnuté\"\n";
  }

  fs::path home() const { return tmp.path() / "home"; }

  // The check script with the phase and the expected values in front (`data`: more of them, as
  // the JSON value of SELFTEST.data).
  fs::path script(const std::string& phase, const std::string& data = "null") const {
    std::string csp = pelinar::shell::content_security_policy(PELINAR_WEB_ORIGIN, {});
    std::string prelude = "const SELFTEST = {phase: '" + phase + "', token: 'tok-4711', csp: \"" + csp + "\", home: '" +
                          home().string() + "', downloads: '" + (home() / "Stiahnuté").string() + "', updater: false, ollama: '" +
                          ollama_url + "', data: " + data + "};\n";
    fs::path p = tmp.path() / ("checks-" + phase + ".js");
    std::ofstream(p) << prelude << read_text(fs::path(PELINAR_SOURCE_DIR) / "tests/integration/shell_window/checks.js");
    return p;
  }

  std::map<std::string, std::string> env(const std::string& phase, const fs::path& shot = {},
                                        const std::string& data = "null") const {
    std::map<std::string, std::string> e = {
        {"DISPLAY", desktop.display()},
        {"DBUS_SESSION_BUS_ADDRESS", desktop.bus()},
        {"HOME", home().string()},
        {"XDG_DATA_HOME", (tmp.path() / "data").string()},
        {"XDG_CACHE_HOME", (tmp.path() / "cache").string()},
        {"XDG_CONFIG_HOME", (home() / ".config").string()},
        {"XDG_RUNTIME_DIR", tmp.path().string()},
        {"NO_AT_BRIDGE", "1"},
        {"PELINAR_SELFTEST_SCRIPT", script(phase, data).string()},
        {"PELINAR_TEST_OPENER_LOG", (tmp.path() / "opener.log").string()},
        // Keeps the updater out, so its refusal text can be checked.
        {"APP_SANDBOX_CONTAINER_ID", ""},
    };
    if (!shot.empty()) e["PELINAR_SELFTEST_SHOT"] = shot.string();
    return e;
  }

  pelinar::test::TempDir tmp;
  Desktop desktop;
  std::string ollama_url;  // a session of the Ollama stand-in, for the download phase
};

// The colour of a PNG's centre pixel as 0xRRGGBB, and its size; -1 when it cannot be read. The
// window shows only the page's background until the views are in, so the centre tells whether
// the page was drawn in the look asked for.
std::int64_t centre_colour(const fs::path& png, int* width, int* height) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (!pb) {
    g_clear_error(&err);
    return -1;
  }
  *width = gdk_pixbuf_get_width(pb);
  *height = gdk_pixbuf_get_height(pb);
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* p = gdk_pixbuf_get_pixels(pb) + (*height / 2) * stride + (*width / 2) * n;
  std::int64_t rgb = std::int64_t(p[0]) << 16 | std::int64_t(p[1]) << 8 | p[2];
  g_object_unref(pb);
  return rgb;
}

TEST_F(ShellWindow, SelfTestThenRestartKeepsLocalStorage) {
  fs::path artefacts = fs::path(PELINAR_BINARY_DIR) / "test-artifacts";
  fs::create_directories(artefacts);
  fs::path shot = artefacts / "shell_window.png";
  fs::remove(shot);

  Child first({PELINAR_EXE}, env("first", shot));
  int rc = first.wait_exit(180s);
  EXPECT_EQ(rc, 0) << first.output();
  EXPECT_NE(first.output().find("selftest: page ready"), std::string::npos) << first.output();
  EXPECT_EQ(first.output().find("FAIL"), std::string::npos) << first.output();
  std::printf("%s", first.output().c_str());

  int w = 0, h = 0;
  EXPECT_EQ(centre_colour(shot, &w, &h), 0xffffff) << shot << ": the message list's light panel";
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 820);

  // The opener logged what it would have opened (test builds), and nothing outside its scope.
  std::string opened = read_text(tmp.path() / "opener.log");
  EXPECT_NE(opened.find("open_url mailto:x@example.test"), std::string::npos) << opened;
  EXPECT_NE(opened.find("open_path file://"), std::string::npos) << opened;
  EXPECT_NE(opened.find("open_url https://example.test/odkaz\n"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("stranka-si-poradi"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("/etc/hosts"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("passwd"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("example.invalid"), std::string::npos) << opened;

  Child second({PELINAR_EXE}, env("second"));
  rc = second.wait_exit(180s);
  EXPECT_EQ(rc, 0) << second.output();
  EXPECT_NE(second.output().find("selftest: ok local storage survived the restart"), std::string::npos) << second.output();
  EXPECT_NE(second.output().find("selftest: ok the calendar opens in the mode of the last run"), std::string::npos) << second.output();
  EXPECT_NE(second.output().find("selftest: ok reload_fresh cleared local storage"), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find("FAIL"), std::string::npos) << second.output();
}

TEST_F(ShellWindow, SecondLaunchHandsItsMailtoLinkToTheRunningInstance) {
  Child primary({PELINAR_EXE}, env("mailto"));
  ASSERT_TRUE(primary.read_until("waiting for mailto", 120s)) << primary.output();

  auto e = env("mailto");
  Child second({PELINAR_EXE, "mailto:a@b"}, e);
  EXPECT_EQ(second.wait_exit(60s), 0) << second.output();
  EXPECT_EQ(second.output().find("selftest:"), std::string::npos) << "the second launch must not open a window";

  EXPECT_EQ(primary.wait_exit(120s), 0) << primary.output();
  EXPECT_NE(primary.output().find("selftest: ok the page takes the queued link to the composer"), std::string::npos)
      << primary.output();
  EXPECT_EQ(primary.output().find("FAIL"), std::string::npos) << primary.output();
}

TEST_F(ShellWindow, SecondProcessOnTheSameDataIsRefusedWithoutASharedBus) {
  // Two session buses, so the single-instance check of the desktop cannot see the first
  // process; the lock on the data directory still keeps a second scheduler off the database.
  Child first({PELINAR_EXE}, env("mailto"));
  ASSERT_TRUE(first.read_until("waiting for mailto", 120s)) << first.output();
  Child other_bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {});
  ASSERT_TRUE(other_bus.read_until("\n", 10s));
  auto e = env("first");
  e["DBUS_SESSION_BUS_ADDRESS"] = other_bus.output().substr(0, other_bus.output().find('\n'));
  Child second({PELINAR_EXE}, e);
  EXPECT_EQ(second.wait_exit(120s), 1) << second.output();
  EXPECT_NE(second.output().find("Pelinar sa nespustil: Pelinar už beží nad priečinkom " +
                                 (tmp.path() / "data" / "sk.pelinar.app").string()),
            std::string::npos)
      << second.output();
}

// The scheduler starts with the window: a row stored for a little later is attempted by one of
// its cycles, and the page hears of it.
TEST_F(ShellWindow, SchedulerStartsWithTheWindowAndItsEventsReachThePage) {
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "sqlite3 missing";
  Child first({PELINAR_EXE}, env("exit"));
  ASSERT_EQ(first.wait_exit(120s), 7) << first.output();  // the store exists now
  // Due after the first cycle (8 s in), so a page that is slow to come up still hears of it.
  std::time_t due = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + 25s);
  std::tm utc{};
  gmtime_r(&due, &utc);
  char due_text[32];
  std::strftime(due_text, sizeof due_text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  std::string insert = std::string("INSERT INTO outbox (account_id, message, send_at) VALUES ('nikto', ")
                       + "'{\"to\":[\"a@example.test\"],\"subject\":\"Z plánovača\",\"html\":\"\"}', '" +
                       due_text + "')";
  std::string db = (tmp.path() / "data" / "sk.pelinar.app" / "pelinar.sqlite").string();
  Child sqlite({"/usr/bin/sqlite3", db, insert}, {});
  ASSERT_EQ(sqlite.wait_exit(30s), 0) << sqlite.output();

  Child app({PELINAR_EXE}, env("planovac"));
  EXPECT_EQ(app.wait_exit(180s), 0) << app.output();
  EXPECT_NE(app.output().find("selftest: ok the attempt reaches the page as data"), std::string::npos) << app.output();
  EXPECT_EQ(app.output().find("FAIL"), std::string::npos) << app.output();
}

// The model download's progress reaches the real page as events, in the order the back end's
// thread sent them, and the final one closes the list.
TEST_F(ShellWindow, DownloadProgressReachesThePageInOrder) {
  PELINAR_NEED_PEER("OLLAMA_URL");
  // A session of the stand-in, scripted with curl (the stand-in's own control paths).
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
  };
  std::string root = *pelinar::test::peer("OLLAMA_URL");
  std::string id = run("curl -s -X POST " + root + "/_session");
  id = id.substr(id.find(":") + 3, 16);
  ollama_url = root + "/s/" + id;
  std::string lines;
  for (int i = 1; i <= 4; ++i)
    lines += R"({"json":{"status":"pulling ab","total":4,"completed":)" + std::to_string(i) + R"(},"delay_ms":30},)";
  std::string script = R"({"models":[{"name":"gemma3:4b"}],"pull":{"lines":[{"json":{"status":"pulling manifest"}},)" + lines +
                       R"({"json":{"status":"success"}}]}})";
  run("curl -s -X PUT --data-binary '" + script + "' " + ollama_url + "/_script");

  Child app({PELINAR_EXE}, env("ai-pull"));
  EXPECT_EQ(app.wait_exit(180s), 0) << app.output();
  EXPECT_NE(app.output().find("selftest: ok the download's events arrive in order"), std::string::npos) << app.output();
  std::printf("%s", app.output().c_str());
  EXPECT_EQ(app.output().find("FAIL"), std::string::npos) << app.output();
}

TEST_F(ShellWindow, ProcessExitEndsWithTheCodeThePageAsked) {
  Child app({PELINAR_EXE}, env("exit"));
  EXPECT_EQ(app.wait_exit(120s), 7) << app.output();
  EXPECT_NE(app.output().find("selftest: exiting"), std::string::npos) << app.output();
}

// A stand-in of the desktop's settings portal (org.freedesktop.portal.Settings) on the test's
// session bus: answers the colour scheme and announces its changes, served on its own thread.
class SettingsPortal {
 public:
  explicit SettingsPortal(const std::string& bus_address) {
    thread_ = std::thread([this, bus_address] { serve(bus_address); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait_for(lock, 10s, [this] { return ready_; });
  }
  ~SettingsPortal() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }
  bool owned() const { return owned_; }

  // 0 no preference, 1 prefers dark, 2 prefers light
  void set(guint32 scheme) {
    scheme_ = scheme;
    g_main_context_invoke(context_, +[](gpointer self) -> gboolean {
      auto* p = static_cast<SettingsPortal*>(self);
      g_dbus_connection_emit_signal(p->bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                    "SettingChanged", g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                                    g_variant_new_uint32(p->scheme_)), nullptr);
      return G_SOURCE_REMOVE;
    }, this);
  }

 private:
  void serve(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* inv, gpointer self) {
          const gchar *ns = nullptr, *key = nullptr;
          g_variant_get(params, "(&s&s)", &ns, &key);
          if (std::string(ns) != "org.freedesktop.appearance" || std::string(key) != "color-scheme")
            return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "no such key");
          GVariant* v = g_variant_new_uint32(static_cast<SettingsPortal*>(self)->scheme_);
          // Read (the older method) wraps the value once more.
          if (std::string(method) == "Read") v = g_variant_new_variant(v);
          g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
        },
        nullptr, nullptr, {}};
    if (bus_) {
      g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(r);
      }
    }
    g_dbus_node_info_unref(info);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::atomic<bool> owned_{false};
  std::atomic<guint32> scheme_{2};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

TEST_F(ShellWindow, LooksInNamedSnapshotsAndTheDesktopsColourScheme) {
  SettingsPortal portal(desktop.bus());
  ASSERT_TRUE(portal.owned()) << "the stand-in settings portal did not get its name";
  fs::path shots = fs::path(PELINAR_BINARY_DIR) / "test-artifacts" / "xvfb";
  fs::create_directories(shots);
  auto e = env("looks");
  e["PELINAR_SELFTEST_SHOTS"] = shots.string();
  // In demo mode, so the pictures hold more than the background: the demo banner.
  e["PELINAR_UKAZKA"] = "1";
  Child app({PELINAR_EXE}, e);
  for (const char* scheme : {"dark", "light"}) {
    std::string ask = std::string("portal: color-scheme ") + scheme;
    ASSERT_TRUE(app.read_until(ask, 180s)) << app.output();
    portal.set(std::string(scheme) == "dark" ? 1 : 2);
  }
  EXPECT_EQ(app.wait_exit(120s), 0) << app.output();
  std::printf("%s", app.output().c_str());
  EXPECT_EQ(app.output().find("FAIL"), std::string::npos) << app.output();
  // name, size, the centre's colour: at 1280 px the centre lies in the message list, whose panel
  // colour the theme sets (the "pelinar" skin lays soft light over its colours, so there only
  // light or dark is checked)
  struct Shot {
    const char* name;
    int width, height;
    std::int64_t colour;
    bool dark;
  };
  for (const Shot& s : {Shot{"xvfb-fresh-light-1280x820", 1280, 820, 0xffffff, false},
                        Shot{"xvfb-fresh-dark-1280x820", 1280, 820, 0x1d2027, true},
                        Shot{"xvfb-pelinar-light-1280x820", 1280, 820, -1, false},
                        Shot{"xvfb-pelinar-dark-1280x820", 1280, 820, -1, true},
                        Shot{"xvfb-pelinar-dark-900x700", 900, 700, -1, true},
                        Shot{"xvfb-fresh-system-dark-1280x820", 1280, 820, 0x1d2027, true},
                        Shot{"xvfb-fresh-system-light-1280x820", 1280, 820, 0xffffff, false}}) {
    int w = 0, h = 0;
    std::int64_t c = centre_colour(shots / (std::string(s.name) + ".png"), &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(s.width, s.height)) << s.name;
    ASSERT_GE(c, 0) << s.name;
    int luma = int((c >> 16) & 0xff) + int((c >> 8) & 0xff) + int(c & 0xff);
    EXPECT_EQ(luma < 3 * 96, s.dark) << s.name << std::hex << " centre " << c;
    if (s.colour >= 0) {
      EXPECT_EQ(c, s.colour) << s.name << std::hex << " centre " << c;
    }
  }
}

// The calendar's week and the settings window on each of its sections at the two window sizes
// the issue names, in demo mode (so the sections hold accounts): the pictures are for a person to
// look at; the page checks that the week's heading stands clear of the view buttons and that the
// dialog keeps its place and size from section to section.
TEST_F(ShellWindow, WeekViewAndSettingsSectionsInPictures) {
  fs::path shots = fs::path(PELINAR_BINARY_DIR) / "test-artifacts" / "xvfb";
  fs::create_directories(shots);
  auto e = env("pictures");
  e["PELINAR_SELFTEST_SHOTS"] = shots.string();
  e["PELINAR_UKAZKA"] = "1";
  Child app({PELINAR_EXE}, e);
  EXPECT_EQ(app.wait_exit(300s), 0) << app.output();
  std::printf("%s", app.output().c_str());
  EXPECT_EQ(app.output().find("FAIL"), std::string::npos) << app.output();
  for (const char* name : {"xvfb-calendar-week-1280x820", "xvfb-calendar-week-900x700", "xvfb-settings-signatures-1280x820",
                           "xvfb-settings-ai-900x700"}) {
    int w = 0, h = 0;
    EXPECT_GE(centre_colour(shots / (std::string(name) + ".png"), &w, &h), 0) << name;
  }
}

// The program as shipped: its limit for core files is zero from the start (a crash must not
// write the vault's secrets to disk), and it carries none of the window's test hooks.
TEST_F(ShellWindow, TheShippedProgramWritesNoCoreFile) {
  Child app({PELINAR_PROGRAM}, env("mailto"));
  // "Max core file size <soft> <hard> bytes" of /proc/<pid>/limits, split into words.
  auto core_limit = [&] {
    std::string limits = read_text("/proc/" + std::to_string(app.pid()) + "/limits");
    std::vector<std::string> words;
    auto line = limits.find("Max core file size");
    if (line == std::string::npos) return words;
    std::istringstream in(limits.substr(line, limits.find('\n', line) - line));
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  };
  std::vector<std::string> words = core_limit();
  for (auto end = std::chrono::steady_clock::now() + 30s;
       (words.size() != 7 || words[5] != "0") && std::chrono::steady_clock::now() < end; words = core_limit())
    std::this_thread::sleep_for(50ms);
  // The soft limit is often 0 already (ulimit -c); the hard one shows the program set it.
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[4], "0") << "soft limit";
  EXPECT_EQ(words[5], "0") << "hard limit: nothing in the process can raise it again";
}

TEST(ShellProgram, TheShippedProgramCarriesNoTestHooks) {
  auto bytes = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string shipped = bytes(PELINAR_PROGRAM), hooked = bytes(PELINAR_EXE);
  ASSERT_FALSE(shipped.empty());
  // PEERS_CA_FILE: the test copy's services trust the peers' CA; the shipped program reads no such file.
  for (const char* hook : {"PELINAR_SELFTEST_SCRIPT", "PELINAR_TEST_OPENER_LOG", "PEERS_CA_FILE"}) {
    EXPECT_EQ(shipped.find(hook), std::string::npos) << hook;
    EXPECT_NE(hooked.find(hook), std::string::npos) << hook << ": the test suite's copy has it";
  }
}

// A loopback HTTP proxy that only counts. The window's network process is pointed at it
// (http_proxy, https_proxy), so whatever the page would fetch from any host arrives here as one
// connection with its request line ("CONNECT img.example:443 HTTP/1.1"); it answers 502 and
// closes, so nothing is ever fetched.
class CountingProxy {
 public:
  CountingProxy() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[2048];
      pollfd q{c, POLLIN, 0};
      while (head.find("\r\n") == std::string::npos && head.size() < 8192 && poll(&q, 1, 2000) > 0) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      static constexpr std::string_view kAnswer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(c, kAnswer.data(), kAnswer.size());
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One received HTML mail as the peers' Dovecot stores it; `minutes_ago` orders the folder.
std::string html_mail(const std::string& id, const std::string& html, int minutes_ago) {
  std::time_t t = std::time(nullptr) - 60 * static_cast<std::time_t>(minutes_ago);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string m = "From: Korpus <korpus@payloads.test>\r\nTo: test2@example.test\r\nSubject: korpus " + id + "\r\nDate: " + date +
                  "\r\nMessage-ID: <" + id + "@korpus.test>\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  pelinar::core::append_base64_lines(m, html);
  return m + "\r\n";
}

int run_command(const std::string& command) { return std::system(command.c_str()); }

// Stores the folders (name → messages) for `user` in one doveadm import of a maildir written
// into `work`, after dropping folders of those names left by an earlier run; true when every
// folder then holds its messages.
bool seed_dovecot(const fs::path& work, const std::string& user, const std::vector<std::pair<std::string, std::vector<std::string>>>& folders) {
  const std::string doveadm = "doveadm -c '" + (fs::path(*pelinar::test::peer("PEERS_DIR")) / "dovecot" / "dovecot.conf").string() + "' ";
  // The import runs as the mail user, which must reach the maildir and keeps its index files
  // beside it.
  fs::permissions(work, fs::perms(0755));
  fs::path src = work / "maildir";
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(src / sub);
  for (const auto& [name, messages] : folders) {
    (void)run_command(doveadm + "mailbox delete -u " + user + " " + name + " >/dev/null 2>&1");
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(src / ("." + name) / sub);
    for (std::size_t i = 0; i < messages.size(); ++i) std::ofstream(src / ("." + name) / "cur" / (std::to_string(i) + ".eml"), std::ios::binary) << messages[i];
  }
  if (run_command("chown -R nobody:nogroup '" + src.string() + "'") != 0 ||
      run_command(doveadm + "import -u " + user + " maildir:'" + src.string() + "' '' mailbox 'Korpus*'") != 0)
    return false;
  for (const auto& [name, messages] : folders) {
    fs::path count = work / "count";
    if (run_command(doveadm + "-f flow mailbox status -u " + user + " messages " + name + " >'" + count.string() + "'") != 0 ||
        read_text(count).find("messages=" + std::to_string(messages.size()) + "\n") == std::string::npos)
      return false;
  }
  return true;
}

// Received mail in the reader of the real window: the remote-content fixture and every payload
// of the sanitizer corpus, each stored in Dovecot, fetched by the window's own get_message and
// shown by the reader. Nothing may run, navigate, connect anywhere or cover the window outside
// the mail; once the images of the fixture are allowed, its pictures (and only they) are asked
// for.
TEST_F(ShellWindow, ReceivedMailInTheReaderRunsAndFetchesNothing) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  PELINAR_NEED_PEER("PEERS_DIR");
  PELINAR_NEED_PEER("PEERS_CA_FILE");
  PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
  namespace json = pelinar::core::json;
  auto corpus = json::parse(read_text(pelinar::test::source_dir() / "tests/fixtures/sanitizer/dompurify-payloads.json"));
  ASSERT_TRUE(corpus && corpus->is_array() && corpus->size() == 828u);
  std::vector<std::pair<std::string, std::string>> mails = {
      {"fixture", read_text(pelinar::test::source_dir() / "frontend/tests/fixtures/remote-everything.html")}};
  for (const auto& p : *corpus) mails.emplace_back(p["id"].get<std::string>(), p["payload"].get<std::string>());

  // Folders of 100 (the list's first page), newest first in the order of the corpus.
  std::vector<std::pair<std::string, std::vector<std::string>>> folders;
  json::Value shown = json::Value::array();
  for (std::size_t i = 0; i < mails.size(); ++i) {
    if (i % 100 == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "Korpus%02zu", i / 100 + 1);
      folders.push_back({name, {}});
      shown.push_back({{"name", name}, {"ids", json::Value::array()}});
    }
    folders.back().second.push_back(html_mail(mails[i].first, mails[i].second, static_cast<int>(i)));
    shown.back()["ids"].push_back(mails[i].first);
  }
  const std::string user = *pelinar::test::peer("MAIL_USER2");
  pelinar::test::TempDir seed;
  ASSERT_TRUE(seed_dovecot(seed.path(), user, folders));

  json::Value account = {{"name", "Korpus"},
                         {"email", *pelinar::test::peer("MAIL_ADDRESS2")},
                         {"imap_host", "127.0.0.1"},
                         {"imap_port", std::stoi(*pelinar::test::peer("IMAP_PORT_TLS"))},
                         {"imap_security", "tls"},
                         {"smtp_host", "127.0.0.1"},
                         {"smtp_port", 1},
                         {"smtp_security", "tls"},
                         {"username", user},
                         {"password", *pelinar::test::peer("MAIL_PASSWORD2")},
                         {"color", "#2d5a8e"}};
  fs::path shots = fs::path(PELINAR_BINARY_DIR) / "test-artifacts" / "xvfb";
  fs::create_directories(shots);
  CountingProxy proxy;
  ASSERT_GT(proxy.port(), 0);
  auto e = env("reader", {}, json::dump(json::Value{{"account", account}, {"folders", shown}}));
  e["PELINAR_SELFTEST_SHOTS"] = shots.string();
  // The vault needs the peers' keyring, which lives on their session bus.
  e["DBUS_SESSION_BUS_ADDRESS"] = *pelinar::test::peer("DBUS_SESSION_BUS_ADDRESS");
  const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* k : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) e[k] = via;
  e["no_proxy"] = e["NO_PROXY"] = "";

  Child app({PELINAR_EXE}, e);
  ASSERT_TRUE(app.read_until("selftest: corpus shown", 840s)) << app.output();
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{}) << "connections while remote content was blocked";
  EXPECT_EQ(app.wait_exit(60s), 0) << app.output();
  std::printf("%s", app.output().c_str());
  EXPECT_EQ(app.output().find("FAIL"), std::string::npos) << app.output();
  EXPECT_EQ(app.output().find("navigation refused"), std::string::npos) << app.output();

  // Allowed: the fixture's pictures are asked for, never its style import or its font.
  std::set<std::string> hosts;
  for (const auto& line : proxy.requests()) {
    std::istringstream in(line);
    std::string method, target;
    in >> method >> target;
    if (method == "CONNECT") hosts.insert(target);
    else if (auto scheme = target.find("://"); scheme != std::string::npos) hosts.insert(target.substr(scheme + 3, target.find('/', scheme + 3) - scheme - 3));
  }
  EXPECT_EQ(hosts, (std::set<std::string>{"img.example:443"})) << testing::PrintToString(proxy.requests());
}

// The companion's mailboxes in the real window: this device paired with the companion stand-in
// and the mailbox panel switched on before the window starts (through the back end's own
// commands), then the page opens a mailbox and a thread in WebKit.
TEST_F(ShellWindow, CompanionMailViewShowsAThread) {
  PELINAR_NEED_PEER("ZORVELO_URL");
  PELINAR_NEED_PEER("ZORVELO_PLAIN_URL");
  PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
  namespace json = pelinar::core::json;
  const std::string control = *pelinar::test::peer("ZORVELO_PLAIN_URL");
  // The stand-in's control routes, through curl: the window's test links no HTTP client.
  auto curl = [&](const std::string& method, const std::string& path, const json::Value& body) {
    fs::path file = tmp.path() / "control.json";
    std::ofstream(file) << json::dump(body);
    Child c({"/usr/bin/curl", "-s", "-X", method, "-H", "Content-Type: application/json", "--data-binary", "@" + file.string(), control + path}, {});
    c.wait_exit(30s);
    return json::parse(c.output()).value_or(json::Value());
  };
  json::Value tenant = curl("POST", "/_ctl/tenants", json::Value::object());
  ASSERT_TRUE(tenant.is_object()) << "no tenant from the stand-in";
  const std::string base = *pelinar::test::peer("ZORVELO_URL") + tenant["path"].get<std::string>();
  auto message = [](int id, const std::string& from, const std::string& html, const std::string& smer) {
    return json::Value{{"id", id}, {"message_id", "<m" + std::to_string(id) + "@klient.test>"}, {"od_email", from},
                       {"od_meno", smer == "outbound" ? "Obchod" : "Eva Klientová"}, {"komu", "obchod@firma.test"},
                       {"kopia", ""}, {"predmet", "Objednávka tovaru"}, {"html", html}, {"text", ""}, {"smer", smer},
                       {"datum", "2026-12-17 0" + std::to_string(7 + id) + ":00:00"}, {"prilohy", json::Value::array()}};
  };
  json::Value state = {
      {"posta_ucty", json::Value::parse(R"([{"id":5,"nazov":"Obchod","email":"obchod@firma.test","neprecitane":2},
                                              {"id":6,"nazov":"Podpora","email":"podpora@firma.test"}])")},
      {"vlakna", json::Value::parse(R"([{"id":42,"predmet":"Objednávka tovaru","datum":"2026-12-17 09:30:00","precitane":false,
          "hviezdicka":false,"ucet_id":5,"od_email":"eva@klient.test","od_meno":"Eva Klientová","komu":"obchod@firma.test",
          "smer":"inbound","pocet":2,"prilohy":false},
          {"id":43,"predmet":"Re: Cenník 2027","datum":"2026-12-16 15:00:00","precitane":true,"hviezdicka":false,"ucet_id":5,
          "od_email":"obchod@firma.test","od_meno":"Obchod","komu":"ivo@klient.test","smer":"outbound","pocet":1,"prilohy":false}])")},
      {"vlakno", {{"42", {{"id", 42}, {"predmet", "Objednávka tovaru"}, {"ucet_id", 5}, {"hviezdicka", false},
                          {"spravy", {message(1, "eva@klient.test", "<p>Dobrý deň, posielam <b>objednávku</b> na január.</p>", "inbound"),
                                      message(2, "obchod@firma.test", "<p>Ďakujeme, ozveme sa do piatku.</p>", "outbound")}}}}}},
  };
  curl("PUT", "/_ctl/t/" + tenant["id"].get<std::string>() + "/state", state);

  auto e = env("companion");
  fs::path shots = fs::path(PELINAR_BINARY_DIR) / "test-artifacts" / "xvfb";
  fs::create_directories(shots);
  e["PELINAR_SELFTEST_SHOTS"] = shots.string();
  // The vault needs the peers' keyring, which lives on their session bus.
  e["DBUS_SESSION_BUS_ADDRESS"] = *pelinar::test::peer("DBUS_SESSION_BUS_ADDRESS");
  {
    Child pair({PELINAR_BINARY_DIR "/tests/tools/pelinar_invoke", "zorvelo_sparovat",
                json::dump(json::Value{{"url", base}, {"kod", "ABCD1234"}, {"zariadenie", "Linux"}})}, e);
    ASSERT_EQ(pair.wait_exit(60s), 0) << pair.output();
    Child on({PELINAR_BINARY_DIR "/tests/tools/pelinar_invoke", "zorvelo_posta_zapnut", R"({"zapnut":true})"}, e);
    ASSERT_EQ(on.wait_exit(60s), 0) << on.output();
  }
  Child app({PELINAR_EXE}, e);
  EXPECT_EQ(app.wait_exit(240s), 0) << app.output();
  std::printf("%s", app.output().c_str());
  EXPECT_EQ(app.output().find("FAIL"), std::string::npos) << app.output();
  for (const char* name : {"xvfb-companion-thread-1280x820", "xvfb-companion-thread-900x700"}) {
    int w = 0, h = 0;
    EXPECT_GE(centre_colour(shots / (std::string(name) + ".png"), &w, &h), 0) << name;
  }
}

TEST(ShellStart, WithoutDisplayStopsWithItsMessage) {
  Child app({PELINAR_EXE}, {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_NE(app.wait_exit(20s), 0);
  EXPECT_TRUE(app.output().starts_with("Pelinar sa nespustil: ")) << app.output();
}

}  // namespace
