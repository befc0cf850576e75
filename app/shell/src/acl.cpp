#include "pelinar/shell/acl.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace pelinar::shell {

namespace {

// One component of the shell: every command it has, and which of them this program grants.
struct Component {
  bool plugin;                          // added at start-up (else part of the shell itself)
  std::vector<std::string_view> all;    // commands the component has
  std::vector<std::string_view> granted;
};

const std::vector<std::string_view> kWindowQueries = {
    "get_all_windows", "scale_factor",    "inner_position",     "outer_position",     "inner_size",
    "outer_size",      "is_fullscreen",   "is_minimized",       "is_maximized",       "is_focused",
    "is_decorated",    "is_resizable",    "is_maximizable",     "is_minimizable",     "is_closable",
    "is_visible",      "is_enabled",      "title",              "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",          "is_always_on_top",
    "activity_name",   "scene_identifier", "internal_toggle_maximize", "internal_refresh_tooltip"};

std::vector<std::string_view> concat(std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::map<std::string, Component, std::less<>>& components() {
  static const std::map<std::string, Component, std::less<>> table = [] {
    std::map<std::string, Component, std::less<>> t;
    std::vector<std::string_view> app_granted = {"bundle_type", "identifier", "name", "version",
                                                 "supports_multiple_windows", "register_listener",
                                                 "remove_listener", "shell_version"};
    t["app"] = {false, concat(app_granted, {"app_show", "app_hide", "default_window_icon", "set_app_theme",
                                            "set_dock_visibility", "fetch_data_store_identifiers",
                                            "remove_data_store"}),
                app_granted};
    std::vector<std::string_view> ev = {"emit", "emit_to", "listen", "unlisten"};
    t["event"] = {false, ev, ev};
    std::vector<std::string_view> image = {"new", "from_bytes", "from_path", "rgba", "size"};
    t["image"] = {false, image, image};
    std::vector<std::string_view> menu = {
        "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
        "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator",
        "set_icon"};
    t["menu"] = {false, menu, menu};
    std::vector<std::string_view> path = {"resolve_directory", "resolve", "normalize", "join",
                                          "dirname", "extname", "basename", "is_absolute"};
    t["path"] = {false, path, path};
    t["resources"] = {false, {"close"}, {"close"}};
    std::vector<std::string_view> tray = {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
                                          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
    t["tray"] = {false, tray, tray};
    std::vector<std::string_view> webview_granted = {"get_all_webviews", "webview_position", "webview_size",
                                                     "internal_toggle_devtools"};
    t["webview"] = {false,
                    concat(webview_granted, {"create_webview", "create_webview_window", "webview_close",
                                             "set_webview_size", "set_webview_position", "set_webview_focus",
                                             "set_webview_zoom", "webview_hide", "webview_show",
                                             "clear_all_browsing_data", "reparent", "set_webview_background_color",
                                             "print"}),
                    webview_granted};
    std::vector<std::string_view> window_granted = concat(kWindowQueries, {"set_badge_count", "set_title", "start_dragging"});
    t["window"] = {false,
                   concat(window_granted,
                          {"create", "center", "request_user_attention", "set_enabled", "set_resizable",
                           "set_maximizable", "set_minimizable", "set_closable", "maximize", "unmaximize",
                           "minimize", "unminimize", "show", "hide", "close", "destroy", "set_decorations",
                           "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
                           "set_content_protected", "set_size", "set_min_size", "set_max_size",
                           "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen",
                           "set_focus", "set_focusable", "set_skip_taskbar", "set_cursor_grab",
                           "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
                           "set_ignore_cursor_events", "start_resize_dragging", "set_badge_label",
                           "set_overlay_icon", "set_progress_bar", "set_icon", "set_visible_on_all_workspaces",
                           "set_title_bar_style", "set_theme", "set_background_color", "toggle_maximize"}),
                   window_granted};
    std::vector<std::string_view> notification = {
        "is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
        "remove_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show",
        "batch", "list_channels", "delete_channel", "create_channel", "permission_state"};
    t["notification"] = {true, notification, notification};
    std::vector<std::string_view> opener = {"open_url", "open_path", "reveal_item_in_dir"};
    t["opener"] = {true, opener, opener};
    t["process"] = {true, {"exit", "restart"}, {"exit", "restart"}};
    std::vector<std::string_view> updater = {"check", "download", "install", "download_and_install"};
    t["updater"] = {true, updater, updater};
    return t;
  }();
  return table;
}

bool contains(const std::vector<std::string_view>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Glob with "*" (and, for paths, "**"); `sep` is the character "*" may not cross (0: none).
bool glob(std::string_view p, std::string_view s, char sep) {
  if (p.empty()) return s.empty();
  if (p.starts_with("**")) {
    std::string_view rest = p.substr(2);
    for (std::size_t i = 0; i <= s.size(); ++i)
      if (glob(rest, s.substr(i), sep)) return true;
    return false;
  }
  if (p[0] == '*') {
    std::string_view rest = p.substr(1);
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob(rest, s.substr(i), sep)) return true;
      if (i < s.size() && sep && s[i] == sep) return false;
    }
    return false;
  }
  return !s.empty() && p[0] == s[0] && glob(p.substr(1), s.substr(1), sep);
}

}  // namespace

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  if (!name.starts_with("plugin:")) return std::nullopt;
  name.remove_prefix(7);
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(name), ""};
  return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

Acl Acl::program(std::set<std::string> installed) {
  Acl acl;
  acl.installed_ = std::move(installed);
  return acl;
}

bool Acl::own_command_allowed(const CallSite& site) { return site.app_origin && site.window_label == "main"; }

std::expected<Scope, std::string> Acl::check(std::string_view name, const CallSite& site) const {
  auto split = split_plugin_command(name);
  if (!split) return std::unexpected(fmt::format("Command {} not found", name));
  auto it = components().find(split->component);
  if (it == components().end() || (it->second.plugin && !installed_.contains(split->component)))
    return std::unexpected(fmt::format("plugin {} not found", split->component));
  const Component& c = it->second;
  if (!contains(c.all, split->command)) return std::unexpected(fmt::format("Command {} not found", name));
  // Every grant is for the window "main" and the app origin only.
  if (!contains(c.granted, split->command) || !own_command_allowed(site))
    return std::unexpected(fmt::format("Command {} not allowed by ACL", name));

  Scope scope;
  if (split->component == "opener") {
    // The opener's general scope, for all its commands.
    scope.urls = {"mailto:*", "tel:*", "http://*", "https://*"};
    // open_path: {path: $DOWNLOAD/**}; reveal_item_in_dir: granted without a scope and with the
    // same one, merged to the same.
    if (split->command == "open_path" || split->command == "reveal_item_in_dir") scope.paths = {"$DOWNLOAD/**"};
  }
  return scope;
}

std::size_t Acl::granted_count() const {
  std::size_t n = 0;
  for (const auto& [_, c] : components()) n += c.granted.size();
  return n;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) { return glob(pattern, url, 0); }

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  // "dir/**" covers what lies inside dir, at any depth, not dir itself.
  return glob(pattern, path, '/');
}

}  // namespace pelinar::shell
