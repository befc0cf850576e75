// Which outbox rows are being worked on in this process, so that no row is ever sent twice.
//
// Owns: one process-wide set of claimed row ids behind a mutex, and the outcome of the last
// attempt on each row. The scheduler and "send now" claim a row before sending it; the scheduler
// skips a row that is claimed, "send now" waits for the holder and reports its outcome, and
// cancelling waits for the holder and then answers as the row stands. A row whose message went
// out but could not be deleted is remembered (a tombstone) and never taken again by this process.
// The mutex is held only for the set's own steps, never across sending.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace pelinar::core {

// What an attempt on a row came to: sent, or the error text the user sees.
struct OutboxOutcome {
  bool sent = false;
  std::string error;
};

class OutboxClaims {
 public:
  static OutboxClaims& process();

  // Claims the row; false when another path holds it or it is a tombstone.
  bool try_claim(std::int64_t id);
  // Waits until no path holds the row, then claims it; answers the outcome of the attempt that
  // held it while we waited, if one did.
  std::optional<OutboxOutcome> wait_and_claim(std::int64_t id);
  // Ends a claim; `outcome` is what the holder's attempt came to (none: no attempt was made).
  void release(std::int64_t id, std::optional<OutboxOutcome> outcome = std::nullopt);

  void add_tombstone(std::int64_t id);
  bool is_tombstone(std::int64_t id);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::int64_t> claimed_;
  std::set<std::int64_t> tombstones_;
  std::map<std::int64_t, std::pair<std::uint64_t, OutboxOutcome>> last_;  // release number, outcome
  std::uint64_t releases_ = 0;
};

// Holds a claim for a scope.
class OutboxClaim {
 public:
  OutboxClaim(OutboxClaims& claims, std::int64_t id) : claims_(claims), id_(id) {}
  ~OutboxClaim() { claims_.release(id_, outcome_); }
  OutboxClaim(const OutboxClaim&) = delete;
  OutboxClaim& operator=(const OutboxClaim&) = delete;
  void set_outcome(OutboxOutcome o) { outcome_ = std::move(o); }

 private:
  OutboxClaims& claims_;
  std::int64_t id_;
  std::optional<OutboxOutcome> outcome_;
};

}  // namespace pelinar::core
