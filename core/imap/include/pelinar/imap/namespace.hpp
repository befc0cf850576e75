// The personal namespace of an IMAP account: where the user's own folders live, so that folders
// the program creates go where the server accepts them.
//
// Owns: reading the first personal namespace out of a NAMESPACE answer (RFC 2342) and learning
// it on a session: NAMESPACE when the server knows the command, else only the hierarchy delimiter
// that LIST "" "" reports (RFC 3501 §6.3.8), with no prefix.
//
// Servers differ here: Dovecot's usual set-up keeps folders at the top ("" with "." or "/"),
// Courier and Cyrus keep every folder under "INBOX." and refuse to create one anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelinar/imap/client.hpp"

namespace pelinar::imap {

struct PersonalNamespace {
  std::string prefix;     // as the server sends it (modified UTF-7): "", "INBOX."
  std::string delimiter;  // "" when the server has no hierarchy
  bool operator==(const PersonalNamespace&) const = default;
};

// The first personal namespace of the NAMESPACE line among `untagged` (the untagged part of the
// command's answer, other lines allowed). None when there is no NAMESPACE line, when the
// personal namespace is NIL, or when the line cannot be read.
std::optional<PersonalNamespace> parse_personal_namespace(std::string_view untagged);

// Learns the personal namespace on an authenticated session: NAMESPACE; when the server refuses
// the command (it does not have it) or answers no personal namespace, LIST "" "" for the
// delimiter and an empty prefix. Only a failure of the connection (or of that LIST) is an error.
ImapResult<PersonalNamespace> learn_personal_namespace(Session& session);

// A name inside the namespace: the prefix, the delimiter when the prefix does not end with it,
// then `name`. A name that already lies inside the namespace (begins with the prefix) and the
// empty prefix leave it as it is.
std::string name_in_namespace(const PersonalNamespace& ns, std::string_view name);

}  // namespace pelinar::imap
