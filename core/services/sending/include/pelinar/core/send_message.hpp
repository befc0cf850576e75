// Sending a message now: the send itself (sending.hpp), then the two follow-ups of every
// successful send — the written addresses and the Sent copy.
//
// Order and failures: the account is looked up (a store error, or "účet neexistuje"); the message
// is built and sent, and a failure there is the answer with nothing else done; only after the
// server took the message are its recipients recorded in `pisane_adresy` (source "pelinar") and
// its exact bytes appended to the Sent folder. A failure of the written addresses is dropped; a
// lost Sent copy does not make the sent message a failure, but the answer says so, since the
// user would otherwise learn of it only by not finding the copy. The call answers only after the
// append was attempted.
//
// The Sent copy: nothing for an account whose IMAP host contains "gmail" (letter case as written:
// that provider files its own copy); otherwise the folder given, unchanged (the empty name
// included), or the account's Sent folder, found by role or created inside the personal
// namespace (imap/mailboxes.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/outgoing.hpp"
#include "pelinar/core/sending.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

struct SendMessageOptions {
  SendingOptions sending;
  imap::SessionOptions imap;  // the Sent copy's sessions
};

// After a send: none when everything went through, else the notice for the user that the Sent
// copy was lost (sent_copy_lost_notice).
Result<std::optional<std::string>> send_message_now(Store& store, std::string_view account_id, const Outgoing& message,
                                                    const std::optional<std::string>& sent_folder,
                                                    const SendMessageOptions& options = {});

// Files `bytes` in the account's Sent folder as described above; answers why it could not (the
// Sent folder neither found nor made, or the append refused).
Result<void> file_sent_copy(const Account& account, const std::optional<std::string>& sent_folder,
                            std::string_view bytes, const imap::SessionOptions& options = {});
// "Správa odišla, ale jej kópia sa do priečinka Odoslané neuložila ({error})."
std::string sent_copy_lost_notice(const CoreError& why);

// Whether the account's provider files sent mail itself: its IMAP host contains "gmail" in lower
// case.
bool keeps_own_sent_copy(std::string_view imap_host);

// The recipients' addresses for the written-addresses table: To, then Cc, then Bcc, each entry
// through extract_recipient_address, entries without an address left out, repeats kept.
std::vector<std::string> recipient_addresses(const Outgoing& message);

// The address in one recipient text: what follows its last "<" (or the whole text), without the
// ">" at its end and the white space around it, lower-cased; none when it holds no "@".
std::optional<std::string> extract_recipient_address(std::string_view text);

}  // namespace pelinar::core
