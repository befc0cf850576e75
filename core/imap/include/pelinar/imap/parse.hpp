// The IMAP response parser (RFC 3501 server responses).
//
// Owns: turning bytes into one response at a time. `parse_response` looks at the start of a
// buffer and answers a complete response (and how many bytes it took), "incomplete" (more bytes
// are needed: the rest of a line, or the rest of a literal, whose missing count it reports), or
// "invalid". Nothing is copied: every text of a `Response` is a view into the parsed bytes, so
// the caller keeps those bytes alive as long as it uses the response.
//
// Caps: a literal may announce at most 64 MiB (`kMaxLiteral`); a larger announcement is refused
// before any of it is read. The reader (client.hpp) also refuses a line longer than `kMaxLine`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelinar::imap {

inline constexpr std::size_t kMaxLiteral = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxLine = 64u * 1024 * 1024;

// A string of the answer: NIL, an atom, a quoted string or a literal.
class IString {
 public:
  enum class Form : std::uint8_t { Nil, Atom, Quoted, Literal };
  IString() = default;
  IString(Form form, std::string_view raw) : raw_(raw), form_(form) {}

  Form form() const { return form_; }
  bool is_nil() const { return form_ == Form::Nil; }
  // The bytes as sent: the literal's or atom's bytes, a quoted string's content with its escapes.
  std::string_view raw() const { return raw_; }
  // The value without a copy, unless a quoted string carries escapes.
  std::optional<std::string_view> view() const;
  // The value: escapes of a quoted string removed; empty for NIL.
  std::string value() const;

 private:
  std::string_view raw_;
  Form form_ = Form::Nil;
};

enum class Status : std::uint8_t { Ok, No, Bad, PreAuth, Bye };

// "[NAME args]" of a status response.
struct ResponseCode {
  std::string_view name;  // as sent ("UIDVALIDITY", "ALERT", "PERMANENTFLAGS")
  std::string_view args;  // the rest inside the brackets, without the leading space
  // The args as one unsigned number (UIDVALIDITY, UIDNEXT, UNSEEN).
  std::optional<std::uint32_t> number() const;
  // The args as a parenthesised list of atoms (PERMANENTFLAGS, BADCHARSET) or, unparenthesised,
  // the space-separated atoms (CAPABILITY).
  std::vector<std::string_view> atoms() const;
};

struct FetchItem {
  enum class Kind : std::uint8_t {
    Uid, Flags, Rfc822Size, BodySection, Rfc822, Rfc822Header, Rfc822Text, Envelope, BodyStructure,
    InternalDate, ModSeq, Other
  };
  Kind kind = Kind::Other;
  std::string_view name;     // the item's name as sent ("UID", "BODY", "X-GM-MSGID")
  std::string_view section;  // BodySection: the text between the brackets ("", "HEADER.FIELDS (FROM)")
  std::optional<std::uint32_t> origin;  // BodySection: "<origin>"
  std::uint64_t number = 0;             // Uid, Rfc822Size, ModSeq
  std::vector<std::string_view> flags;  // Flags
  IString data;                         // BodySection, Rfc822, Rfc822Header, Rfc822Text, InternalDate
  std::string_view raw;                 // Envelope, BodyStructure, Other: the value as sent
};

struct Response {
  enum class Kind : std::uint8_t {
    Tagged,          // tag, status, code, text
    Status,          // untagged OK/NO/BAD/PREAUTH/BYE: status, code, text
    Continuation,    // "+ …": code, text
    Capability,      // atoms
    Exists,          // number
    Recent,          // number
    Expunge,         // number
    Fetch,           // number, items
    Flags,           // atoms
    List,            // atoms (attributes), delimiter, mailbox
    Lsub,            // as List
    Search,          // numbers
    MailboxStatus,   // mailbox, status_items
    Other,           // name: any other untagged data, kept whole in raw
  };
  Kind kind = Kind::Other;
  std::string_view raw;  // the whole response, CRLF included
  std::string_view tag;
  Status status = Status::Ok;
  std::optional<ResponseCode> code;
  std::string_view text;
  std::string_view name;  // Other: the keyword after "* " (or after the number)
  std::uint32_t number = 0;
  std::vector<std::string_view> atoms;
  std::vector<std::uint32_t> numbers;
  std::vector<FetchItem> items;
  std::optional<IString> delimiter;  // List/Lsub: absent for NIL
  IString mailbox;                   // List/Lsub/MailboxStatus
  std::vector<std::pair<std::string_view, std::uint64_t>> status_items;

  void clear();
};

struct ParseResult {
  enum class Outcome : std::uint8_t { Complete, Incomplete, Invalid, TooLarge };
  Outcome outcome = Outcome::Invalid;
  std::size_t consumed = 0;  // Complete: bytes of the response
  std::size_t missing = 0;   // Incomplete: bytes of a literal still missing (0: the rest of a line)
  std::size_t announced = 0; // TooLarge: the literal size the server announced
};

// Parses one response at the start of `input` into `out` (cleared first; its vectors keep their
// capacity, so a caller that reuses one Response allocates little).
ParseResult parse_response(std::string_view input, Response& out);

}  // namespace pelinar::imap
