// What happens to mail newly arrived in an account's INBOX: spam handling first, then the user's
// rules on what is left in the inbox.
//
// The synchronisation calls process_new_mail after it wrote the INBOX rows, with the rows it just
// fetched and the UIDs the cache held before; the rows whose UID is not among them are new. Its
// outcome goes to standard error only ("[spam] …", "[pravidlá] …"): nothing reaches the caller.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

// The fetched rows whose UID was not cached before, in their order (all of them when nothing was).
std::vector<MessageRow> select_new_rows(const std::vector<MessageRow>& rows, const std::set<std::uint32_t>& known_uids);

// Does nothing when the settings cannot be read or no row is new; a spam pass that fails leaves
// the new rows to the rules. Opens no IMAP connection unless there is something to do.
void process_new_mail(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                      const std::set<std::uint32_t>& known_uids, const imap::SessionOptions& options = {});

}  // namespace pelinar::core
