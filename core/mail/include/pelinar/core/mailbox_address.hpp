// Reading a mailbox as the user typed it: a bare address ("jana@example.sk") or a display name
// followed by the address in angle brackets ("Jana Nová <jana@example.sk>", "\"Nová, Jana\"
// <jana@example.sk>"). Non-ASCII names and addresses are allowed.
//
// The reader is lenient with names (commas, dots and other specials may stand unquoted; quoted
// parts lose their quotes and backslashes) and strict with addresses: a local part of dot-atom
// characters (or a quoted string), "@", and a domain of letter/digit/hyphen labels or an address
// literal. A name or address holding a control character is no mailbox. Its messages:
// "Missing domain or user", "Unbalanced angle bracket", "Invalid email user",
// "Invalid email domain", "Invalid input".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pelinar::core {

struct Mailbox {
  std::string name;     // display name, empty when none
  std::string address;  // local part "@" domain, as typed
  bool operator==(const Mailbox&) const = default;
};

std::expected<Mailbox, std::string> read_mailbox(std::string_view text);

// The checks of the address alone (no angle brackets, no name).
std::expected<void, std::string> check_address(std::string_view address);

// The domain of an address: the text after its last "@".
std::string_view address_domain_part(std::string_view address);

}  // namespace pelinar::core
