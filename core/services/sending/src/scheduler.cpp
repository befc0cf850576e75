#include "pelinar/core/scheduler.hpp"

#include <condition_variable>
#include <mutex>

#include "pelinar/core/outbox.hpp"
#include "pelinar/core/outbox_claims.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/snooze.hpp"

namespace pelinar::core {

namespace {

// Sends the row if it is still due once claimed. Answers whether an attempt was made.
bool attempt_row(Store& store, std::int64_t id, std::string_view cycle_time, const EventSink& emit,
                 const SchedulerOptions& options) {
  auto& claims = OutboxClaims::process();
  if (!claims.try_claim(id)) return false;  // "send now" or a cancellation has it
  OutboxClaim claim(claims, id);
  // Read again under the claim: another path may have sent, failed or cancelled it meanwhile.
  auto row = outbox_find(store, id);
  if (!row || !*row || !outbox_row_due(OutboxDue{id, (*row)->send_at, (*row)->status, (*row)->pokusy}, cycle_time))
    return false;

  auto message = parse_outgoing((*row)->message);
  std::string subject = message ? message->subject : std::string();
  auto sent = send_outbox_item(store, **row, options.sending, options.outbox_steps);
  json::Value event = json::Value::object();
  if (sent) {
    claim.set_outcome(OutboxOutcome{true, {}});
    if (message) (void)pisane_adresy_add(store, recipient_addresses(*message), "pelinar");
  } else {
    claim.set_outcome(OutboxOutcome{false, sent.error().display()});
    event["error"] = sent.error().display();
  }
  event["ok"] = sent.has_value();
  event["subject"] = std::move(subject);
  emit("pelinar://odoslane-neskor", event);
  return true;
}

}  // namespace

bool outbox_row_due(const OutboxDue& row, std::string_view cycle_time) {
  // std::string_view compares bytes as unsigned char, and a prefix is the smaller.
  return row.status != "odoslane" && std::string_view(row.send_at) <= cycle_time && row.pokusy < kOutboxAttemptLimit;
}

bool scheduler_cycle(Store& store, std::string_view cycle_time, const EventSink& emit,
                     const SchedulerOptions& given, std::stop_token stop) {
  // Nothing goes to standard error, not even the IMAP sessions' line on falling back to the
  // system's TLS: the events are the scheduler's only voice.
  SchedulerOptions options = given;
  const auto quiet = [](std::string_view) {};
  if (!options.imap.connect.log) options.imap.connect.log = quiet;
  if (!options.sending.imap.connect.log) options.sending.imap.connect.log = quiet;
  bool activity = false;
  if (auto rows = outbox_due_columns(store)) {
    for (const auto& row : *rows) {
      if (stop.stop_requested()) break;
      if (outbox_row_due(row, cycle_time) && attempt_row(store, row.id, cycle_time, emit, options)) activity = true;
    }
  }

  if (auto profile = load_profile(store)) {
    for (const auto& entry : profile->snoozes) {
      if (stop.stop_requested()) break;
      if (std::string_view(entry.until) > cycle_time) continue;
      auto woke = wake_snoozed(store, entry.account, entry.message_id, options.imap);
      if (!woke || !*woke) continue;  // no account here, or a later cycle tries again
      json::Value event = json::Value::object();
      event["account"] = entry.account;
      event["from"] = entry.from;
      event["subject"] = entry.subject;
      emit("pelinar://odlozene-vratene", event);
      activity = true;
    }
  }

  if (activity) emit("pelinar://planovac", nullptr);
  return activity;
}

bool SchedulerEnv::sleep_unless_stopped(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Waits out the whole time: a spurious wake-up goes back to sleep until the deadline.
  woken.wait_until(lock, stop, std::chrono::steady_clock::now() + duration, [] { return false; });
  return !stop.stop_requested();
}

void run_scheduler(std::stop_token stop, const SchedulerEnv& env) {
  if (!env.sleep(stop, kSchedulerFirstDelay)) return;
  while (!stop.stop_requested()) {
    // A fresh handle each cycle, held through the pause like the cycle's own work.
    std::shared_ptr<Store> store = env.store();
    scheduler_cycle(*store, outbox_time_text(env.now()), env.emit, env.options, stop);
    if (!env.sleep(stop, kSchedulerPause)) return;
  }
}

}  // namespace pelinar::core
