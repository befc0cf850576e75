// Opening one message for the reader: the whole message fetched from the server (which marks it
// read there), parsed with its sender verdict, its HTML cleaned by the display policy, the cleaned
// body written to the body cache, the cached row marked read, and the spam verdict.
//
// The cache is written for local search and the AI tasks; the answer always comes from the
// server, so every opening downloads the message again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/mime.hpp"
#include "pelinar/core/spam.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

struct FullMessage {
  ParsedMessage message;            // its HTML already cleaned for display
  std::optional<SpamVerdict> spam;  // none when the score is 0 with no reason, or without settings
};

// uid, subject, from, to, cc, date, html, text, attachments, message_id, in_reply_to, receipt_to,
// reply_to, overenie, spam — in this order.
json::Ordered full_message_json(const FullMessage& m);

// The sender the spam verdict weighs for a message that has no cached row: the parsed From text
// lower-cased as the name, and the part after its last "<" without trailing ">" (trimmed) as the
// address.
std::pair<std::string, std::string> sender_from_parsed_from(std::string_view from);

// The work of `get_message`. "účet neexistuje" for an unknown account; the fetch's error; a store
// failure after the fetch (the server has then marked the message read already).
Result<FullMessage> read_message(Store& store, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                                 const imap::SessionOptions& options = {});

}  // namespace pelinar::core
