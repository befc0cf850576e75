// The scheduler: the one background worker of the back end. In cycles with a 30 s pause after
// each (the first 8 s after the start) it sends the outbox rows whose time has come and returns the
// snoozed messages whose time has come, and tells the front end about each through events:
//   "pelinar://odoslane-neskor" after each attempted row: {"error"?, "ok", "subject"};
//   "pelinar://odlozene-vratene" after each snooze that was ended: {"account", "from", "subject"};
//   "pelinar://planovac" (null) at the end of a cycle that attempted a row or ended a snooze.
// Keys are written in alphabetical order. It writes nothing to standard error: its failures reach
// the user only through these events.
//
// Due tests compare time texts byte by byte with the cycle's one time text (outbox.hpp's form). A
// row is due when its status is not "odoslane", its `send_at` is not after the cycle time and its
// failed attempts are below the limit; only the small columns are read for that, so a row that is
// not due costs no parsing of its message. A due row is claimed first (outbox_claims.hpp): one that
// "send now" or a cancellation holds is skipped, and one that changed meanwhile is tested again.
//
// Clock, sleep and the event sink are the caller's, so a test runs one cycle at a time of its
// choosing. Runs on one thread; rows and snoozes are worked one after another, the store locked
// per operation only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "pelinar/core/json.hpp"
#include "pelinar/core/outbox.hpp"
#include "pelinar/core/send_message.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/store_outbox.hpp"

namespace pelinar::core {

inline constexpr auto kSchedulerFirstDelay = std::chrono::seconds(8);
inline constexpr auto kSchedulerPause = std::chrono::seconds(30);

// Sends one event to the front end; a failure of delivery is the sink's to drop.
using EventSink = std::function<void(std::string_view event, const json::Value& payload)>;

struct SchedulerOptions {
  SendMessageOptions sending;  // the sends and their Sent copies
  imap::SessionOptions imap;   // the snoozes' sessions
  OutboxStepObserver outbox_steps;  // told the steps of each attempt; none in the program
};

// Whether a row is taken by a cycle whose time text is `cycle_time`.
bool outbox_row_due(const OutboxDue& row, std::string_view cycle_time);

// One cycle at `cycle_time`. Answers whether anything happened (a row attempted, a snooze ended),
// that is, whether it emitted "pelinar://planovac". Once `stop` is requested no further row or
// snooze is begun (the one under way finishes), so the program's end waits for one attempt at most.
bool scheduler_cycle(Store& store, std::string_view cycle_time, const EventSink& emit,
                     const SchedulerOptions& options = {}, std::stop_token stop = {});

struct SchedulerEnv {
  std::function<std::shared_ptr<Store>()> store;  // looked up at the start of each cycle
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Sleeps the whole duration (resuming after an interruption); false when asked to stop.
  std::function<bool(std::stop_token, std::chrono::nanoseconds)> sleep = sleep_unless_stopped;
  EventSink emit;
  SchedulerOptions options;

  static bool sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds duration);
};

// The thread's loop: the first delay, then cycles with a pause after each, until `stop`.
void run_scheduler(std::stop_token stop, const SchedulerEnv& env);

}  // namespace pelinar::core
