/*
 * Passes new mail rows to one process-wide handler installed at run time; without one, a notice is
 * printed once per process.
 */
#include "pelinar/core/new_mail.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace pelinar::core {

namespace {
std::mutex handler_mutex;
NewMailHandler handler;
std::atomic<bool> absence_told{false};
}  // namespace

void install_new_mail_handler(NewMailHandler h) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(h);
}

void process_new_mail(Store& store, const Account& account, const std::vector<MessageRow>& rows,
                      const std::set<std::uint32_t>& known_uids) {
  NewMailHandler h;
  {
    // Copied under the mutex but called after its release, so a handler may itself install another
    // without deadlock.
    std::lock_guard lock(handler_mutex);
    h = handler;
  }
  if (h) {
    h(store, account, rows, known_uids);
    return;
  }
  if (!absence_told.exchange(true))
    std::fputs("[spam] kontrola spamu a pravidlá v tejto zostave chýbajú: nová pošta sa iba uloží\n", stderr);
}

}  // namespace pelinar::core
