// The command permissions of the page: which of the shell's own and plug-in commands
// ("plugin:{component}|{command}") the page may call, from which window and origin, and with
// which scope. The program's own commands are not in this table; they are accepted only from
// the app origin in the window "main" as well.
//
// Answers, in the order they are checked:
//   "plugin {component} not found"           the component does not exist (or is not installed)
//   "Command {name} not found"               the component has no such command
//   "Command {name} not allowed by ACL"      not granted, or not from window "main" and the app origin
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelinar::shell {

// What a granted call may touch: URL patterns ("https://*") and path patterns ("$DOWNLOAD/**"),
// merged from the command's grants and the component's general scope.
struct Scope {
  std::vector<std::string> urls;
  std::vector<std::string> paths;
};

struct PluginCommand {
  std::string component;
  std::string command;
};

// Splits "plugin:{component}|{command}"; nullopt when the name is not a plug-in command.
std::optional<PluginCommand> split_plugin_command(std::string_view name);

struct CallSite {
  std::string_view window_label;  // the label of the calling window
  bool app_origin = false;        // whether the page that called is on the app origin
};

class Acl {
 public:
  // The permissions of this program. `installed` names the plug-in components that were added
  // at start-up (opener, process, notification, updater); the shell's own components always
  // exist.
  static Acl program(std::set<std::string> installed);

  // Checks one plug-in command call; on success answers the merged scope.
  std::expected<Scope, std::string> check(std::string_view name, const CallSite& site) const;

  // Whether an own (dispatcher) command may be called from this site.
  static bool own_command_allowed(const CallSite& site);

  // How many commands are granted (for tests and the context's description).
  std::size_t granted_count() const;

 private:
  std::set<std::string> installed_;
};

// Glob matching of the scopes: in URL patterns "*" matches any text; in path patterns "**"
// matches any number of directory levels and "*" any text within one level.
bool url_pattern_matches(std::string_view pattern, std::string_view url);
bool path_pattern_matches(std::string_view pattern, std::string_view path);

}  // namespace pelinar::shell
