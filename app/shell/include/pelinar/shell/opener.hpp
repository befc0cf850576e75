// The opener's scope checks: which URLs and files the page may have opened. URLs must match a
// URL pattern of the scope (mailto:, tel:, http:, https:); paths are made canonical first
// (realpath: "..", symlinks) and must then lie under the user's Downloads directory. A call
// that names a program to open with is refused.
//   "Not allowed to open url {url}{ with {program}}"
//   "Not allowed to open path {path}{ with {program}}"
#pragma once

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

}  // namespace pelinar::shell
