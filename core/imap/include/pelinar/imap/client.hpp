// The IMAP4rev1 client protocol layer: one `Session` per connection.
//
// Owns: tagged commands ("a1", "a2", … — the first command of a session is a1), reading each
// answer up to its tagged completion, gathering the untagged data into records, routing data
// nobody asked for (EXISTS, RECENT, EXPUNGE, STATUS) into the session's queue, the quoting of
// arguments, and every failure as an `ImapError` with its fixed text. The session works over any
// `core::Stream` (a TLS stream in the program, memory in tests); opening and securing the
// connection is connect.hpp's.
//
// Safety: no mailbox name reaches a command unquoted, and no argument may carry CR, LF or NUL
// (such a command is refused before anything is sent and the tag does not advance).
// Caps: a literal announced larger than 64 MiB and a line longer than 64 MiB are refused;
// reads and writes time out with the stream (120 s).
//
// Threads: a session belongs to the one thread that uses it; the layer takes no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/net.hpp"
#include "pelinar/imap/parse.hpp"

namespace pelinar::imap {

struct ImapError {
  enum class Kind {
    Io,                   // the system's (or TLS library's) text of a failed read or write
    Bad,                  // "Bad Response: {}"
    No,                   // "No Response: {}"
    ConnectionLost,       // "Connection Lost"
    ParseInvalid,         // "Unable to parse status response"
    ParseUnexpected,      // "Encountered unexpected parse response"
    ParseAuthentication,  // "Unable to parse authentication response"
    ParseDataNotUtf8,     // "Unable to parse data as UTF-8 text"
    Validate,             // "Invalid character in input: '{}'"
    Append,               // "Could not append mail to mailbox"
    TooLarge,             // "odpoveď servera je príliš veľká ({} bajtov, najviac {})"
  };
  Kind kind = Kind::Io;
  // Io: the message; Bad/No: the server's text; ParseInvalid: the bytes; ParseUnexpected: the
  // response; ParseAuthentication/DataNotUtf8: the line; Validate: the character; TooLarge: size.
  std::string detail;
  // TooLarge: the largest literal the command would take (0: kMaxLiteral).
  std::size_t limit = 0;

  std::string text() const;
  bool operator==(const ImapError&) const = default;
};

template <class T>
using ImapResult = std::expected<T, ImapError>;

// CoreError Imap whose text is the error's text (the user reads "IMAP: " and that text).
core::CoreError imap_error_to_core(const ImapError& e);

struct MessageFlag {
  enum class Kind { Seen, Answered, Flagged, Deleted, Draft, Recent, MayCreate, Custom };
  Kind kind = Kind::Custom;
  std::string custom;  // Custom: the flag as sent
  // Exact, case-sensitive: "\Seen" is Seen, "\seen" is Custom.
  static MessageFlag classify(std::string_view atom);
  bool operator==(const MessageFlag&) const = default;
};

struct ListAttribute {
  enum class Kind { NoInferiors, NoSelect, Marked, Unmarked, Custom };
  Kind kind = Kind::Custom;
  std::string custom;  // Custom: the attribute as sent ("\Sent", "\HasNoChildren", "\NoSelect")
  static ListAttribute classify(std::string_view atom);
  bool operator==(const ListAttribute&) const = default;
};

// One untagged FETCH response. Its texts and data refer into the answer that the owning
// `FetchList` keeps alive.
struct FetchRecord {
  std::uint32_t message = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> size;
  std::vector<MessageFlag> flags;
  std::vector<FetchItem> items;

  // The first BODY[section] item whose section equals `section` (ASCII case-insensitive).
  const FetchItem* body_section(std::string_view section) const;
  // The first item of a kind.
  const FetchItem* find(FetchItem::Kind kind) const;
};

class FetchList {
 public:
  FetchList() = default;
  FetchList(std::shared_ptr<const std::string> bytes, std::vector<FetchRecord> records)
      : bytes_(std::move(bytes)), records_(std::move(records)) {}
  const std::vector<FetchRecord>& records() const { return records_; }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const FetchRecord& operator[](std::size_t i) const { return records_[i]; }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::vector<FetchRecord> records_;
};

struct ListEntry {
  std::vector<ListAttribute> attributes;
  std::optional<std::string> delimiter;  // absent for NIL
  std::string name;                      // as the server sent it (modified UTF-7), escapes removed
};

struct SelectInfo {
  std::vector<MessageFlag> flags;
  std::uint32_t exists = 0;
  std::uint32_t recent = 0;
  std::optional<std::uint32_t> unseen;
  std::vector<MessageFlag> permanent_flags;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
};

struct StatusValues {
  std::uint32_t messages = 0;
  std::uint32_t unseen = 0;
};

struct UnsolicitedResponse {
  enum class Kind { Status, Recent, Exists, Expunge };
  Kind kind = Kind::Exists;
  std::uint32_t number = 0;                                   // Recent, Exists, Expunge
  std::string mailbox;                                        // Status
  std::vector<std::pair<std::string, std::uint64_t>> items;  // Status
};

// ---- argument helpers
// "\"…\"" with backslashes and double quotes escaped; CR, LF and NUL refused (Validate).
ImapResult<std::string> quote_imap_string(std::string_view text);
// The first CR, LF or NUL as a Validate error.
ImapResult<void> find_line_break(std::string_view text);
// The first space, tab, LF, form feed, CR or NUL as a Validate error.
ImapResult<void> find_ascii_whitespace(std::string_view text);
// A quoted search string that never fails: control characters (U+0000-U+001F, U+007F-U+009F)
// become spaces, backslashes and double quotes are escaped.
std::string quote_imap_search(std::string_view text);
// The UID of an appended message from a completion code "APPENDUID {validity} {uid}" (RFC 4315);
// none for any other code, or a UID set (several messages appended at once).
std::optional<std::uint32_t> appended_uid(std::string_view completion_code);
// "2024-03-05" -> "05-Mar-2024"; none when the text is not a date in that form.
std::optional<std::string> imap_search_date(std::string_view text);

class Session {
 public:
  explicit Session(std::unique_ptr<core::Stream> stream);

  // ---- line primitives
  // Writes the bytes and CR LF in one write.
  ImapResult<void> write_line(std::string_view bytes);
  // Appends the next line (through LF) to `buf`; answers how many bytes were appended.
  // End of stream before the first byte: ConnectionLost.
  ImapResult<std::size_t> read_line(std::string& buf);
  // Reads one answer up to the tagged completion of the current tag; on OK `buf` holds the
  // untagged part. Bytes already in `buf` are examined first.
  ImapResult<void> read_response(std::string& buf);
  // Sends one command under the next tag and answers the untagged part of its answer.
  ImapResult<std::string> run_command(std::string_view command);

  // Called once per FETCH response while the answer is still being read; the record's texts
  // point into the reader's buffer and are valid only during the call.
  using FetchSink = std::function<void(const FetchRecord&)>;

  // ---- commands
  ImapResult<void> login(std::string_view user, std::string_view password);
  // AUTHENTICATE {mechanism}; `respond` turns each decoded challenge into the response bytes.
  ImapResult<void> authenticate(std::string_view mechanism,
                                const std::function<std::string(std::string_view challenge)>& respond);
  ImapResult<std::vector<std::string>> capability();
  ImapResult<SelectInfo> select(std::string_view mailbox);
  ImapResult<StatusValues> status(std::string_view mailbox, std::string_view items);
  // LIST {reference} {pattern}, both quoted (absent: "").
  ImapResult<std::vector<ListEntry>> list(std::optional<std::string_view> reference,
                                          std::optional<std::string_view> pattern);
  ImapResult<void> create(std::string_view mailbox);
  ImapResult<void> subscribe(std::string_view mailbox);
  // An empty set sends nothing and answers an empty list. A literal announced larger than
  // `max_literal` ends the command with TooLarge before any of it is read; the session is then
  // out of step with the server and must be dropped.
  ImapResult<FetchList> fetch(std::string_view sequence_set, std::string_view items,
                              std::size_t max_literal = kMaxLiteral);
  ImapResult<FetchList> uid_fetch(std::string_view uid_set, std::string_view items,
                                  std::size_t max_literal = kMaxLiteral);
  // The same commands handing each record to `sink` as soon as it is read, so that a large
  // answer is never held whole. EXISTS, RECENT, EXPUNGE and STATUS go to the queue; any other
  // untagged response fails the command (after its answer was read to the end).
  ImapResult<void> fetch_each(std::string_view sequence_set, std::string_view items, const FetchSink& sink,
                              std::size_t max_literal = kMaxLiteral);
  ImapResult<void> uid_fetch_each(std::string_view uid_set, std::string_view items, const FetchSink& sink,
                                  std::size_t max_literal = kMaxLiteral);
  ImapResult<FetchList> store(std::string_view sequence_set, std::string_view items);
  ImapResult<FetchList> uid_store(std::string_view uid_set, std::string_view items);
  ImapResult<std::set<std::uint32_t>> uid_search(std::string_view criteria);
  ImapResult<std::vector<std::uint32_t>> expunge();
  // UID EXPUNGE (UIDPLUS): expunges only the given UIDs.
  ImapResult<std::vector<std::uint32_t>> uid_expunge(std::string_view uid_set);
  ImapResult<void> uid_move(std::string_view uid_set, std::string_view mailbox);
  ImapResult<void> uid_copy(std::string_view uid_set, std::string_view mailbox);
  ImapResult<void> move(std::string_view sequence_set, std::string_view mailbox);
  ImapResult<void> copy(std::string_view sequence_set, std::string_view mailbox);
  // APPEND {mailbox} {flags} {n}: the message goes out only after the server's "+" (else Append).
  // Answers the new message's UID when the server reports it ([APPENDUID validity uid], UIDPLUS).
  ImapResult<std::optional<std::uint32_t>> append(std::string_view mailbox, std::string_view flags,
                                                  std::string_view message);
  ImapResult<void> logout();

  std::uint32_t tag() const { return tag_; }
  const std::vector<UnsolicitedResponse>& unsolicited() const { return unsolicited_; }
  // The response code of the last tagged OK ("APPENDUID 7 42", "READ-WRITE"); empty when it had none.
  const std::string& completion_code() const { return completion_code_; }

 private:
  using UntaggedSink = std::function<void(Response&)>;
  // read_response; with a sink, every complete untagged response is handed to it and dropped
  // from `buf` at once.
  ImapResult<void> read_answer(std::string& buf, const UntaggedSink* sink);
  ImapResult<void> stream_fetch(std::string_view command, const FetchSink& sink, std::size_t max_literal);
  ImapResult<FetchList> buffered_fetch(std::string_view command, std::size_t max_literal);
  ImapResult<void> fill();
  ImapResult<void> read_exact(std::string& buf, std::size_t n);
  ImapResult<void> write_command(std::string_view command);
  ImapResult<void> simple(std::string_view command);
  // Routes a response a collector did not take; answers false when it is handed back.
  bool route(const Response& r);
  ImapResult<FetchList> fetch_answer(std::string&& answer);

  std::unique_ptr<core::Stream> stream_;
  std::string rbuf_;
  std::size_t rpos_ = 0;
  std::uint32_t tag_ = 0;
  std::size_t literal_cap_ = kMaxLiteral;  // of the command being read
  std::string completion_code_;
  std::vector<UnsolicitedResponse> unsolicited_;
};

// Queues EXISTS, RECENT, EXPUNGE and STATUS, drops FLAGS (answers true); answers false for any
// other response, which goes back to the collector that did not take it.
bool route_unsolicited_response(const Response& r, std::vector<UnsolicitedResponse>& queue);

// Builds FETCH records from an untagged answer (exposed for the parser benchmark and fuzzing):
// FETCH responses become records, EXISTS/RECENT/EXPUNGE/STATUS go to `queue`, FLAGS is dropped,
// anything else is ParseUnexpected; unreadable bytes are ParseInvalid.
ImapResult<FetchList> parse_fetch_list(std::shared_ptr<const std::string> answer,
                                       std::vector<UnsolicitedResponse>& queue);

// Standard base64 (with padding), as AUTHENTICATE uses it.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pelinar::imap
