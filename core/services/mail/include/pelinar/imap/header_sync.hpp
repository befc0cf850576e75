// Header synchronisation: the newest window of one folder's messages read from the server as
// `MessageRow`s (the message list's rows), in one session with one header FETCH.
//
// The window is the last `window` messages by sequence number, or, with a mail depth of `days`,
// the `window` highest UIDs among those that arrived since that many days ago (UID SEARCH SINCE,
// then one UID FETCH of the UIDs joined by commas). Only seven header fields, UID, flags and size
// travel per message, never a body; the answer is parsed as it arrives, so a large window is
// never held whole.
//
// Messages the cache already holds are not read again: given what is cached (and the selection
// shows the same UIDVALIDITY), the window is first listed with UID and FLAGS only, and just the
// messages not cached are fetched in full; of the others only changed flags come back.
//
// Mail deleted elsewhere below the window: when the cache holds rows below the window's lowest
// UID, the server is asked which UIDs it still holds there with one short command
// (UID SEARCH UID 1:{lowest - 1}); the caller drops the cached rows it does not list.
//
// A message whose header block cannot be read is left out and counted (one line on standard
// error per folder), never failing the folder. The store is not touched: callers write the rows,
// after checking the folder's UIDVALIDITY that the selection announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/client.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::imap {

struct HeaderWindow {
  std::optional<std::uint32_t> uidvalidity;  // as SELECT announced it
  std::vector<core::MessageRow> rows;        // messages read in full, newest first
  std::vector<std::uint32_t> known_uids;     // cached messages in the window, not read again
  std::vector<core::MessageFlags> flag_changes;  // those of them whose flags changed
  std::size_t skipped = 0;                   // messages whose headers could not be read
  // The UIDs the server holds below the window's lowest UID (ascending), asked for only when the
  // cache holds rows down there: what it lacks of them was deleted elsewhere.
  std::optional<std::vector<std::uint32_t>> below;
  // How many messages the window holds.
  std::size_t size() const { return rows.size() + known_uids.size(); }
};

// What the cache holds of the folder.
struct KnownMessages {
  std::optional<std::uint32_t> uidvalidity;
  std::vector<core::MessageFlags> messages;
  std::optional<std::uint32_t> lowest_uid;  // the smallest UID cached, when any is
};

// The header fields a row is built from, as the FETCH item list asks for them.
inline constexpr std::string_view kHeaderFetchItems =
    "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE MESSAGE-ID IN-REPLY-TO "
    "REFERENCES)])";

// `window` below 1 reads nothing. A depth that reaches before the year 1 counts as no depth.
// Without `known` (or when it holds nothing, or another UIDVALIDITY) every message of the window
// is read in full with one FETCH.
core::Result<HeaderWindow> sync_headers(const core::Account& account, std::string_view folder, std::uint32_t window,
                                        std::uint32_t days, const SessionOptions& options = {},
                                        const KnownMessages* known = nullptr);
// A UID set with runs of consecutive UIDs written as ranges ("1:3,7"), the list sorted first.
std::string compact_uid_set(std::vector<std::uint32_t> uids);

// ---- the pieces, for tests and benchmarks

// The row of one FETCH record of the header fetch; Parse when its header block cannot be read.
core::Result<core::MessageRow> message_row_from_record(std::string_view account_id, std::string_view folder,
                                                       const FetchRecord& record);
// The row built from a header block and the record's data.
core::Result<core::MessageRow> message_row_from_headers(std::string_view account_id, std::string_view folder,
                                                        std::uint32_t uid, bool seen, bool flagged, std::uint32_t size,
                                                        std::string_view header_block);
// Newest first: `date` text descending (byte order), then `uid` descending.
void sort_newest_first(std::vector<core::MessageRow>& rows);
// The SINCE date ("05-Mar-2024") of the UTC day `days` × 86,400 seconds before `now_unix`; none
// before the year 1.
std::optional<std::string> since_date(std::int64_t now_unix, std::uint32_t days);

}  // namespace pelinar::imap
