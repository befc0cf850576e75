/*
 * Sends a message at once and then does what follows a successful send: its recipients are
 * recorded and a copy is filed over IMAP. The bytes that build_and_send_message returns are passed
 * on to file_sent_copy, so the copy matches what the server received. Errors up to the send end
 * the call, while later ones cannot turn it into a failure.
 */
#include "pelinar/core/send_message.hpp"

#include <fmt/format.h>

#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

std::optional<std::string> extract_recipient_address(std::string_view text) {
  if (auto lt = text.rfind('<'); lt != std::string_view::npos) text.remove_prefix(lt + 1);
  while (!text.empty() && text.back() == '>') text.remove_suffix(1);
  std::string address = unicode::to_lower(unicode::trim(text));
  if (address.find('@') == std::string::npos) return std::nullopt;
  return address;
}

std::vector<std::string> recipient_addresses(const Outgoing& message) {
  std::vector<std::string> out;
  for (const auto* list : {&message.to, &message.cc, &message.bcc})
    for (const auto& entry : *list)
      if (auto a = extract_recipient_address(entry)) out.push_back(std::move(*a));
  return out;
}

bool keeps_own_sent_copy(std::string_view imap_host) { return imap_host.find("gmail") != std::string_view::npos; }

Result<void> file_sent_copy(const Account& account, const std::optional<std::string>& sent_folder,
                            std::string_view bytes, const imap::SessionOptions& options) {
  // Tested before the folder, so for such an account even a folder given by the caller is ignored
  // and the answer is success.
  if (keeps_own_sent_copy(account.imap_host)) return {};
  std::string folder;
  // Tests whether a name was given, not whether it is empty: an empty name goes to the append as
  // it is, and only a missing one starts the search.
  if (sent_folder) {
    folder = *sent_folder;
  } else {
    auto found = imap::ensure_sent_folder(account, options);
    if (!found) return std::unexpected(found.error());
    folder = std::move(*found);
  }
  if (auto r = imap::imap_append_message(account, folder, bytes, options); !r) return std::unexpected(r.error());
  return {};
}

std::string sent_copy_lost_notice(const CoreError& why) {
  return fmt::format("Správa odišla, ale jej kópia sa do priečinka Odoslané neuložila ({}).", why.display());
}

// An error means the send did not succeed; a text in the result means the message is out but its
// copy is not. A caller that sends again on the text would deliver the message twice.
Result<std::optional<std::string>> send_message_now(Store& store, std::string_view account_id, const Outgoing& message,
                                                    const std::optional<std::string>& sent_folder,
                                                    const SendMessageOptions& options) {
  auto account = account_get(store, account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(CoreError::other("účet neexistuje"));
  auto bytes = build_and_send_message(**account, message, options.sending);
  if (!bytes) return std::unexpected(bytes.error());
  (void)pisane_adresy_add(store, recipient_addresses(message), "pelinar");
  // The message is out whatever happens to its copy: a lost copy is told, never a failed send
  // (the composer would keep it open and the user might send it twice).
  if (auto r = file_sent_copy(**account, sent_folder, *bytes, options.imap); !r)
    return std::optional<std::string>(sent_copy_lost_notice(r.error()));
  return std::optional<std::string>{};
}

}  // namespace pelinar::core
