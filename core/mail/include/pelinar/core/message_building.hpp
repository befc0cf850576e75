// Building the Internet message of an `Outgoing`: the one place where the program makes mail.
//
// Owns: the tree (multipart/alternative [text, HTML], HTML under multipart/related with the inline
// images, everything under multipart/mixed with the attachments), the headers in their fixed
// order (From, Subject, To, Cc, Disposition-Notification-To, In-Reply-To, References,
// MIME-Version, Date, Message-ID, Content-Type; never Bcc), the envelope, and the exact bytes:
// CR LF line ends, 7-bit only (encoded words, RFC 2231 file names, 7bit / quoted-printable /
// base64 bodies), a fresh 40-character boundary for every multipart.
//
// Outside text never puts a control character into a header: the subject's CR, LF and tab become
// blanks and other controls go; In-Reply-To and References keep only well-formed <id@domain>
// tokens; a Content-ID has every byte outside printable ASCII (and its angle brackets)
// percent-encoded.
//
// Every message carries Message-ID <uuid@domain of the From address>; the caller files the same
// bytes as its Sent copy, so both copies carry the same one.
//
// Failures are CoreError Smtp with the texts the user sees after "SMTP: ", in the order the
// steps run: "adresa „{}“: {}" (From, then each of To, Cc, Bcc), "obrázok {}: {}" (inline images
// in order), "príloha {}: {}" (attachments in order), "missing destination address, invalid
// envelope" (no recipient at all).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/outgoing.hpp"

namespace pelinar::core {

struct BuiltMessage {
  std::string bytes;                    // the message as sent (and filed)
  std::string envelope_from;            // the From address
  std::vector<std::string> envelope_to; // To, Cc, Bcc addresses in order, repeats kept
  std::string message_id;               // "<…@…>"
};

// What a build takes from outside besides the message; tests fix them to get stable bytes.
struct BuildOptions {
  std::optional<std::chrono::system_clock::time_point> date;  // none: the moment of building
  // A new boundary for each multipart; empty: 40 random letters and digits.
  std::function<std::string()> boundary;
  // The part of the Message-ID before "@"; empty: a random UUID (version 4).
  std::string message_id_left;
};

// `sender_name` and `sender_email` are the account's; the From mailbox is read from
// "{name} <{email}>".
Result<BuiltMessage> build_message(std::string_view sender_name, std::string_view sender_email, const Outgoing& message,
                                   const BuildOptions& options = {});

// ---- the steps, public for their tests

// The subject as written: CR, LF and tab become a blank, other control characters are dropped.
std::string clean_subject(std::string_view subject);
// The well-formed message identifiers ("<left@right>") of a text, joined by blanks; empty when
// there is none.
std::string clean_message_ids(std::string_view text);
// The read receipt's address text: drops controls (below U+0020, U+007F–U+009F), "<" and ">".
std::string sanitize_header_text(std::string_view text);
// Whether a text reads as a MIME type: type "/" subtype, then "; attribute=value" parameters
// (tokens or quoted strings), in ASCII.
bool reads_as_mime_type(std::string_view text);
// RFC 5322 date in UTC: "Tue, 15 Nov 1994 08:12:31 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point t);
// 40 characters from A–Z, a–z, 0–9 out of the operating system's random source.
std::string random_boundary();

inline constexpr std::string_view kDispositionNotificationHeader = "Disposition-Notification-To";

}  // namespace pelinar::core
