// The outbox: messages to send later and messages whose sending failed, one row each in table
// `outbox` (core/store), and one attempt to send a row.
//
// Owns: the four operations behind the outbox commands, `send_outbox_item`, the failure update
// ("UPDATE outbox SET status=?2, error=?3, pokusy=pokusy+1, send_at=?4 WHERE id=?1", the next try
// 300 s after the failure) and the time texts of `send_at` (RFC 3339 in UTC, "+00:00", a fraction
// of 3, 6 or 9 digits only when it is not zero; compared byte by byte).
//
// A kill at any moment loses no row and sends nothing twice: just before DATA the row is marked
// in flight in the database; a sent row is deleted with its mark, a failed attempt clears it. A
// mark found at start-up (outbox_recover_interrupted) means the message may or may not have gone
// out, so that row is never sent again by itself: it becomes a failed row at the attempt limit
// whose error asks the user to look in Sent and then send or cancel it.
//
// No row is sent twice: "send now" and the scheduler claim a row first (outbox_claims.hpp);
// "send now" of a row another path is sending waits and answers that attempt's outcome;
// cancelling waits for the holder and then answers as the row stands. A row that went out but
// could not be deleted is marked "odoslane" when the store allows it and remembered by the process
// either way, so it is not taken again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/outgoing.hpp"
#include "pelinar/core/send_message.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::core {

inline constexpr auto kOutboxRetryDelay = std::chrono::seconds(300);
// The scheduler takes a row only while its failed attempts stay below this.
inline constexpr std::int64_t kOutboxAttemptLimit = 6;
// The error of a row whose attempt was cut off by the end of the program.
inline constexpr std::string_view kOutboxInterruptedError =
    "Odosielanie prerušilo ukončenie programu a správa mohla odísť. Skontroluj priečinok Odoslané "
    "a potom ju odošli znova alebo zruš.";

// One element of the outbox list: the row and, when its message reads, its `to` and `subject`.
struct OutboxItem {
  std::int64_t id = 0;
  std::string account_id;
  std::vector<std::string> to;
  std::string subject;
  std::string send_at;
  std::string status;
  std::string error;
  std::int64_t pokusy = 0;
};

// "2026-03-01T10:00:00.250+00:00".
std::string outbox_time_text(std::chrono::system_clock::time_point t);

// The account checked first ("účet neexistuje"), then the time ("čas: {}"); the message stored in
// its stored form with the sent folder (none: NULL). Answers the new row's id.
Result<std::int64_t> outbox_send_later(Store& store, std::string_view account_id, const Outgoing& message,
                                       const std::optional<std::string>& sent_folder, std::string_view send_at);

// Every row in `send_at` order; an unreadable message lists with an empty `to` and subject.
Result<std::vector<OutboxItem>> outbox_items(Store& store);

// Deletes the row (also when there is none) and answers its message; none when there was no row
// or its message does not read.
Result<std::optional<Outgoing>> outbox_cancel(Store& store, std::int64_t id);

// Sends the row now, whatever its time, status and attempts ("správa vo fronte nie je" when there
// is none).
Result<void> outbox_send_now(Store& store, std::int64_t id, const SendMessageOptions& options = {});

// Start-up, before anything sends: every row still marked in flight becomes a failed row with
// kOutboxInterruptedError at the attempt limit. Answers how many there were.
Result<std::int64_t> outbox_recover_interrupted(Store& store);

// Told each step an attempt reaches, on the attempt's thread: "pred-odoslanim" (about to connect),
// "po-odoslani" (the server took the message), "po-kopii" (the Sent copy was appended, the row not
// yet deleted). The program watches none; a crash test ends its process at one.
using OutboxStepObserver = std::function<void(std::string_view step)>;

// One attempt on a row the caller has claimed: on success the Sent copy, then the row's deletion;
// on failure the failure update. Answers the attempt's outcome.
Result<void> send_outbox_item(Store& store, const OutboxRow& row, const SendMessageOptions& options = {},
                              const OutboxStepObserver& on_step = {});

}  // namespace pelinar::core

namespace pelinar::core::json {

// id, account_id, to, subject, send_at, status, error, pokusy in this order.
template <>
struct RecordTraits<OutboxItem> {
  using T = OutboxItem;
  static constexpr std::string_view name = "OutboxItem";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::account_id>("account_id", kRequired),
      field<&T::to>("to", kRequired),
      field<&T::subject>("subject", kRequired),
      field<&T::send_at>("send_at", kRequired),
      field<&T::status>("status", kRequired),
      field<&T::error>("error", kRequired),
      field<&T::pokusy>("pokusy", kRequired),
  };
};

}  // namespace pelinar::core::json
