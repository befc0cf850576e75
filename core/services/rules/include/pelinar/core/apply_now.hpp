// Applying the mail rules, or the spam settings, at once to the newest 5000 cached INBOX rows of
// every account (the two buttons of the rules settings).
//
// The answer is the number of actions taken (rules) or of messages moved to the junk folder
// (spam). When that is 0 and something failed, the failures joined with "; " are the error;
// when it is above 0 the failures are not reported. A store failure ends the run at once, after
// the accounts before it were handled.
#pragma once

#include <cstdint>

#include "pelinar/core/error.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

inline constexpr std::uint32_t kApplyNowRows = 5000;

// rules_apply_now: the rules skip read rows.
Result<std::uint32_t> rules_apply_now(Store& store, const imap::SessionOptions& options = {});
// spam_uplatnit_teraz: the spam rules reach read and older rows; scoring only recent unread ones.
// An account whose junk folder cannot be found or made is a failure of that account only.
Result<std::uint32_t> spam_uplatnit_teraz(Store& store, const imap::SessionOptions& options = {});

}  // namespace pelinar::core
