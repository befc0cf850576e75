/*
 * Puts data from a mail into a new file below the user's download folder, without replacing a file
 * that is already there. sanitize_file_name turns a foreign name into one path component,
 * attachments_target picks and creates the folder, and save_new_file tries numbered names until
 * one can be created, writes the bytes and then records where they came from. save_new_file joins
 * the name to the folder as given, so a name from outside has to go through sanitize_file_name
 * first. The functions share no state; failures come back as a CoreError, except that a failure to
 * record the origin is ignored.
 */
#include "pelinar/core/attachment_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <glib.h>

#include "pelinar/core/net.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

bool is_bidi_mark(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_trimmed(char32_t c) { return c == U'.' || unicode::is_white_space(c); }

// The text without characters for which `drop` holds at the start (when `front`) and the end.
std::string trim_by(std::string_view s, bool front) {
  std::size_t begin = 0, end = s.size();
  if (front)
    while (begin < end) {
      auto d = unicode::decode(s, begin);
      if (!is_trimmed(d.cp)) break;
      begin += d.len;
    }
  // Walks back by whole characters, so a multi-byte UTF-8 space is tested as one code point. For
  // ".a. " the result is "a" with `front` and ".a" without.
  while (end > begin) {
    std::size_t at = unicode::retreat_chars(s, end, 1);
    if (!is_trimmed(unicode::decode(s, at).cp)) break;
    end = at;
  }
  return std::string(s.substr(begin, end - begin));
}

// Only the part before the first dot counts, in any ASCII letter case and trimmed: "con.txt" and
// "COM1 .log" match, "COM10" does not because it has five characters.
bool reserved_device_name(std::string_view name) {
  std::string_view head = name.substr(0, name.find('.'));
  std::string upper(unicode::trim(head));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view fixed : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == fixed) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' && upper[3] <= '9';
}

std::unexpected<CoreError> save_error(int err) {
  return std::unexpected(CoreError::other("uloženie: " + os_error_text(err)));
}

// Writes every byte, retrying partial and interrupted writes.
bool write_all(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) {
      // Zero is no errno value; it tells save_new_file that the write made no progress without a
      // system error.
      err = 0;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void mark_file_origin(int fd, const FileOrigin& o) {
  auto set = [fd](const char* key, const std::string& value) {
    // The result is dropped on purpose: a file system without extended attributes must not make
    // the save fail.
    if (!value.empty()) (void)::fsetxattr(fd, key, value.data(), value.size(), 0);
  };
  set("user.xdg.origin.email.from", o.email_from);
  set("user.xdg.origin.email.subject", o.email_subject);
  set("user.xdg.origin.email.message-id", o.email_message_id);
  set("user.xdg.origin.url", o.url);
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 1) return std::string(name);
  // The number goes before the last extension: "a.tar.gz" with 2 gives "a.tar (2).gz". A leading
  // dot starts no extension, so ".profile" becomes ".profile (2)".
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Result<std::filesystem::path> home_directory() {
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::unexpected(CoreError::other("unknown path"));
}

Result<std::filesystem::path> attachments_dir() {
  auto home = home_directory();
  if (!home) return std::unexpected(home.error());
  // GLib reads ~/.config/user-dirs.dirs (the desktop's localised folder names).
  if (const char* download = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); download && *download)
    return std::filesystem::path(download);
  return *home / "Downloads";
}

std::string sanitize_file_name(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto d = unicode::decode(name, i);
    i += d.len;
    // Dropped rather than replaced, since these invisible marks can make a name display in another
    // order than it is stored.
    if (is_bidi_mark(d.cp)) continue;
    bool control = d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F);
    if (control || std::u32string_view(U"/\\:*?\"<>|").find(d.cp) != std::u32string_view::npos) mapped += '_';
    else unicode::append_utf8(mapped, d.cp);
  }
  std::string trimmed = trim_by(mapped, true);
  // Names of only dots and spaces end here, so ".." can never leave the folder.
  if (trimmed.empty()) return "priloha";
  // The cut can expose a new dot or space at the end, hence the second trim; the start is already
  // trimmed, so the result is never empty.
  std::string cut = trim_by(unicode::take_chars(trimmed, 120), false);
  return reserved_device_name(cut) ? "_" + cut : cut;
}

Result<std::filesystem::path> attachments_target(std::string_view subfolder) {
  auto base = attachments_dir();
  if (!base) return std::unexpected(base.error());
  std::error_code ec;
  std::filesystem::create_directories(*base, ec);
  if (ec) return std::unexpected(CoreError::other(os_error_text(ec.value())));
  // Tested before sanitizing, which would turn a blank subfolder into "priloha".
  if (unicode::trim(subfolder).empty()) return *base;
  std::filesystem::path target = *base / sanitize_file_name(subfolder);
  // An existing entry is accepted for now; lstat below, which does not follow links, decides
  // whether it is a directory.
  if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(CoreError::other(os_error_text(errno)));
  // Only a real folder: a link planted under the name could lead the file anywhere.
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return std::unexpected(CoreError::other(os_error_text(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(CoreError::other(os_error_text(ENOTDIR)));
  return target;
}

Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view data, const FileOrigin& origin) {
  for (unsigned n = 1; n <= 99999; ++n) {
    std::filesystem::path path = folder / numbered_file_name(name, n);
    // O_EXCL makes the test for a free name and the creation one step, so a file appearing
    // meanwhile is never overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken (also by a link): the next number
      return save_error(errno);
    }
    int err = 0;
    bool written = write_all(fd, data, err);
    if (written) mark_file_origin(fd, origin);
    ::close(fd);
    if (!written) {
      if (err == 0) return std::unexpected(CoreError::other("uloženie: failed to write whole buffer"));
      return save_error(err);
    }
    return path;
  }
  return save_error(EEXIST);
}

}  // namespace pelinar::core
