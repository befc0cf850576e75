// The opener plug-in: open_url, open_path, reveal_item_in_dir, within the scopes of the
// permissions (see opener.hpp). URLs and files go to the desktop's default application through
// GIO; revealing asks the file manager over D-Bus (org.freedesktop.FileManager1) and falls back
// to opening the folder.
#include "pelinar/shell/opener.hpp"

#include <gio/gio.h>
#include <stdlib.h>

#include <cstdio>
#include <fmt/format.h>
#include <fstream>

#include "pelinar/app/args.hpp"
#include "pelinar/core/failure_text.hpp"
#include "pelinar/shell/plugins.hpp"

namespace pelinar::shell {

namespace {

// Carries its own leading space, so a refusal reads "Not allowed to open url X with Y", or ends
// after X when no program was named.
std::string with_text(const std::optional<std::string>& with) { return with ? " with " + *with : ""; }

}  // namespace

// Naming a program in with refuses the URL before any pattern is looked at. Otherwise one matching
// entry of scope.urls is enough, and an empty list refuses everything.
std::expected<void, std::string> check_open_url(std::string_view url, const std::optional<std::string>& with,
                                                const Scope& scope) {
  bool allowed = !with;
  if (allowed) {
    allowed = false;
    for (const auto& p : scope.urls)
      if (url_pattern_matches(p, url)) allowed = true;
  }
  if (!allowed) return std::unexpected(fmt::format("Not allowed to open url {}{}", url, with_text(with)));
  return {};
}

std::expected<std::filesystem::path, std::string> check_open_path(std::string_view path,
                                                                  const std::optional<std::string>& with,
                                                                  const Scope& scope,
                                                                  const std::filesystem::path& downloads) {
  auto refuse = [&] { return std::unexpected(fmt::format("Not allowed to open path {}{}", path, with_text(with))); };
  // The C functions below stop at a NUL byte, so a path containing one would be checked in a
  // shortened form.
  if (with || path.empty() || path.find('\0') != std::string_view::npos) return refuse();
  std::string p(path);
  if (p.starts_with("file://")) {
    char* local = g_filename_from_uri(p.c_str(), nullptr, nullptr);
    if (!local) return refuse();
    p = local;
    g_free(local);
  }
  // Resolves symbolic links and ".." so the patterns see the real location:
  // "/home/u/Downloads/../x" is matched as "/home/u/x". It also fails for a path that does not
  // exist, which is then refused.
  char* real = realpath(p.c_str(), nullptr);
  if (!real) return refuse();
  std::filesystem::path canonical = real;
  free(real);
  // The download folder is resolved the same way, otherwise a linked folder would never match. If
  // it points to "/data/dl", a file in it has a canonical path under "/data/dl" too. When the
  // folder cannot be resolved, every path is refused, even under patterns that do not use it.
  char* dl = realpath(downloads.c_str(), nullptr);
  if (!dl) return refuse();
  std::string download_root = dl;
  free(dl);
  for (std::string pattern : scope.paths) {
    if (pattern.starts_with("$DOWNLOAD")) pattern = download_root + pattern.substr(9);
    if (path_pattern_matches(pattern, canonical.string())) return canonical;
  }
  return refuse();
}

// Gives the common Slovak wording when no application is registered, worded for links if what is
// "open_url" and for files otherwise, and GIO's own message in other cases. The error stays owned
// by the caller.
std::string launch_failure_text(std::string_view what, const GError* err) {
  if (!err) return "?";
  // GIO answers "not supported" when no application is registered for the file's type or the
  // link's scheme.
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED))
    return core::said_in_slovak(
        what == "open_url" ? core::CommonFailure::NoApplicationForLink : core::CommonFailure::NoApplicationForFile,
        err->message);
  return err->message;
}

namespace {

class Opener : public Plugin {
 public:
  std::string name() const override { return "opener"; }

  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c != "open_url" && c != "open_path" && c != "reveal_item_in_dir") return false;
    call.respond(run(call));
    return true;
  }

 private:
  // Each command follows the same order: read the arguments, check them against call.scope, and
  // only then launch or reveal. The first failure becomes the answer.
  app::Answer run(PluginCall& call) {
    app::CallArgs raw = call.args;
    app::Args args(call.command, raw);
    if (call.command == "open_url") {
      auto url = args.required<std::string>("url");
      if (!url) return std::unexpected(url.error());
      // Two layers: the outer result fails when the argument cannot be read, and the inner
      // optional is empty when no program was named.
      auto with = args.optional<std::optional<std::string>>("with", std::nullopt);
      if (!with) return std::unexpected(with.error());
      if (auto ok = check_open_url(*url, *with, call.scope); !ok) return std::unexpected(ok.error());
      return launch("open_url", *url);
    }
    if (call.command == "open_path") {
      auto path = args.required<std::string>("path");
      if (!path) return std::unexpected(path.error());
      auto with = args.optional<std::optional<std::string>>("with", std::nullopt);
      if (!with) return std::unexpected(with.error());
      auto file = check_open_path(*path, *with, call.scope, download_dir());
      if (!file) return std::unexpected(file.error());
      return launch("open_path", uri_of(*file));
    }
    // reveal_item_in_dir: {paths: [..]} (a single {path} is taken as a list of one)
    std::vector<std::string> paths;
    if (call.args.is_object() && call.args.contains("path") && call.args["path"].is_string()) {
      paths.push_back(call.args["path"].get<std::string>());
    } else {
      auto list = args.required<std::vector<std::string>>("paths");
      if (!list) return std::unexpected(list.error());
      paths = *list;
    }
    std::vector<std::string> uris;
    // All paths are checked before anything is shown, so a single refused path fails the whole
    // call.
    for (const auto& p : paths) {
      auto file = check_open_path(p, std::nullopt, call.scope, download_dir());
      if (!file) return std::unexpected(file.error());
      uris.push_back(uri_of(*file));
    }
    return reveal(uris);
  }

  static std::string uri_of(const std::filesystem::path& p) {
    // The conversion escapes characters a URI cannot hold and needs an absolute path, which
    // check_open_path provides. A failed conversion gives an empty string.
    char* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string s = u ? u : "";
    g_free(u);
    return s;
  }

  // Test builds can record what would be opened instead of starting another program.
  static bool logged(std::string_view what, std::string_view uri) {
#ifdef PELINAR_TEST_HOOKS
    // An unset or empty variable leaves normal launching in force.
    if (const char* log = g_getenv("PELINAR_TEST_OPENER_LOG"); log && *log) {
      std::ofstream(log, std::ios::app) << what << " " << uri << "\n";
      return true;
    }
#endif
    (void)what;
    (void)uri;
    return false;
  }

  // Answers JSON null once the default application was launched, or the failure text from
  // launch_failure_text.
  static app::Answer launch(std::string_view what, const std::string& uri) {
    if (logged(what, uri)) return std::string("null");
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      std::string msg = launch_failure_text(what, err);
      g_clear_error(&err);
      return std::unexpected(msg);
    }
    return std::string("null");
  }

  // Tries the file manager first, which can select the files themselves. With no bus, or when the
  // call fails for whatever reason, it opens a folder through launch instead, so the error a user
  // may see comes from that second attempt.
  static app::Answer reveal(const std::vector<std::string>& uris) {
    for (const auto& u : uris)
      if (logged("reveal_item_in_dir", u)) return std::string("null");
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& u : uris) g_variant_builder_add(&b, "s", u.c_str());
      // "(ass)" is an array of strings followed by one string. g_variant_new consumes the builder
      // and the call takes over the resulting value, so neither is freed here.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, &err);
      g_object_unref(bus);
      if (r) {
        g_variant_unref(r);
        return std::string("null");
      }
      // The D-Bus error is dropped because the fallback below still may succeed.
      g_clear_error(&err);
    }
    // No file manager on the bus: open the folder of the first file.
    GFile* f = g_file_new_for_uri(uris.front().c_str());
    GFile* parent = g_file_get_parent(f);
    char* dir = parent ? g_file_get_uri(parent) : nullptr;
    // A root has no parent, in which case the item's own URI is opened.
    std::string dir_uri = dir ? dir : uris.front();
    g_free(dir);
    if (parent) g_object_unref(parent);
    g_object_unref(f);
    return launch("reveal_item_in_dir", dir_uri);
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<Opener>(); }

}  // namespace pelinar::shell
