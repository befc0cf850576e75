// Fetching messages, bodies and attachments, and finding a message by its Message-ID.
#include <algorithm>

#include <fmt/format.h>

#include "imap_operation.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/mailboxes.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::imap {

using core::CoreError;
using detail::failed;
using detail::logout;
using detail::open_selected;

namespace {

constexpr std::string_view kNoSuchUid = "správa na serveri neexistuje (uid sa zmenil?)";
constexpr std::string_view kEmptyBody = "server vrátil prázdne telo správy";
constexpr std::string_view kMessageNotFound = "správa sa nenašla";
constexpr std::string_view kAttachmentNotFound = "príloha sa v správe nenašla";

// The data of a string item without a copy where possible (a quoted string with escapes is
// unescaped into `storage`); none for NIL.
std::optional<std::string_view> item_data(const FetchItem& item, std::string& storage) {
  // NIL stays distinct from an empty string: the first yields no value, the second a view of
  // length zero.
  if (item.data.is_nil()) return std::nullopt;
  if (auto v = item.data.view()) return *v;
  // The returned view points into `storage` here, so the caller must keep that string alive and
  // unchanged while it uses the bytes.
  storage = item.data.value();
  return std::string_view(storage);
}

// The whole message of a record: the first BODY[] section or RFC822 item; with `text_fallback`,
// else the first BODY[TEXT] section or RFC822.TEXT item.
std::optional<std::string_view> message_bytes(const FetchRecord& rec, bool text_fallback, std::string& storage) {
  // The first matching item decides, even when it is NIL: the text fallback is tried only when no
  // whole-message item is present at all.
  for (const auto& it : rec.items)
    if ((it.kind == FetchItem::Kind::BodySection && it.section.empty()) || it.kind == FetchItem::Kind::Rfc822)
      return item_data(it, storage);
  if (!text_fallback) return std::nullopt;
  for (const auto& it : rec.items)
    if ((it.kind == FetchItem::Kind::BodySection && (it.section == "TEXT" || it.section == "text")) ||
        it.kind == FetchItem::Kind::Rfc822Text)
      return item_data(it, storage);
  return std::nullopt;
}

// The record that answers for `uid`: the first one carrying that UID. A record of another message
// (a flag change the server reports on its own) is never taken for it; a server that leaves the
// UID out gets its first record used.
const FetchRecord* record_for(const FetchList& list, std::uint32_t uid) {
  // Two passes, so that a record with the right UID wins even if one without a UID stands before
  // it.
  for (const auto& rec : list)
    if (rec.uid == uid) return &rec;
  for (const auto& rec : list)
    if (!rec.uid) return &rec;
  return nullptr;
}

}  // namespace

// Opens a session for one message and parses it. With `peek` the server leaves \Seen alone;
// without it, reading marks the message as seen.
core::Result<core::ParsedMessage> fetch_message(const core::Account& account, std::string_view folder,
                                                std::uint32_t uid, bool peek, const SessionOptions& options) {
  auto session = open_selected(account, folder, options);
  if (!session) return std::unexpected(session.error());
  auto list = session->uid_fetch(std::to_string(uid), peek ? "(UID BODY.PEEK[])" : "(UID BODY[])");
  if (!list) return failed(list);
  const FetchRecord* rec = record_for(*list, uid);
  if (!rec) return std::unexpected(CoreError::imap(std::string(kNoSuchUid)));
  std::string storage;
  auto bytes = message_bytes(*rec, true, storage);
  if (!bytes || bytes->empty()) {
    // Logs out before reporting the empty body; if the logout fails, that error is returned
    // instead.
    if (auto r = logout(*session); !r) return std::unexpected(r.error());
    return std::unexpected(CoreError::imap(std::string(kEmptyBody)));
  }
  // Parsed while `list` and `storage` still live, because `bytes` may point into either.
  core::ParsedMessage parsed = core::verify_sender(*bytes, uid);
  if (auto r = logout(*session); !r) return std::unexpected(r.error());
  return parsed;
}

// Fetches in two rounds over one session: sizes first, then the bodies that fit. Messages above
// the cap or missing on the server are left out without an error, so the result can be shorter
// than `uids` and follows the order of the server's answers.
core::Result<std::vector<core::ParsedMessage>> fetch_bodies_checked(const core::Account& account,
                                                                    std::string_view folder,
                                                                    const std::vector<std::uint32_t>& uids,
                                                                    std::uint32_t size_cap,
                                                                    const SessionOptions& options) {
  std::vector<core::ParsedMessage> out;
  if (uids.empty()) return out;
  auto session = open_selected(account, folder, options);
  if (!session) return std::unexpected(session.error());
  auto sizes = session->uid_fetch(join_uids(uids), "(UID RFC822.SIZE)");
  if (!sizes) return failed(sizes);

  // Kept: a size not above the cap, or none announced. Each kept body may be as large as the
  // server announced it (or as the cap, when it announced nothing) and not a byte larger.
  std::vector<std::uint32_t> kept;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> announced;  // uid, size
  bool unannounced = false;
  std::size_t largest = 0;
  for (const auto& rec : *sizes) {
    // A record without a UID cannot be tied to a request and is dropped. A size equal to the cap
    // is kept.
    if (!rec.uid || (rec.size && *rec.size > size_cap)) continue;
    kept.push_back(*rec.uid);
    if (rec.size) {
      announced.emplace_back(*rec.uid, *rec.size);
      largest = std::max<std::size_t>(largest, *rec.size);
    } else {
      unannounced = true;
    }
  }
  if (!kept.empty()) {
    // One limit serves the whole fetch. With a cap of 1000 and announced sizes 400, 700 and 1200,
    // it is 700; if one more message announced no size, it is 1000.
    std::size_t limit = unannounced ? size_cap : largest;
    // Set inside the callback, which cannot return an error itself; it is read once the fetch has
    // ended.
    std::optional<CoreError> oversized;
    auto fetched = session->uid_fetch_each(
        join_uids(kept), "(UID BODY.PEEK[])",
        [&](const FetchRecord& rec) {
          // After the first oversized body the remaining records are ignored, as the result will
          // be discarded anyway.
          if (!rec.uid || oversized) return;
          std::string storage;
          auto bytes = message_bytes(rec, true, storage);
          if (!bytes) return;
          auto size = std::find_if(announced.begin(), announced.end(), [&](const auto& a) { return a.first == *rec.uid; });
          // The shared limit cannot catch this case: a body announced as 400 that arrives with 500
          // bytes still fits a limit of 700.
          if (size != announced.end() && bytes->size() > size->second) {
            oversized = imap_error_to_core(ImapError{ImapError::Kind::TooLarge, std::to_string(bytes->size()), size->second});
            return;
          }
          out.push_back(core::verify_sender(*bytes, *rec.uid));
        },
        limit);
    // A failure of the fetch itself is reported ahead of an oversized body.
    if (!fetched) return failed(fetched);
    if (oversized) return std::unexpected(*oversized);
  }
  (void)session->logout();
  return out;
}

// Downloads the whole message once and extracts `count` attachments from the zero-based position
// `first`. It delivers all of them or an error, and callers that use front() depend on this.
core::Result<core::ExtractedAttachments> fetch_message_attachments(const core::Account& account, std::string_view folder,
                                                                   std::uint32_t uid, std::size_t first,
                                                                   std::size_t count, const SessionOptions& options) {
  auto session = open_selected(account, folder, options);
  if (!session) return std::unexpected(session.error());
  auto list = session->uid_fetch(std::to_string(uid), "BODY.PEEK[]");
  if (!list) return failed(list);
  const FetchRecord* rec = record_for(*list, uid);
  if (!rec) return std::unexpected(CoreError::imap(std::string(kMessageNotFound)));
  std::string storage;
  // No text fallback here: without the message header there is no Content-Type to tell where the
  // parts begin. Missing data becomes an empty message and goes through the same extraction.
  auto bytes = message_bytes(*rec, false, storage).value_or(std::string_view());
  auto found = core::extract_attachments(bytes, first, count);
  if (!found) return std::unexpected(found.error());
  if (auto r = logout(*session); !r) return std::unexpected(r.error());
  // With two attachments in the message, first 1 and count 2 find only one, so the call fails and
  // returns no partial list.
  if (found->attachments.size() < count) return std::unexpected(CoreError::other(std::string(kAttachmentNotFound)));
  return found;
}

core::Result<core::FetchedAttachment> fetch_attachments(const core::Account& account, std::string_view folder,
                                                        std::uint32_t uid, std::size_t index,
                                                        const SessionOptions& options) {
  auto found = fetch_message_attachments(account, folder, uid, index, 1, options);
  if (!found) return std::unexpected(found.error());
  // The count of 1 passed above guarantees an element here.
  return std::move(found->attachments.front());
}

core::Result<std::vector<core::FetchedAttachment>> fetch_leading_attachments(const core::Account& account,
                                                                             std::string_view folder,
                                                                             std::uint32_t uid, std::size_t count,
                                                                             const SessionOptions& options) {
  // Zero attachments need no session, so nothing is opened or downloaded.
  if (count == 0) return std::vector<core::FetchedAttachment>{};
  auto found = fetch_message_attachments(account, folder, uid, 0, count, options);
  if (!found) return std::unexpected(found.error());
  return std::move(found->attachments);
}

// Searches the snooze folder alone. No match is an empty optional, while a folder that cannot be
// selected is an error.
core::Result<std::optional<FoundMessage>> find_uid_by_message_id(const core::Account& account,
                                                                 std::string_view message_id,
                                                                 const SessionOptions& options) {
  auto session = open_imap_session(account, options);
  if (!session) return std::unexpected(session.error());
  // The snooze folder lies inside the personal namespace, as snoozing made it.
  auto ns = learn_personal_namespace(*session);
  if (!ns) return failed(ns);
  const std::string folder = snooze_folder_in(*ns);
  if (auto selected = session->select(folder); !selected) return failed(selected);

  std::string_view id = core::unicode::trim(message_id);
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  // Limits the id to printable ASCII without spaces, quotes or backslashes, so nothing in it can
  // end or escape the quoted search string. An id that fails this, or is empty after trimming,
  // counts as not found.
  bool searchable = !id.empty() && id.size() <= 998 && std::all_of(id.begin(), id.end(), [](char c) {
    return c >= '!' && c <= '~' && c != '"' && c != '\\';
  });
  if (!searchable) {
    (void)session->logout();
    return std::optional<FoundMessage>{};
  }

  // IMAP header search matches substrings, so the brackets matter: "<x1>" does not match "<ax1>",
  // whereas a bare "x1" would. The bare form is tried only when the bracketed one finds nothing.
  auto found = session->uid_search("HEADER Message-ID " + quote_imap_search(fmt::format("<{}>", id)));
  if (!found) return failed(found);
  if (found->empty()) {
    found = session->uid_search("HEADER Message-ID " + quote_imap_search(id));
    if (!found) return failed(found);
  }
  if (auto r = logout(*session); !r) return std::unexpected(r.error());
  if (found->empty()) return std::optional<FoundMessage>{};
  // When several messages match, the last UID of the result is taken.
  return std::optional<FoundMessage>{FoundMessage{folder, *found->rbegin()}};
}

}  // namespace pelinar::imap
