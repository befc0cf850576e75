// Parsing of received messages (GMime 3.2): the one parse step every fetched message goes
// through, and the header helpers that header synchronisation and server search share with it.
//
// verify_sender turns raw message bytes into a ParsedMessage: the headers the reader shows (as
// written: From/To/Cc are the decoded header texts, Message-ID keeps its angle brackets), the
// first text/html and text/plain bodies converted to UTF-8 from their declared charset (bytes
// that do not convert become U+FFFD), the attachments in document order, and the sender verdict.
// It never fails: bytes GMime cannot read as a message give a placeholder that says so.
//
// What counts as an attachment: a part whose disposition is "attachment", or whose disposition
// carries a filename and whose type is not text/*. Attachments are never searched for bodies or
// sub-parts. Any other part that is neither multipart nor the first text/plain or text/html is
// skipped (inline images without a name, a second text body, an unnamed message/rfc822).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/overenie.hpp"

typedef struct _GMimeObject GMimeObject;

namespace pelinar::core {

struct AttachmentInfo {
  std::string name;        // filename of Content-Disposition, else name of Content-Type, else "príloha"
  std::string mime;        // type/subtype, lower-case
  std::uint64_t size = 0;  // bytes after the transfer encoding is undone

  bool operator==(const AttachmentInfo&) const = default;
};

struct ParsedMessage {
  std::uint32_t uid = 0;
  std::string subject;
  std::string from;
  std::string to;
  std::string cc;
  std::string date;  // RFC 3339 UTC, whole seconds, "+00:00"; empty when absent or unreadable
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<AttachmentInfo> attachments;
  std::string message_id;
  std::string in_reply_to;
  std::string receipt_to;
  std::string reply_to;
  Overenie overenie;
  // The spam verdict is not part of parsing: get_message adds it to the JSON (null here).
};

// Makes GMime ready for use; safe to call from any thread, any number of times.
void ensure_gmime();

ParsedMessage verify_sender(std::string_view raw, std::uint32_t uid);

// Fills the first HTML body, the first plain-text body and the attachment list from a part and
// its sub-parts, in document order. Walks with its own stack, so nesting depth costs no C stack.
void walk_mime_parts(GMimeObject* part, std::optional<std::string>& html, std::optional<std::string>& text,
                     std::vector<AttachmentInfo>& attachments);

// One attachment taken out of a message: its name as listed, lower-cased MIME type and decoded bytes.
struct FetchedAttachment {
  std::string name;
  std::string mime;
  std::string data;
  bool operator==(const FetchedAttachment&) const = default;
};

// Attachments taken out of a message, with the headers that say where they came from (decoded,
// as ParsedMessage has them: From as written, Message-ID with its brackets).
struct ExtractedAttachments {
  std::string from;
  std::string subject;
  std::string message_id;
  std::vector<FetchedAttachment> attachments;
};

// The attachments of raw message bytes from number `first` on (counted in the order of
// ParsedMessage::attachments), at most `count` of them; fewer when the message has fewer. Each
// one's data is its body with the transfer encoding undone (empty when that fails); an attached
// message or multipart comes as written. Fails with Parse when GMime cannot read the bytes.
Result<ExtractedAttachments> extract_attachments(std::string_view raw, std::size_t first, std::size_t count);

// {"name","mime","size"}
json::Ordered to_json(const AttachmentInfo& a);
// The keys of FullMessage in their order, with "spam": null.
json::Ordered to_json(const ParsedMessage& m);

// ---------------------------------------------------------------- header blocks

// One header as it stands in a header block: name as written, value as written (folded).
struct RawHeader {
  std::string name;
  std::string raw_value;
};

// The headers of a block of header lines (such as BODY.PEEK[HEADER.FIELDS (…)] answers), in
// order. Fails with a Parse error when the bytes are not a header block.
Result<std::vector<RawHeader>> parse_header_block(std::string_view bytes);

// A header value unfolded, RFC 2047 encoded words decoded (undeclared 8-bit text read as UTF-8
// or, failing that, Latin-1), as valid UTF-8.
std::string decode_header_value(std::string_view raw_value);

// The decoded value of the first header of that name (ASCII case-insensitive), if any.
std::optional<std::string> first_header_value(const std::vector<RawHeader>& headers, std::string_view name);

// The sender (display name, address) of the first From header: the first mailbox of its address
// list, or the first member of the first non-empty group; a value that holds no mailbox gives
// ("", the whole decoded value); no From header gives ("", "").
std::pair<std::string, std::string> parse_from_header(const std::vector<RawHeader>& headers);

// Every mailbox address in the headers of that name (ASCII case-insensitive, "to", "cc" …), in
// order: single mailboxes and the members of groups alike, as written (empty ones left out).
std::vector<std::string> header_addresses(const std::vector<RawHeader>& headers, std::string_view name);

// A Date header value as RFC 3339 in UTC with whole seconds and "+00:00"
// (2024-05-01T08:30:00+00:00); empty when it cannot be read completely (a garbled time is
// unreadable, never midnight).
std::string date_to_rfc3339(std::string_view date_value);

}  // namespace pelinar::core
