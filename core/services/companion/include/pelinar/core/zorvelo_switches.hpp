// The companion views' switches in the settings document: the mailbox panel on or off, which
// mailboxes it shows, the companies every companion view is limited to, and the Google contacts
// relayed by the companion server.
//
// Each changes its one field as one load → change → save under the profile lock (so a settings
// save, a snooze or a sync running at the same time keeps its own change), always saves (a new
// `updated_at` even when the value did not change) and answers the document as read back from
// the store. Lists are stored exactly as given: order and repeated ids kept, nothing checked
// against the server.
#pragma once

#include <cstdint>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

// `posta`; turning it off keeps the chosen mailboxes for the next time it is on.
Result<Profile> zorvelo_posta_zapnut(Store& store, bool zapnut);

// `posta_ucty`; an empty list shows every mailbox.
Result<Profile> zorvelo_posta_ucty_set(Store& store, const std::vector<std::int64_t>& ids);

// `firmy`, then the companion contacts are fetched again for the new choice. A fetch that fails
// (not paired, server away, an unreadable answer) is passed over and the earlier rows stay until
// the next import; rows that cannot be stored are reported, the choice stays saved.
Result<Profile> zorvelo_set_firmy(Store& store, const std::vector<std::int64_t>& firmy,
                                  const ZorveloLink& link);

// `google_kontakty`; off also deletes the Google contacts at once (after the switch is saved),
// on leaves them to the next contact import.
Result<Profile> zorvelo_google_kontakty_set(Store& store, bool zapnut);

}  // namespace pelinar::core
