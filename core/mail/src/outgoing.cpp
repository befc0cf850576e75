/*
 * Converts Outgoing messages from and to JSON by handing the work to the json helpers; malformed
 * input comes back as an error value, with json::ParseError for text.
 */
#include "pelinar/core/outgoing.hpp"

namespace pelinar::core {

std::expected<Outgoing, std::string> outgoing_from_ipc(const json::Value& message) {
  return json::from_value<Outgoing>(message);
}

std::expected<Outgoing, json::ParseError> parse_outgoing(std::string_view text) {
  return json::from_text<Outgoing>(text);
}

std::string outgoing_to_json(const Outgoing& message) { return json::to_text(message); }

void serialize_out_attachments(json::Writer& w, const std::vector<OutAttachment>& attachments) {
  json::write(w, attachments);
}

}  // namespace pelinar::core
