// Attachments saved to disk: the user's download folder, safe file names, files created without
// ever opening an existing path, and the marks that say where a saved file came from.
//
// Safety: a name from a message never chooses a path by itself. It is cleaned to one file-name
// component (slashes, controls and the characters other systems forbid become "_", bidirectional
// marks go, dots and blanks at the ends go, device names get a "_"), and the file is created with
// O_CREAT|O_EXCL|O_NOFOLLOW: an existing file or a planted symbolic link under that name is never
// written through; the next free name "a (2).pdf" is taken instead. A sub-folder is one cleaned
// component too, opened without following a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"

namespace pelinar::core {

// Where a saved file came from, written as the freedesktop origin attributes
// (user.xdg.origin.email.from, .subject, .message-id; user.xdg.origin.url). Empty ones are left out.
struct FileOrigin {
  std::string email_from;
  std::string email_subject;
  std::string email_message_id;
  std::string url;
};

// The user's home directory: $HOME when set and not empty, else the account entry's; "unknown
// path" (Other) when neither gives one.
Result<std::filesystem::path> home_directory();

// The XDG download directory (its localised name, such as ~/Stiahnuté, included), else
// ~/Downloads. Not created here.
Result<std::filesystem::path> attachments_dir();

// A safe, never empty file name: at most 120 characters, "priloha" when nothing is left.
std::string sanitize_file_name(std::string_view name);

// Creates a new file in `folder` (which must exist) under `name` or, when that exists, under the
// next free "stem (n).ext", writes all bytes and marks it with its origin (failures to mark are
// ignored). Answers the file's path. Failures: Other "uloženie: {system's text}".
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view data, const FileOrigin& origin);

// The n-th candidate for a new file: the name itself for 1, else "stem (n).ext" (a leading dot
// is no extension).
std::string numbered_file_name(std::string_view name, unsigned n);

// Writes the origin attributes onto an open file; attributes the file system refuses are left out.
void mark_file_origin(int fd, const FileOrigin& origin);

// The attachments folder, or a sub-folder of it named by `subfolder` (one cleaned component; blank
// means none), created when missing. Failures: Other with the system's text.
Result<std::filesystem::path> attachments_target(std::string_view subfolder);

}  // namespace pelinar::core
