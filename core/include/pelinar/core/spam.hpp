// The spam and phishing score of one message, with a Slovak reason per sign found.
//
// `score_spam` adds fixed weights for signs in the sender verification, the attachments, the
// links, the subject and the body, and returns the total with the threshold it is compared
// against. It is pure: the caller hands it everything, including whether the sender is a known
// correspondent. `spam_verdict` is that caller for one fetched message: it looks the sender up
// among the addresses the user has written to and the contacts, and picks the threshold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelinar/core/mime.hpp"
#include "pelinar/core/overenie.hpp"

namespace pelinar::core {

class Store;

// What the score reads of one message.
struct SpamInput {
  std::vector<std::string> attachment_names;  // in message order
  std::string sender_address;                 // for the caller's known-sender look-up only
  std::string sender_name;                    // not read by the score
  std::string subject;                        // decoded
  std::string text;                           // plain-text body, may be empty
  std::string html;                           // raw HTML body (not the display-cleaned one), may be empty
  Overenie verification;  // reads spf, dkim, dmarc, zdroj, reply_to, nezhoda_reply_to, meno_ina_adresa
  bool known = false;  // the sender is a known correspondent
};

struct SpamVerdict {
  std::vector<std::string> dovody;  // reasons in rule order
  std::int32_t skore = 0;           // never below 0
  std::uint32_t prah = 0;           // spam when skore >= prah
  bool operator==(const SpamVerdict&) const = default;
};
// {"skore", "prah", "dovody"} in this order (the `spam` object of a shown message).
nlohmann::ordered_json to_json(const SpamVerdict& v);

// Scores one message against the threshold `prah` (already limited by the caller). Never fails.
SpamVerdict score_spam(const SpamInput& input, std::uint32_t prah);

// The threshold used for a setting: the setting when it lies from 2 to 20, else 5.
std::uint32_t spam_threshold(std::uint32_t prah_setting);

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
