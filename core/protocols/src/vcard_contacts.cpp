/*
 * Reads vCard text into contacts in one pass over the unfolded lines. The card between BEGIN and
 * END is the whole state; lines outside a card are ignored, and a new BEGIN discards a card left
 * open.
 */
#include "pelinar/core/vcard_contacts.hpp"

#include <optional>
#include <strings.h>

#include "pelinar/core/content_lines.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

bool is(std::string_view value, std::string_view word) {
  return value.size() == word.size() && strncasecmp(value.data(), word.data(), word.size()) == 0;
}

struct Card {
  VCardContact c;
  bool email_preferred = false;
};

}  // namespace

std::vector<VCardContact> read_vcard_contacts(std::string_view text) {
  std::vector<VCardContact> out;
  std::optional<Card> card;
  for (const std::string& raw : unfold_content_lines(text)) {
    auto line = parse_content_line(raw);
    if (!line) continue;
    const std::string& name = line->name;
    std::string_view value = line->value;
    if (name == "BEGIN" && is(value, "VCARD")) {
      card.emplace();
      continue;
    }
    if (name == "END" && is(value, "VCARD")) {
      // A card needs a name or an e-mail to be kept; a phone number alone is not enough.
      if (card && (!card->c.name.empty() || !card->c.email.empty())) out.push_back(std::move(card->c));
      card.reset();
      continue;
    }
    if (!card) continue;
    VCardContact& c = card->c;
    // A substring test, so "type=pref" and "pref=1" both count.
    bool preferred = line->params.find("pref") != std::string::npos;
    if (name == "UID") {
      c.uid = std::string(value);
    } else if (name == "FN") {
      c.name = unescape_text_value(value);
    } else if (name == "N") {
      // FN wins in either order: it overwrites a name built from N, while N fills just an empty
      // one. "Doe;Jane;;;" gives "Jane Doe", and trimming removes the space when one part is
      // missing.
      if (!c.name.empty()) continue;
      std::string_view family = value.substr(0, value.find(';'));
      std::string_view given;
      if (auto semi = value.find(';'); semi != std::string_view::npos) {
        given = value.substr(semi + 1);
        given = given.substr(0, given.find(';'));
      }
      c.name = std::string(unicode::trim(std::string(given) + " " + std::string(family)));
    } else if (name == "EMAIL") {
      // The first address stays until a preferred one comes, and the first preferred one is final.
      if (c.email.empty() || (preferred && !card->email_preferred)) {
        c.email = std::string(unicode::trim(value));
        card->email_preferred = preferred;
      }
    } else if (name == "TEL") {
      // Unlike with e-mail, a later preferred number replaces an earlier preferred one.
      if (c.phone.empty() || preferred) c.phone = std::string(unicode::trim(value));
    } else if (name == "ORG") {
      c.company = unescape_text_value(value.substr(0, value.find(';')));
    } else if (name == "TITLE") {
      c.position = unescape_text_value(value);
    }
  }
  return out;
}

}  // namespace pelinar::core
