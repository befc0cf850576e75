/*
 * Collects the facts about one message and has score_spam judge them against the threshold derived
 * from the setting. The texts, attachment names and verification come from the parsed message, the
 * sender from the caller. is_known_sender adds whether the address is found in pisane_adresy or
 * contacts.
 */
#include "pelinar/core/spam_verdict.hpp"

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace u = unicode;

bool is_known_sender(Store& store, std::string_view address) {
  const std::string email = u::to_lower(u::trim(u::to_valid_utf8(address)));
  if (email.find('@') == std::string::npos) return false;
  return store.with([&](sql::Connection& c) {
    auto one = [](const sql::Row&) -> Result<int> { return 1; };
    // Creating the table first lets the lookup work on a store where no address was ever written.
    if (c.execute_batch("CREATE TABLE IF NOT EXISTS pisane_adresy (email TEXT PRIMARY KEY, zdroj TEXT NOT NULL DEFAULT "
                        "'', kedy TEXT NOT NULL DEFAULT (datetime('now')))")) {
      auto written = c.query_optional("SELECT 1 FROM pisane_adresy WHERE email = ?1", one, email);
      // A failed query is treated like a miss and falls through to contacts; if that fails too,
      // the sender counts as unknown.
      if (written && written->has_value()) return true;
    }
    auto contact = c.query_optional("SELECT 1 FROM contacts WHERE lower(email) = ?1 LIMIT 1", one, email);
    return contact && contact->has_value();
  });
}

SpamVerdict spam_verdict(Store& store, std::uint32_t prah_setting, std::string_view sender_name,
                         std::string_view sender_address, const ParsedMessage& message) {
  SpamInput in;
  in.attachment_names.reserve(message.attachments.size());
  for (const auto& a : message.attachments) in.attachment_names.push_back(a.name);
  in.sender_address = std::string(sender_address);
  in.sender_name = std::string(sender_name);
  in.subject = message.subject;
  in.text = message.text.value_or("");
  in.html = message.html.value_or("");
  in.verification = message.overenie;
  in.known = is_known_sender(store, sender_address);
  return score_spam(in, spam_threshold(prah_setting));
}

}  // namespace pelinar::core
