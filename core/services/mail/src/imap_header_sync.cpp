/*
 * Fetches the headers of the newest messages in one folder and turns them into rows for a message
 * list. sync_headers picks a window by UID SEARCH SINCE or by sequence numbers, and each fetched
 * record passes through message_row_from_record to message_row_from_headers. With a usable cache
 * it first asks just for UIDs and flags, then fetches headers for the UIDs the cache lacks and
 * reports changed flags separately. An IMAP command that fails, LOGOUT included, yields an error
 * and no partial result, while a message whose headers cannot be parsed is merely counted.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include <fmt/format.h>

#include "imap_operation.hpp"
#include "pelinar/core/mime.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/header_sync.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::imap {

using core::CoreError;
using core::MessageRow;

namespace {

// Takes off any run of either bracket at both ends, so "<<a@b>" becomes "a@b"; brackets in the
// middle stay. The result points into the caller's text and must not outlive it.
std::string_view strip_angle_brackets(std::string_view s) {
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  return s;
}

// The first word of a text separated by Unicode white space ("" when it has none).
std::string_view first_word(std::string_view s) {
  // Offsets are in bytes but advance by the decoded length, so a multi-byte space is skipped
  // whole.
  std::size_t i = 0;
  while (i < s.size()) {
    auto d = core::unicode::decode(s, i);
    if (!core::unicode::is_white_space(d.cp)) break;
    i += d.len;
  }
  std::size_t start = i;
  while (i < s.size()) {
    auto d = core::unicode::decode(s, i);
    if (core::unicode::is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(start, i - start);
}

// Only `s` is lowered, so `prefix` must be given in lower case: "HEADER.FIELDS" matches "header",
// but nothing matches "Header".
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

namespace detail {

// The returned view points into `rec`, or into `storage` when the data offers no view of its own,
// so both must outlive it.
std::string_view header_section_bytes(const FetchRecord& rec, std::string& storage) {
  const FetchItem* found = nullptr;
  for (const auto& it : rec.items)
    if (it.kind == FetchItem::Kind::BodySection && starts_with_ascii_ci(it.section, "header")) {
      found = &it;
      break;
    }
  if (!found) found = rec.find(FetchItem::Kind::Rfc822Header);
  // RFC822.HEADER is a fallback for a missing section, not for a NIL one: a header section that is
  // NIL gives an empty result at once.
  if (!found || found->data.is_nil()) return {};
  if (auto v = found->data.view()) return *v;
  storage = found->data.value();
  return storage;
}

}  // namespace detail

// Only a header block that fails to parse makes this an error. A missing header leaves its field
// empty or at its default.
core::Result<MessageRow> message_row_from_headers(std::string_view account_id, std::string_view folder,
                                                  std::uint32_t uid, bool seen, bool flagged, std::uint32_t size,
                                                  std::string_view header_block) {
  // A record without a header section has no headers, which is no fault of the message.
  auto headers = header_block.empty() ? core::Result<std::vector<core::RawHeader>>{} : core::parse_header_block(header_block);
  if (!headers) return std::unexpected(headers.error());
  MessageRow row;
  row.account_id = account_id;
  row.folder = folder;
  row.uid = uid;
  row.subject = core::first_header_value(*headers, "subject").value_or("");
  auto [name, email] = core::parse_from_header(*headers);
  row.from_name = std::move(name);
  row.from_email = std::move(email);
  if (auto d = core::first_header_value(*headers, "date")) row.date = core::date_to_rfc3339(*d);
  row.seen = seen;
  row.flagged = flagged;
  row.size = size;
  // A prefix test, because parameters follow the type: "Multipart/Mixed; boundary=x" counts. Other
  // multipart types do not.
  if (auto ct = core::first_header_value(*headers, "content-type")) row.has_attachments = starts_with_ascii_ci(*ct, "multipart/mixed");
  if (auto id = core::first_header_value(*headers, "message-id"))
    row.message_id = strip_angle_brackets(core::unicode::trim(*id));
  // The conversation key: the oldest message References names, else the parent, else itself.
  // Only the first word of References counts, even when nothing is left of it.
  std::string thread;
  // "<a@x> <b@x>" gives "a@x". "<> <b@x>" leaves nothing of its first word, so In-Reply-To is
  // tried next and b@x is not.
  if (auto refs = core::first_header_value(*headers, "references")) thread = strip_angle_brackets(first_word(*refs));
  if (thread.empty())
    if (auto parent = core::first_header_value(*headers, "in-reply-to"))
      thread = strip_angle_brackets(first_word(*parent));
  // A message that starts a conversation gets its own id as the key, which is the same text its
  // replies yield from References.
  row.thread_id = thread.empty() ? row.message_id : std::move(thread);
  return row;
}

// A missing UID or size becomes 0. sync_headers drops records without a UID beforehand, so its
// rows do not carry that 0.
core::Result<MessageRow> message_row_from_record(std::string_view account_id, std::string_view folder,
                                                 const FetchRecord& record) {
  bool seen = false, flagged = false;
  for (const auto& f : record.flags) {
    seen = seen || f.kind == MessageFlag::Kind::Seen;
    flagged = flagged || f.kind == MessageFlag::Kind::Flagged;
  }
  // Declared here so that bytes copied out of the record live until the row is built.
  std::string storage;
  return message_row_from_headers(account_id, folder, record.uid.value_or(0), seen, flagged, record.size.value_or(0),
                                  detail::header_section_bytes(record, storage));
}

// Dates compare as text, latest first, and an empty date sorts last. Equal dates are settled by
// the higher UID, which keeps the order the same from run to run.
void sort_newest_first(std::vector<MessageRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const MessageRow& a, const MessageRow& b) {
    if (int c = a.date.compare(b.date); c != 0) return c > 0;
    return a.uid > b.uid;
  });
}

// The day `days` before now, in UTC, in the form SEARCH expects: 1700000000 (14 November 2023)
// with 7 days gives "07-Nov-2023". Without a value, sync_headers falls back to sequence numbers.
std::optional<std::string> since_date(std::int64_t now_unix, std::uint32_t days) {
  constexpr std::int64_t kYearOne = -62135596800;  // 0001-01-01T00:00:00Z
  // Widened before multiplying, since 32-bit arithmetic would wrap from 49711 days on.
  std::int64_t t = now_unix - static_cast<std::int64_t>(days) * 86400;
  if (t < kYearOne) return std::nullopt;
  using namespace std::chrono;
  // floor and not a truncating cast, so that a time before 1970 falls on its own day: -1 is 31
  // December 1969.
  auto day = floor<std::chrono::days>(sys_seconds{seconds{t}});
  year_month_day ymd{day};
  // Fixed English names, because the protocol wants them whatever the locale.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{:02}-{}-{:04}", static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()));
}

// Writes runs as ranges: {7, 3, 5, 4, 5} is sorted and made unique as 3, 4, 5, 7 and becomes
// "3:5,7". An empty list gives "", which is no valid set, so callers must check first.
std::string compact_uid_set(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  // A duplicate would break a run, since 5 is not followed by 5 + 1.
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += j == i ? std::to_string(uids[i]) : fmt::format("{}:{}", uids[i], uids[j]);
    i = j + 1;
  }
  return out;
}

// `window` caps the number of messages and `days` of 0 means no date limit. `known` may be null,
// which means a full fetch and no look below the window.
core::Result<HeaderWindow> sync_headers(const core::Account& account, std::string_view folder, std::uint32_t window,
                                        std::uint32_t days, const SessionOptions& options, const KnownMessages* known) {
  HeaderWindow out;
  SelectInfo info;
  auto session = detail::open_selected(account, folder, options, &info);
  if (!session) return std::unexpected(session.error());
  out.uidvalidity = info.uid_validity;
  // Nothing to fetch, and an empty folder would otherwise produce the invalid range "1:0". The
  // caller still gets the UIDVALIDITY.
  if (info.exists == 0 || window == 0) {
    if (auto r = detail::logout(*session); !r) return std::unexpected(r.error());
    return out;
  }

  auto take = [&](const FetchRecord& rec) {
    // A server may send FETCH data on its own, such as a flag change, without a UID; such a record
    // cannot be placed.
    if (!rec.uid) return;
    auto row = message_row_from_record(account.id, folder, rec);
    if (row) out.rows.push_back(std::move(*row));
    else ++out.skipped;
  };

  // The window: a UID set (with a depth) or sequence numbers.
  std::optional<std::string> uid_set;
  std::string sequence_set;
  std::size_t expected = 0;
  std::optional<std::string> since;
  if (days > 0) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    since = since_date(now.count(), days);
  }
  if (since) {
    auto found = session->uid_search("SINCE " + *since);
    if (!found) return detail::failed(found);
    // An empty UID set cannot be sent in a command, so no match ends the operation here,
    // successfully.
    if (found->empty()) {
      if (auto r = detail::logout(*session); !r) return std::unexpected(r.error());
      return out;
    }
    // The highest UIDs are the newest arrivals; all of them in one command, ascending.
    std::vector<std::uint32_t> uids(found->begin(), found->end());
    // Cuts from the front and so relies on ascending order: with a window of 2, the UIDs 4, 8, 9
    // become 8, 9.
    if (uids.size() > window) uids.erase(uids.begin(), uids.end() - window);
    expected = uids.size();
    uid_set = join_uids(uids);
  } else {
    // With 120 messages and a window of 50 this is 71:120, which is 50 messages. The comparison
    // comes first because the unsigned subtraction would wrap in a smaller folder.
    std::uint32_t start = info.exists > window ? info.exists - window + 1 : 1;
    expected = info.exists - start + 1;
    sequence_set = fmt::format("{}:{}", start, info.exists);
  }

  // A UID names the same message only under the same UIDVALIDITY, so the cache counts only when
  // both values are present and equal.
  const bool incremental = known && !known->messages.empty() && known->uidvalidity && known->uidvalidity == info.uid_validity;
  if (!incremental) {
    out.rows.reserve(expected);
    auto r = uid_set ? session->uid_fetch_each(*uid_set, kHeaderFetchItems, take)
                     : session->fetch_each(sequence_set, kHeaderFetchItems, take);
    if (!r) return detail::failed(r);
  } else {
    // First the window's UIDs and flags; then in full only what the cache does not hold.
    std::unordered_map<std::uint32_t, const core::MessageFlags*> cached;
    cached.reserve(known->messages.size());
    // The map points into `known`, which must stay unchanged until the listing is done.
    for (const auto& m : known->messages) cached.emplace(m.uid, &m);
    std::vector<std::uint32_t> missing;
    auto sort_out = [&](const FetchRecord& rec) {
      if (!rec.uid) return;
      auto it = cached.find(*rec.uid);
      if (it == cached.end()) {
        missing.push_back(*rec.uid);
        return;
      }
      bool seen = false, flagged = false;
      for (const auto& f : rec.flags) {
        seen = seen || f.kind == MessageFlag::Kind::Seen;
        flagged = flagged || f.kind == MessageFlag::Kind::Flagged;
      }
      // Recorded whether or not the flags differ, so the caller learns which cached messages are
      // still in the window.
      out.known_uids.push_back(*rec.uid);
      if (seen != it->second->seen || flagged != it->second->flagged) out.flag_changes.push_back({*rec.uid, seen, flagged});
    };
    auto listed = uid_set ? session->uid_fetch_each(*uid_set, "(UID FLAGS)", sort_out)
                          : session->fetch_each(sequence_set, "(UID FLAGS)", sort_out);
    if (!listed) return detail::failed(listed);
    if (!missing.empty()) {
      out.rows.reserve(missing.size());
      if (auto r = session->uid_fetch_each(compact_uid_set(missing), kHeaderFetchItems, take); !r) return detail::failed(r);
    }
  }
  // What the cache holds below the window and the server no longer does. The range is written
  // out, not the cache's UIDs, so the command stays short however large the cache.
  const bool same_folder = !(known && known->uidvalidity && info.uid_validity && known->uidvalidity != info.uid_validity);
  // Looser than `incremental`: a UIDVALIDITY missing on either side is accepted here. With nothing
  // in the window there would be no lowest UID to search below.
  if (known && known->lowest_uid && same_folder && out.size() > 0) {
    std::uint32_t lowest = 0xffffffffu;
    for (const auto& r : out.rows) lowest = std::min(lowest, r.uid);
    for (std::uint32_t uid : out.known_uids) lowest = std::min(lowest, uid);
    // With a window starting at UID 71 and a cached UID 40, the search is "UID 1:70". If the cache
    // reaches no lower than the window, no search is sent.
    if (*known->lowest_uid < lowest) {
      auto held = session->uid_search(fmt::format("UID 1:{}", lowest - 1));
      if (!held) return detail::failed(held);
      // Only what lies below the window counts.
      std::vector<std::uint32_t> below;
      below.reserve(held->size());
      for (std::uint32_t uid : *held)
        if (uid < lowest) below.push_back(uid);
      out.below = std::move(below);
    }
  }
  if (auto r = detail::logout(*session); !r) return std::unexpected(r.error());

  sort_newest_first(out.rows);
  // `folder` is a view without a terminating zero, so its length is passed along for %.*s.
  if (out.skipped > 0)
    std::fprintf(stderr, "[synchronizácia] %s %.*s: vynechané správy s nečitateľnými hlavičkami: %zu\n",
                 account.email.c_str(), static_cast<int>(folder.size()), folder.data(), out.skipped);
  return out;
}

}  // namespace pelinar::imap
