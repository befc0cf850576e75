// The message to send (`Outgoing`) with its pictures (`InlineImage`) and files (`OutAttachment`),
// and its two JSON forms.
//
// Owns: the three records and their readers and writer. Nothing here looks inside the texts:
// addresses, MIME types and base64 data are examined when the message is built
// (message_building.hpp).
//
//   - Command form: the argument `message` of the sending commands, read from the parsed
//     arguments (`outgoing_from_ipc`, or Args::required<Outgoing>). A key given twice in the
//     command's JSON has already kept its last value there.
//   - Stored form: the text in the outbox's `message` column, written by `outgoing_to_json` and
//     read by `parse_outgoing`, which refuses a repeated key, text after the record and an empty
//     text, and locates every error (" at line L column C").
// Both read an object (unknown keys skipped whatever they hold, null never a default) or an array
// of the values in field order. The writer is compact, writes every key in field order and
// non-ASCII text as UTF-8; what it writes reads back equal.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/json.hpp"
#include "pelinar/core/json_struct.hpp"

namespace pelinar::core {

// A picture the HTML body shows as "cid:{cid}".
struct InlineImage {
  std::string cid;   // Content-ID without angle brackets
  std::string mime;  // e.g. "image/png"
  std::string data;  // standard base64 with padding
  bool operator==(const InlineImage&) const = default;
};

// A file sent along; also the element of the attachment-forwarding answer.
struct OutAttachment {
  std::string name;  // the file name the recipient sees
  std::string mime;
  std::string data;  // standard base64 with padding
  bool operator==(const OutAttachment&) const = default;
};

struct Outgoing {
  std::vector<std::string> to;   // each as typed: "a@b" or "Name <a@b>"
  std::vector<std::string> cc;
  std::vector<std::string> bcc;  // envelope only, never a header
  std::string subject;
  std::string html;
  std::string text;         // empty: derived from html when the message is built
  std::string in_reply_to;  // Message-ID of the answered message, empty when none
  bool read_receipt = false;
  std::vector<InlineImage> inline_images;
  std::vector<OutAttachment> attachments;
  bool operator==(const Outgoing&) const = default;
};

// Command form. The reader's message goes into the shell's argument error text.
std::expected<Outgoing, std::string> outgoing_from_ipc(const json::Value& message);

// Stored form: the record, or the reader's error; ParseError::message() gives
// "{what} at line {line} column {column}".
std::expected<Outgoing, json::ParseError> parse_outgoing(std::string_view text);

// The stored text: one compact object, the ten keys always, in field order.
std::string outgoing_to_json(const Outgoing& message);

// Writes the attachment list as a JSON array of {"name","mime","data"} objects.
void serialize_out_attachments(json::Writer& w, const std::vector<OutAttachment>& attachments);

namespace json {

template <>
struct RecordTraits<InlineImage> {
  static constexpr std::string_view name = "InlineImage";
  static constexpr std::array fields{field<&InlineImage::cid>("cid", kRequired),
                                     field<&InlineImage::mime>("mime", kRequired),
                                     field<&InlineImage::data>("data", kRequired)};
};

template <>
struct RecordTraits<OutAttachment> {
  static constexpr std::string_view name = "OutAttachment";
  static constexpr std::array fields{field<&OutAttachment::name>("name", kRequired),
                                     field<&OutAttachment::mime>("mime", kRequired),
                                     field<&OutAttachment::data>("data", kRequired)};
};

template <>
struct RecordTraits<Outgoing> {
  static constexpr std::string_view name = "Outgoing";
  static constexpr std::array fields{field<&Outgoing::to>("to", kRequired),
                                     field<&Outgoing::cc>("cc"),
                                     field<&Outgoing::bcc>("bcc"),
                                     field<&Outgoing::subject>("subject", kRequired),
                                     field<&Outgoing::html>("html", kRequired),
                                     field<&Outgoing::text>("text"),
                                     field<&Outgoing::in_reply_to>("in_reply_to"),
                                     field<&Outgoing::read_receipt>("read_receipt"),
                                     field<&Outgoing::inline_images>("inline_images"),
                                     field<&Outgoing::attachments>("attachments")};
};

}  // namespace json
}  // namespace pelinar::core
