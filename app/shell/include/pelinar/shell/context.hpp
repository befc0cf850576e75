// The generated application context: the one fixed record the shell is started with. It holds
// the package information, the one window, the content-security policy of the pages, the
// command permissions of the shell's own and plug-in commands, the updater's settings and the
// embedded asset table. Built once at start-up; read-only afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pelinar/shell/acl.hpp"
#include "pelinar/shell/assets.hpp"

namespace pelinar::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string text() const;
};
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;         // "Pelinar": also the window and page title
  SemVer version;
  std::string identifier;   // "sk.pelinar.app"
  std::string description;
  std::string authors;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Pelinar";
  int width = 1280, height = 820;
  int min_width = 800, min_height = 560;
  bool drag_drop_enabled = false;   // dropped files reach the page as DOM events
  bool incognito = false;           // persistent web data: local storage survives a restart
  bool zoom_hotkeys_enabled = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the release manifest
  std::string pubkey;                  // minisign public key, base64 of its two-line text form
  std::string install_mode = "passive";
  std::string install_target;          // the executable to replace; empty: this program's own
};

struct Context {
  PackageInfo package;
  WindowConfig window;
  std::string csp;                     // the policy of every HTML answer
  std::vector<std::string> script_hashes;
  std::string web_origin;              // the product's web origin over HTTPS
  UpdaterSettings updater;
  AssetTable assets;
};

// The application origin the shell serves the assets from; the permissions grant calls from
// here only.
inline constexpr std::string_view kAppScheme = "pelinar";
inline constexpr std::string_view kAppOrigin = "pelinar://localhost";

// "default-src 'self'; script-src 'self'[ hashes]; … connect-src 'self' ipc: http://ipc.localhost {web_origin}"
std::string content_security_policy(std::string_view web_origin, const std::vector<std::string>& script_hashes);

// Builds the record from the build settings and the asset table. Fails only when the package
// version is not a semantic version.
std::expected<Context, std::string> generate_context(AssetTable assets);

// Runs generate_context on a thread of its own with an 8 MiB stack and waits for it. A thread
// that cannot be created stops the program with "unable to create thread with 8MiB stack: …".
std::expected<Context, std::string> generate_context_on_own_stack(AssetTable assets);

}  // namespace pelinar::shell
