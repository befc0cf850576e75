/*
 * Downloads one attachment from the paired server into a folder and answers the path it was saved
 * under. zorvelo_priloha first checks that the address lies under the paired base, then streams
 * the body into an unnamed file with the device's token. Only a complete body within the size cap
 * gets a name, through link_under_free_name.
 */
#include "pelinar/core/zorvelo_attachment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "pelinar/core/attachment_files.hpp"
#include "pelinar/core/net.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/url.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

namespace {

constexpr unsigned kMaxNameNumber = 999;

CoreError file_error(int err) { return CoreError::other(fmt::format("súbor: {}", os_error_text(err))); }

// Fills in the scheme's default, so an https address without a port and one with port 443 compare
// equal. Other schemes without a port give an empty text.
std::string effective_port(const UrlParts& u) {
  if (u.port) return *u.port;
  return u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : "";
}

// An open file descriptor that closes with its owner.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // A copy would close the same descriptor a second time, perhaps after the number had been reused
  // for another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// write may take only part of the data: if it accepts 4 of 10 bytes, the loop goes on with the
// other 6. On failure err is set to a non-zero code, which the caller tests; a write of zero bytes
// counts as EIO for that reason.
bool write_all(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Gives the unnamed file its name: the first free candidate, never replacing an entry (a
// dangling link included) and never following one.
Result<std::filesystem::path> link_under_free_name(int fd, const std::filesystem::path& folder, std::string_view name) {
  // An O_TMPFILE file has no path of its own. Linking its /proc entry with AT_SYMLINK_FOLLOW gives
  // the open file itself a name instead of linking the proc symlink.
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  for (unsigned n = 1; n <= kMaxNameNumber; ++n) {
    std::filesystem::path target = folder / numbered_file_name(name, n);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return target;
    // Only a taken name moves on to the next number; any other error would be the same for each
    // candidate, so it ends the search.
    if (errno != EEXIST) return std::unexpected(file_error(errno));
  }
  return std::unexpected(file_error(EEXIST));
}

}  // namespace

bool zorvelo_url_under_base(std::string_view url, std::string_view base) {
  // The slash after the base matters: without it, a longer host name that merely begins with the
  // base's would pass. The size test comes first so that url[base.size()] stays in range.
  if (url.size() <= base.size() || !url.starts_with(base) || url[base.size()] != '/') return false;
  auto u = parse_url(url);
  auto b = parse_url(base);
  if (!u || !b) return false;
  // The parsed parts are compared as well as the text, and an address carrying user info is
  // refused.
  return u->scheme == b->scheme && unicode::to_lower(u->host) == unicode::to_lower(b->host) &&
         effective_port(*u) == effective_port(*b) && !u->has_userinfo();
}

Result<std::string> zorvelo_priloha(Store& store, const std::filesystem::path& downloads, std::string_view url,
                                    std::string_view nazov, const ZorveloLink& link) {
  std::error_code ec;
  std::filesystem::create_directories(downloads, ec);
  if (ec) return std::unexpected(CoreError::other(os_error_text(ec.value())));

  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto base = normalize_zorvelo_url(profile->zorvelo.url);
  if (!base) return std::unexpected(base.error());
  // This check stands before the token is read, because the request below sends the token to
  // whatever address url names.
  if (!zorvelo_url_under_base(url, *base))
    return std::unexpected(CoreError::other(std::string(kZorveloForeignAttachmentText)));
  auto token = link.tokens().get(zorvelo_token_key(*base));
  if (!token) return std::unexpected(CoreError::other(std::string(kZorveloNotPairedText)));

  // Unnamed until whole: a failed or killed download leaves nothing in the folder.
  Fd file(::open(downloads.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(file_error(errno));

  HttpRequest request{"GET", std::string(url), {{"Authorization", fmt::format("Bearer {}", token->view())}}, std::nullopt};
  std::uint64_t received = 0;
  bool too_large = false;
  int write_err = 0;
  // The status decides first; a body cut after it (time limit, broken connection) is a failed
  // read, answered in the HTTP client's own words.
  auto response = answer_even_if_cut(zorvelo_http_agent(link).send(request, [&](std::string_view chunk) {
    received += chunk.size();
    // The chunk is counted before it is written, so the one that crosses the cap never reaches the
    // file. A body of exactly the cap is accepted.
    if (received > kZorveloAttachmentCap) {
      too_large = true;
      return false;
    }
    return write_all(file.get(), chunk, write_err);
  }));
  if (!response) return std::unexpected(zorvelo_http_error(response.error()));
  if (response->status >= 400) return std::unexpected(zorvelo_http_error(*response));
  if (response->body_cut) return std::unexpected(CoreError::other(*response->body_cut));
  // The callback can only answer false, so its reason for stopping is carried out in too_large or
  // write_err.
  if (too_large) return std::unexpected(CoreError::other(std::string(kZorveloAttachmentTooLargeText)));
  if (write_err != 0) return std::unexpected(file_error(write_err));

  // Done through the descriptor while the file is still unnamed, so the file is already marked
  // when its name appears in the folder.
  mark_file_origin(file.get(), {.url = std::string(url)});
  auto saved = link_under_free_name(file.get(), downloads, sanitize_file_name(nazov));
  if (!saved) return std::unexpected(saved.error());
  return text::lossy_utf8(saved->native());
}

}  // namespace pelinar::core
