// Writing message headers in 7-bit form: RFC 2047 encoded words ("=?utf-8?b?…?=", base64 only),
// display names, RFC 2231 file names, and folding at 78 columns.
//
// A header value is a list of tokens, each with the blanks that stand before it; a line is
// folded only before a token that has blanks, so unfolding gives back exactly the value.
// ASCII words are written as they are; runs of other words become encoded words of at most 75
// characters that never split a character (the blanks inside a run are encoded with it, since a
// reader drops blanks between encoded words). Nothing here writes a control character: callers
// clean outside text first (message_building.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/mailbox_address.hpp"

namespace pelinar::core {

struct HeaderToken {
  std::string lead;  // blanks before the token ("" when glued to the one before)
  std::string text;
  bool operator==(const HeaderToken&) const = default;
};

// "Name: value" with CR LF, folded before tokens so that lines stay within 78 characters where
// the tokens allow it. An empty list gives "Name:" alone.
std::string fold_header(std::string_view name, const std::vector<HeaderToken>& tokens);

// The encoded words for a UTF-8 text, each at most 75 characters.
std::vector<std::string> encoded_words(std::string_view utf8);

// Free text (Subject): ASCII words as they are, runs of other words as encoded words. A word that
// looks like an encoded word itself, or that is too long for a line (over 900 bytes), is encoded
// too, so that it reads back as written and no line passes the 998-byte limit.
std::vector<HeaderToken> unstructured_tokens(std::string_view text);

// A display name as a phrase: atoms as they are, other ASCII names quoted, names with non-ASCII
// text as atoms and encoded words (never encoded words inside quotes).
std::vector<HeaderToken> phrase_tokens(std::string_view name);

// Mailboxes separated by commas: "name <address>", or the bare address when there is no name.
std::vector<HeaderToken> mailbox_list_tokens(const std::vector<Mailbox>& mailboxes);

// The filename parameter: filename="…" for printable ASCII; otherwise RFC 2231
// (filename*=utf-8''%C3%A1…, in numbered pieces filename*0*=…; filename*1*=… when long).
std::vector<std::string> filename_parameters(std::string_view name);

// Header value with its parameters, each after "; " and on its own line when folding is needed:
// for Content-Disposition: attachment; filename="a.pdf".
std::string header_with_parameters(std::string_view name, std::string_view value, const std::vector<std::string>& params);

}  // namespace pelinar::core
