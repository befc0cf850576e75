// The outbox as the scheduler and the crash rule see it: the columns of the due test without the
// message, and the in-flight mark (column `odosiela_sa`). The rows themselves are store.hpp's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/store.hpp"

namespace pelinar::core {

// What the scheduler's due test needs of a row, without its message (which may be megabytes).
struct OutboxDue {
  std::int64_t id = 0;
  std::string send_at;
  std::string status;
  std::int64_t pokusy = 0;
};
// Every row's due columns, in `send_at` order like outbox_all.
Result<std::vector<OutboxDue>> outbox_due_columns(Store& store);

// The in-flight mark: set just before the message's data goes to the server, cleared when the
// attempt fails; a sent row leaves the table with its mark. A mark found when the
// program starts means an attempt was cut off at an unknown point.
Result<void> outbox_mark_in_flight(Store& store, std::int64_t id, bool in_flight);
// Every marked row becomes a failed row that the scheduler no longer takes by itself: status
// "chyba", `error`, one more attempt and at least the attempt limit, the mark cleared. Answers how
// many rows it changed.
Result<std::int64_t> outbox_fail_interrupted(Store& store, std::string_view error, std::int64_t attempt_limit);

}  // namespace pelinar::core
