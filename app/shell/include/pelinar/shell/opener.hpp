// The opener's scope checks: which URLs and files the page may have opened. URLs must match a
// URL pattern of the scope (mailto:, tel:, http:, https:); paths are made canonical first
// (realpath: "..", symlinks) and must then lie under the user's Downloads directory. A call
// that names a program to open with is refused.
//   "Not allowed to open url {url}{ with {program}}"
//   "Not allowed to open path {path}{ with {program}}"
// A launch that fails answers GIO's text; when no application is registered for the file's type
// or the link, the Slovak sentence for it comes first (launch_failure_text).
#pragma once

#include <glib.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pelinar/shell/acl.hpp"

namespace pelinar::shell {

std::expected<void, std::string> check_open_url(std::string_view url, const std::optional<std::string>& with,
                                                const Scope& scope);

// Answers the canonical path to open.
std::expected<std::filesystem::path, std::string> check_open_path(std::string_view path,
                                                                  const std::optional<std::string>& with,
                                                                  const Scope& scope,
                                                                  const std::filesystem::path& downloads);

// The text of a failed launch of `what` ("open_url", "open_path", "reveal_item_in_dir"): GIO's
// message, said in Slovak first when no application opens the file or the link (by its code).
std::string launch_failure_text(std::string_view what, const GError* err);

}  // namespace pelinar::shell
