/*
 * Lets one path at a time work on an outbox row, by id, and hands the result of an attempt to a
 * caller that waited for it. A mutex guards the shared sets and the release counter; release wakes
 * the waiters, which then test their own id again.
 */
#include "pelinar/core/outbox_claims.hpp"

namespace pelinar::core {

OutboxClaims& OutboxClaims::process() {
  static OutboxClaims claims;
  return claims;
}

bool OutboxClaims::try_claim(std::int64_t id) {
  std::lock_guard lock(mutex_);
  if (tombstones_.contains(id)) return false;
  return claimed_.insert(id).second;
}

std::optional<OutboxOutcome> OutboxClaims::wait_and_claim(std::int64_t id) {
  std::unique_lock lock(mutex_);
  // The counter tells a fresh outcome from an old one: if it is 4 here and the holder releases as
  // number 5, 5 > 4 and the outcome is returned, while one stored under 3 is ignored.
  const std::uint64_t started = releases_;
  released_.wait(lock, [&] { return !claimed_.contains(id); });
  claimed_.insert(id);
  // An outcome recorded after we began to wait belongs to the attempt we waited for.
  if (auto it = last_.find(id); it != last_.end() && it->second.first > started) return it->second.second;
  return std::nullopt;
}

void OutboxClaims::release(std::int64_t id, std::optional<OutboxOutcome> outcome) {
  {
    std::lock_guard lock(mutex_);
    claimed_.erase(id);
    ++releases_;
    // Stored under the number just counted, which is what waiters compare; a release without an
    // outcome drops the older one.
    if (outcome) last_[id] = {releases_, std::move(*outcome)};
    else last_.erase(id);
  }
  released_.notify_all();
}

void OutboxClaims::add_tombstone(std::int64_t id) {
  std::lock_guard lock(mutex_);
  tombstones_.insert(id);
}

bool OutboxClaims::is_tombstone(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return tombstones_.contains(id);
}

}  // namespace pelinar::core
