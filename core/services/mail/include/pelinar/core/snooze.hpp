// Snoozing: a message goes into the server folder "Odlozene" (inside the account's personal
// namespace: "INBOX.Odlozene" on a server that keeps every folder under "INBOX.", so each device
// finds it by the same rule) until a chosen time, and an entry in
// the settings document's `snoozes` remembers the account's address, the Message-ID, the folder
// it came from and when it is due. Waking it marks it unread and flagged and moves it back, and
// the entry goes. Because the entry travels with the settings document, any device with an
// account of the same address can wake the message.
//
// Every change of the document is one update_profile step (core/profile), taken after the IMAP
// work and never held across it, so a concurrent set_profile or another snooze keeps its change.
//
// No message is left in "Odlozene" without its entry: `snooze` writes the entry before the move
// and takes it out again (putting back an entry it replaced) when the move fails. A program killed
// between the two leaves an entry whose message never moved; its wake-up finds nothing in
// "Odlozene" and just removes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

inline constexpr std::string_view kSnoozeFolder = "Odlozene";

// Whether an entry denotes this message: the account equal ignoring ASCII letter case, the
// Message-ID equal exactly.
bool snooze_denotes(const Snooze& entry, std::string_view account, std::string_view message_id);
// Removes every entry that denotes the message, keeping the others in their order.
void remove_snooze_entries(std::vector<Snooze>& entries, std::string_view account, std::string_view message_id);

// Snoozes the cached message `uid` of `folder` until `until` (RFC 3339, any offset). Fails with
// "účet neexistuje", "čas: {}", "správa nie je v cache, obnov priečinok" (not among the newest 5000
// cached rows), "správa nemá Message-ID, nedá sa odložiť", or the store's, the settings' or the
// server's error. Answers the document as stored afterwards.
Result<Profile> snooze_message(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                               std::string_view until, const imap::SessionOptions& options = {});

// Returns one snoozed message. true: no entry for it remains (it was moved back, or was no longer
// in "Odlozene", or there was no entry); false: this device has no account with that address, and
// nothing changed; an error: the entry stays for a later try.
Result<bool> wake_snoozed(Store& store, std::string_view account_email, std::string_view message_id,
                          const imap::SessionOptions& options = {});

}  // namespace pelinar::core
