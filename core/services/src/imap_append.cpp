#include "pelinar/imap/append.hpp"

#include <fmt/format.h>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::imap {

namespace {

bool acceptable_folder_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    auto d = core::unicode::decode(name, i);
    char32_t c = d.cp;
    if (c < 0x20 || c == '"' || c == '\\' || (c >= 0x7F && c <= 0x9F)) return false;
    i += d.len;
  }
  return true;
}

}  // namespace

core::Result<void> imap_append_message(const core::Account& account, std::string_view folder, std::string_view message,
                                       const SessionOptions& options) {
  if (!acceptable_folder_name(folder))
    return std::unexpected(core::CoreError::other(fmt::format("neplatný názov priečinka: {}", folder)));
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  if (auto r = session->append(folder, "(\\Seen)", message); !r) return std::unexpected(imap_error_to_core(r.error()));
  if (auto r = session->logout(); !r) return std::unexpected(imap_error_to_core(r.error()));
  return {};
}

}  // namespace pelinar::imap
