// The spam verdict of one fetched message: the score of core/spam with the sender looked up
// among the addresses the user has written to and the contacts, and the threshold picked from
// the setting.
#pragma once

#include <cstdint>
#include <string_view>

#include "pelinar/core/mime.hpp"
#include "pelinar/core/spam.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::core {

// Whether the sender counts as a known correspondent: the address, trimmed and lower-cased,
// contains "@" and is in `pisane_adresy` or (compared with lower(email)) in `contacts`. Both
// look-ups run under one hold of the store lock; any failure counts as unknown.
bool is_known_sender(Store& store, std::string_view address);

// The verdict of one fetched message: the threshold from the setting (spam_threshold), the
// known-sender look-up, and the score over the parsed message (its attachment names, subject,
// text, raw HTML and sender verdict) with the sender's name and address. Never fails.
SpamVerdict spam_verdict(Store& store, std::uint32_t prah_setting, std::string_view sender_name,
                         std::string_view sender_address, const ParsedMessage& message);

}  // namespace pelinar::core
