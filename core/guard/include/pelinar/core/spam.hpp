// The spam and phishing score of one message, with a Slovak reason per sign found.
//
// `score_spam` adds fixed weights for signs in the sender verification, the attachments, the
// links, the subject and the body, and returns the total with the threshold it is compared
// against. It is pure: the caller hands it everything, including whether the sender is a known
// correspondent (core/spam_verdict is that caller for a fetched message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelinar/core/mime.hpp"
#include "pelinar/core/overenie.hpp"

namespace pelinar::core {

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

}  // namespace pelinar::core
