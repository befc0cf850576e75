// The hand-off of mail newly arrived in an account's INBOX to spam handling and the user's rules.
//
// The synchronisation calls process_new_mail after it wrote the INBOX rows, with the rows it just
// fetched and the UIDs the cache held before; the handler takes as new the rows whose UID is not
// among them. The rules and spam module installs the handler. Until one is installed nothing is
// done with new mail, and standard error says so once per process. No failure reaches the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::core {

using NewMailHandler = std::function<void(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                                          const std::set<std::uint32_t>& known_uids)>;

// Installs (or, with an empty function, removes) the handler.
void install_new_mail_handler(NewMailHandler handler);

void process_new_mail(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                      const std::set<std::uint32_t>& known_uids);

}  // namespace pelinar::core
