// Mailbox names in modified UTF-7 (RFC 3501 section 5.1.3).
//
// Servers list names in this form and expect it back; the sidebar shows the decoded text.
#pragma once

#include <string>
#include <string_view>

namespace pelinar::imap {

// UTF-8 to modified UTF-7: printable ASCII stays (except "&", which becomes "&-"), every other
// run of characters becomes "&" + modified base64 of UTF-16BE + "-". Invalid UTF-8 bytes are
// taken as U+FFFD.
std::string encode_mailbox_name(std::string_view utf8);

// Modified UTF-7 to UTF-8 for display, byte by byte: a byte other than "&" is the character
// with that code (0x80-0xFF become U+0080-U+00FF); "&-" is "&"; "&…-" is a shifted run whose
// characters outside the modified base64 alphabet are skipped, whose left-over bits and byte are
// dropped and whose unpaired surrogates become U+FFFD; an "&" without a later "-" leaves the rest
// of the name unchanged.
std::string decode_mailbox_name(std::string_view name);

}  // namespace pelinar::imap
