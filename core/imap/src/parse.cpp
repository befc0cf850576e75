/*
 * Reads one IMAP server response from the start of a byte buffer and fills a Response with what it
 * finds. `parse_response` clears the Response and runs a recursive-descent Parser, whose single
 * cursor `pos_` moves forward as the grammar methods call each other. `response` chooses by the
 * first byte between continuation, untagged and tagged forms. Any failure throws Stop out of the
 * nested calls and becomes an outcome: Incomplete, Invalid or TooLarge. Nothing is kept between
 * calls, so an incomplete response is parsed again from its first byte. Flags, atoms and other
 * pieces are views into the input, so the buffer must outlive their use.
 */
#include "pelinar/imap/parse.hpp"

#include <charconv>
#include <cstring>

#include "pelinar/core/text.hpp"

namespace pelinar::imap {

std::optional<std::string_view> IString::view() const {
  // A backslash is an escape only in the quoted form, where the bytes as sent differ from the
  // value; the caller then needs `value()`. In an atom or literal it is ordinary content.
  if (form_ == Form::Quoted && raw_.find('\\') != std::string_view::npos) return std::nullopt;
  return raw_;
}

// Resolves the escapes that `quoted()` leaves in place: the sent bytes a\"b give a"b.
std::string IString::value() const {
  if (form_ != Form::Quoted) return std::string(raw_);
  std::string out;
  out.reserve(raw_.size());
  for (std::size_t i = 0; i < raw_.size(); ++i) {
    if (raw_[i] == '\\' && i + 1 < raw_.size()) ++i;
    out += raw_[i];
  }
  return out;
}

// `status` goes back to Ok, which is also what a response without any status word shows, so `kind`
// has to be looked at first.
void Response::clear() {
  kind = Kind::Other;
  raw = tag = text = name = {};
  status = Status::Ok;
  code.reset();
  number = 0;
  atoms.clear();
  numbers.clear();
  items.clear();
  delimiter.reset();
  mailbox = {};
  status_items.clear();
}

namespace {

bool parse_u64(std::string_view s, std::uint64_t& v) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits. A longer text is refused even
  // if it only has leading zeros; a 20-digit text that overflows is caught by `from_chars`.
  if (s.empty() || s.size() > 20) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // `from_chars` stops quietly at the first non-digit, so the end pointer must be compared too:
  // "12x" would otherwise read as 12.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Goes through 64 bits so that 4294967296 is refused instead of wrapping to 0. `v` is written only
// on success.
bool parse_u32(std::string_view s, std::uint32_t& v) {
  std::uint64_t w;
  if (!parse_u64(s, w) || w > 0xffffffffu) return false;
  v = static_cast<std::uint32_t>(w);
  return true;
}

using core::text::ascii_iequals;

// atom-specials: "(" ")" "{" SP CTL "%" "*" DQUOTE "\" "]"; we accept "\" at the start of flags
// and "%", "*" in atoms where servers use them (LIST wildcards never come back, "\*" does).
inline bool is_atom_char(unsigned char c) {
  // Control bytes, the blank and everything from 0x7f up end an atom, so 8-bit text can only
  // arrive in a quoted string or literal.
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    // "[", "+" and "<" count as atom characters. Rules in which one of them is a separator, such
    // as the section in `fetch_item` or the tag in `response`, must test for it themselves.
    case '(': case ')': case '{': case '"': case '\\': case ']': case '%': case '*': return false;
    default: return true;
  }
}

// Carries no data: the reason lies in the Parser's `fail_`, which has to be set before each throw.
struct Stop {};  // thrown inside the parser only, caught in parse_response

class Parser {
 public:
  enum class Fail { None, Incomplete, Invalid, TooLarge };

  Parser(std::string_view in) : in_(in) {}

  std::string_view in_;
  std::size_t pos_ = 0;
  Fail fail_ = Fail::None;
  std::size_t missing_ = 0;
  std::size_t announced_ = 0;

  // `missing` is the number of bytes known to be lacking, which only `literal()` can tell; 0 means
  // that more input is needed but not how much.
  [[noreturn]] void incomplete(std::size_t missing = 0) {
    fail_ = Fail::Incomplete;
    missing_ = missing;
    throw Stop{};
  }
  [[noreturn]] void invalid() {
    fail_ = Fail::Invalid;
    throw Stop{};
  }

  // Running out of input is Incomplete, not Invalid. Since the scanning loops look at the byte
  // after a token to find its end, a token that touches the end of the buffer is incomplete as
  // well: "12" might still become "123".
  char peek() {
    if (pos_ >= in_.size()) incomplete();
    return in_[pos_];
  }
  bool at(char c) { return peek() == c; }
  void expect(char c) {
    if (peek() != c) invalid();
    ++pos_;
  }
  void sp() { expect(' '); }
  void crlf() {
    expect('\r');
    expect('\n');
  }

  std::string_view atom() {
    std::size_t start = pos_;
    while (is_atom_char(static_cast<unsigned char>(peek()))) ++pos_;
    if (pos_ == start) invalid();
    return in_.substr(start, pos_ - start);
  }

  // ASTRING-CHAR: atom chars plus "]".
  std::string_view astring_atom() {
    std::size_t start = pos_;
    for (;;) {
      unsigned char c = static_cast<unsigned char>(peek());
      if (!is_atom_char(c) && c != ']') break;
      ++pos_;
    }
    if (pos_ == start) invalid();
    return in_.substr(start, pos_ - start);
  }

  // No digits at all is invalid, because `parse_u64` refuses the empty text.
  std::uint64_t number64() {
    std::size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    std::uint64_t v;
    if (!parse_u64(in_.substr(start, pos_ - start), v)) invalid();
    return v;
  }
  std::uint32_t number32() {
    std::uint64_t v = number64();
    if (v > 0xffffffffu) invalid();
    return static_cast<std::uint32_t>(v);
  }

  // Answers the bytes between the quotes with their escapes still in them; IString resolves them
  // on demand.
  std::string_view quoted() {
    expect('"');
    std::size_t start = pos_;
    for (;;) {
      char c = peek();
      if (c == '"') break;
      if (c == '\r' || c == '\n') invalid();
      // Steps over the backslash so that the escaped byte cannot end the string. A line break is
      // refused in either position.
      if (c == '\\') {
        ++pos_;
        char e = peek();
        if (e == '\r' || e == '\n') invalid();
      }
      ++pos_;
    }
    std::string_view v = in_.substr(start, pos_ - start);
    ++pos_;
    return v;
  }

  // Reads "{n}", CR LF and then exactly n bytes, which may hold anything, line breaks and quotes
  // included.
  std::string_view literal() {
    expect('{');
    std::size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    std::uint64_t n;
    if (!parse_u64(in_.substr(start, pos_ - start), n)) invalid();
    if (at('+')) ++pos_;  // non-synchronising form, harmless in a response
    expect('}');
    crlf();
    // Checked before the data is waited for, so an oversized literal is reported as soon as its
    // header is in, with its size in `announced_`.
    if (n > kMaxLiteral) {
      fail_ = Fail::TooLarge;
      announced_ = static_cast<std::size_t>(n);
      throw Stop{};
    }
    std::size_t have = in_.size() - pos_;
    // With "{10}" announced and 4 bytes present, 6 are missing. That is a lower bound for the
    // whole response, as at least its closing CR LF follows the literal.
    if (have < n) incomplete(static_cast<std::size_t>(n) - have);
    std::string_view v = in_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return v;
  }

  // Only looks; the caller moves past the three bytes. "NI" at the end of the input is incomplete,
  // "NIX" is not NIL.
  bool nil_ahead() {
    if (pos_ + 3 > in_.size()) {
      // Not enough bytes to tell "NIL" from an atom that starts alike.
      std::string_view part = in_.substr(pos_);
      if (ascii_iequals(part, std::string_view("NIL").substr(0, part.size()))) incomplete();
      return false;
    }
    if (!ascii_iequals(in_.substr(pos_, 3), "NIL")) return false;
    // The byte after decides: "NILS" is an atom, "NIL)" is NIL, so the answer waits for that byte.
    if (pos_ + 3 == in_.size()) incomplete();
    return !is_atom_char(static_cast<unsigned char>(in_[pos_ + 3])) && in_[pos_ + 3] != ']';
  }

  // A bare atom other than NIL is invalid, unlike in `astring()`, where NIL would be an ordinary
  // name.
  IString nstring() {
    char c = peek();
    if (c == '"') return {IString::Form::Quoted, quoted()};
    if (c == '{') return {IString::Form::Literal, literal()};
    if (nil_ahead()) {
      pos_ += 3;
      return {};
    }
    invalid();
  }

  IString astring() {
    char c = peek();
    if (c == '"') return {IString::Form::Quoted, quoted()};
    if (c == '{') return {IString::Form::Literal, literal()};
    return {IString::Form::Atom, astring_atom()};
  }

  // A flag: "\" atom, "\*", or atom.
  std::string_view flag() {
    std::size_t start = pos_;
    if (at('\\')) {
      ++pos_;
      if (at('*')) {
        ++pos_;
        return in_.substr(start, 2);
      }
    }
    while (is_atom_char(static_cast<unsigned char>(peek()))) ++pos_;
    // Refuses an empty flag and a backslash with no name after it.
    if (pos_ == start || (pos_ == start + 1 && in_[start] == '\\')) invalid();
    return in_.substr(start, pos_ - start);
  }

  // Exactly one blank is taken between flags; a second one reaches `flag()` as an empty flag and
  // is invalid.
  void flag_list(std::vector<std::string_view>& out) {
    expect('(');
    if (at(')')) {
      ++pos_;
      return;
    }
    for (;;) {
      out.push_back(flag());
      if (at(')')) {
        ++pos_;
        return;
      }
      sp();
    }
  }

  // Any value of an unknown item or of ENVELOPE/BODYSTRUCTURE: atoms, numbers, strings,
  // literals and nested lists. Answers its bytes as sent.
  std::string_view value() {
    // The answer includes the outer parentheses or quotes, and for a literal also its "{n}"
    // header.
    std::size_t start = pos_;
    skip_value(0);
    return in_.substr(start, pos_ - start);
  }
  void skip_value(int depth) {
    // Bounds the recursion, since the nesting is chosen by the server: a value enclosed in 65
    // lists is refused.
    if (depth > 64) invalid();
    char c = peek();
    if (c == '(') {
      ++pos_;
      if (at(')')) {
        ++pos_;
        return;
      }
      for (;;) {
        // Noted before `skip_value` moves the cursor past the list.
        bool was_list = at('(');
        skip_value(depth + 1);
        if (at(')')) {
          ++pos_;
          return;
        }
        // The parts of a multipart BODYSTRUCTURE follow each other with no space between them
        // ("((…)(…) "MIXED")", RFC 3501 body-type-mpart); elsewhere values are space separated.
        if (was_list && at('(')) continue;
        sp();
      }
    }
    if (c == '"') {
      quoted();
      return;
    }
    if (c == '{') {
      literal();
      return;
    }
    if (c == '\\') {
      flag();
      return;
    }
    // Atoms here may carry a section ("BODY[HEADER]") as unknown item values sometimes do.
    std::size_t start = pos_;
    for (;;) {
      unsigned char ch = static_cast<unsigned char>(peek());
      if (ch == '[') {
        bracket_text();
        continue;
      }
      if (!is_atom_char(ch)) break;
      ++pos_;
    }
    // A byte that can start no value, such as ")" or a second blank, ends up here with nothing
    // read.
    if (pos_ == start) invalid();
  }

  // "[ … ]" with nested parentheses and strings; answers the text between the brackets.
  std::string_view bracket_text() {
    expect('[');
    std::size_t start = pos_;
    int depth = 0;
    for (;;) {
      char c = peek();
      // Only a "]" outside parentheses closes the text. One inside a string is never seen by this
      // loop, because `quoted()` and `literal()` leave the cursor after the whole string.
      if (c == ']' && depth == 0) break;
      if (c == '\r' || c == '\n') invalid();
      if (c == '(') ++depth;
      if (c == ')') {
        if (depth == 0) invalid();
        --depth;
      }
      if (c == '"') {
        quoted();
        continue;
      }
      if (c == '{') {
        literal();
        continue;
      }
      ++pos_;
    }
    std::string_view v = in_.substr(start, pos_ - start);
    ++pos_;
    return v;
  }

  // Text up to CRLF (not included).
  std::string_view text_to_eol() {
    std::size_t start = pos_;
    for (;;) {
      char c = peek();
      if (c == '\r') break;
      if (c == '\n') invalid();
      ++pos_;
    }
    return in_.substr(start, pos_ - start);
  }

  // resp-text: ["[" code "]" [SP]] text, after the status word.
  void resp_text(Response& r) {
    // Accepts a status word with nothing after it, as in "A1 OK" directly followed by CR LF.
    if (at('\r')) {
      crlf();
      return;
    }
    sp();
    if (at('[')) {
      ++pos_;
      std::size_t start = pos_;
      // For "[UIDNEXT 4392] Predicted", the name is "UIDNEXT", the args "4392" and the text
      // "Predicted". A code without args, such as "[ALERT]", stops at the bracket.
      while (peek() != ']' && peek() != ' ') {
        if (peek() == '\r' || peek() == '\n') invalid();
        ++pos_;
      }
      ResponseCode code;
      code.name = in_.substr(start, pos_ - start);
      if (code.name.empty()) invalid();
      if (at(' ')) {
        ++pos_;
        std::size_t astart = pos_;
        int depth = 0;
        for (;;) {
          char c = peek();
          if (c == '\r' || c == '\n') invalid();
          if (c == '(') ++depth;
          // A ")" without its "(" is kept as part of the args, where `bracket_text()` would refuse
          // it.
          if (c == ')' && depth > 0) --depth;
          if (c == ']' && depth == 0) break;
          if (c == '"') {
            quoted();
            continue;
          }
          ++pos_;
        }
        code.args = in_.substr(astart, pos_ - astart);
      }
      expect(']');
      r.code = code;
      if (at(' ')) ++pos_;
    }
    r.text = text_to_eol();
    crlf();
  }

  // Leaves `s` untouched when the word matches nothing, so `untagged` can go on to try its other
  // keywords.
  bool status_word(std::string_view w, Status& s) {
    if (ascii_iequals(w, "OK")) s = Status::Ok;
    else if (ascii_iequals(w, "NO")) s = Status::No;
    else if (ascii_iequals(w, "BAD")) s = Status::Bad;
    else if (ascii_iequals(w, "PREAUTH")) s = Status::PreAuth;
    else if (ascii_iequals(w, "BYE")) s = Status::Bye;
    else return false;
    return true;
  }

  void fetch_items(Response& r) {
    expect('(');
    if (at(')')) {
      ++pos_;
      crlf();
      return;
    }
    for (;;) {
      // The item is filled in place, and the reference holds only until the next `emplace_back`,
      // which may move the items.
      FetchItem& it = r.items.emplace_back();
      fetch_item(it);
      if (at(')')) {
        ++pos_;
        break;
      }
      sp();
    }
    crlf();
  }

  void fetch_item(FetchItem& it) {
    // Stops at "[" so that "BODY[TEXT]<0>" gives the name "BODY", the section "TEXT" and the
    // origin 0.
    std::size_t start = pos_;
    while (is_atom_char(static_cast<unsigned char>(peek())) && peek() != '[') ++pos_;
    std::string_view name = in_.substr(start, pos_ - start);
    if (name.empty()) invalid();
    it.name = name;
    if (at('[')) {
      // BODY[section]<origin>, BINARY[…], BODY.PEEK never comes back but is harmless.
      it.section = bracket_text();
      if (at('<')) {
        ++pos_;
        it.origin = number32();
        expect('>');
      }
      sp();
      // BODY with a section is message data and goes to `data`; without one it is the structure
      // and is handled below. Other names with a section keep their value as sent in `raw`.
      it.kind = ascii_iequals(name, "BODY") ? FetchItem::Kind::BodySection : FetchItem::Kind::Other;
      if (it.kind == FetchItem::Kind::BodySection) it.data = nstring();
      else it.raw = value();
      return;
    }
    sp();
    using K = FetchItem::Kind;
    if (ascii_iequals(name, "UID")) {
      it.kind = K::Uid;
      it.number = number32();
    } else if (ascii_iequals(name, "FLAGS")) {
      it.kind = K::Flags;
      flag_list(it.flags);
    } else if (ascii_iequals(name, "RFC822.SIZE")) {
      it.kind = K::Rfc822Size;
      it.number = number64();
    } else if (ascii_iequals(name, "RFC822")) {
      it.kind = K::Rfc822;
      it.data = nstring();
    } else if (ascii_iequals(name, "RFC822.HEADER")) {
      it.kind = K::Rfc822Header;
      it.data = nstring();
    } else if (ascii_iequals(name, "RFC822.TEXT")) {
      it.kind = K::Rfc822Text;
      it.data = nstring();
    } else if (ascii_iequals(name, "INTERNALDATE")) {
      it.kind = K::InternalDate;
      it.data = nstring();
    } else if (ascii_iequals(name, "ENVELOPE")) {
      it.kind = K::Envelope;
      // `value()` would also take an atom or a string, so the list form is demanded first.
      if (!at('(')) invalid();
      it.raw = value();
    } else if (ascii_iequals(name, "BODYSTRUCTURE") || ascii_iequals(name, "BODY")) {
      it.kind = K::BodyStructure;
      if (!at('(')) invalid();
      it.raw = value();
    } else if (ascii_iequals(name, "MODSEQ")) {
      it.kind = K::ModSeq;
      expect('(');
      it.number = number64();
      expect(')');
    } else {
      it.kind = K::Other;
      it.raw = value();
    }
  }

  void list_data(Response& r) {
    expect('(');
    if (!at(')')) {
      for (;;) {
        r.atoms.push_back(flag());
        // Leaves the ")" unread, so that the `expect` below serves the empty and the filled list
        // alike.
        if (at(')')) break;
        sp();
      }
    }
    expect(')');
    sp();
    if (at('"')) {
      r.delimiter = IString(IString::Form::Quoted, quoted());
    } else if (nil_ahead()) {
      pos_ += 3;
    } else {
      invalid();
    }
    sp();
    r.mailbox = astring();
    // LIST-EXTENDED data, if any, is skipped.
    while (at(' ')) {
      ++pos_;
      value();
    }
    crlf();
  }

  void status_data(Response& r) {
    r.mailbox = astring();
    sp();
    expect('(');
    if (!at(')')) {
      for (;;) {
        // Names and numbers alternate: "(MESSAGES 231 UNSEEN 4)" gives the pairs MESSAGES 231 and
        // UNSEEN 4.
        std::string_view item = atom();
        sp();
        std::uint64_t v = number64();
        r.status_items.emplace_back(item, v);
        if (at(')')) break;
        sp();
      }
    }
    expect(')');
    if (at(' ')) ++pos_;  // some servers end with a blank
    crlf();
  }

  void untagged(Response& r) {
    // "* " already taken.
    if (peek() >= '0' && peek() <= '9') {
      // The number comes before the keyword that gives it meaning: a count in "12 EXISTS", a
      // message's sequence number in "12 FETCH".
      r.number = number32();
      sp();
      std::string_view w = atom();
      if (ascii_iequals(w, "EXISTS")) {
        r.kind = Response::Kind::Exists;
        crlf();
      } else if (ascii_iequals(w, "RECENT")) {
        r.kind = Response::Kind::Recent;
        crlf();
      } else if (ascii_iequals(w, "EXPUNGE")) {
        r.kind = Response::Kind::Expunge;
        crlf();
      } else if (ascii_iequals(w, "FETCH")) {
        r.kind = Response::Kind::Fetch;
        sp();
        fetch_items(r);
      } else {
        r.kind = Response::Kind::Other;
        r.name = w;
        rest_of_other();
      }
      return;
    }
    std::string_view w = atom();
    if (status_word(w, r.status)) {
      r.kind = Response::Kind::Status;
      resp_text(r);
    } else if (ascii_iequals(w, "CAPABILITY")) {
      r.kind = Response::Kind::Capability;
      while (at(' ')) {
        ++pos_;
        // Tolerates a blank before the line end, which would otherwise be read as an empty atom.
        if (at('\r')) break;
        r.atoms.push_back(astring_atom());
      }
      crlf();
    } else if (ascii_iequals(w, "FLAGS")) {
      r.kind = Response::Kind::Flags;
      sp();
      flag_list(r.atoms);
      if (at(' ')) ++pos_;
      crlf();
    } else if (ascii_iequals(w, "LIST") || ascii_iequals(w, "LSUB")) {
      r.kind = ascii_iequals(w, "LIST") ? Response::Kind::List : Response::Kind::Lsub;
      sp();
      list_data(r);
    } else if (ascii_iequals(w, "SEARCH")) {
      r.kind = Response::Kind::Search;
      while (at(' ')) {
        ++pos_;
        if (at('\r')) break;
        if (at('(')) {  // CONDSTORE "(MODSEQ n)"
          value();
          continue;
        }
        r.numbers.push_back(number32());
      }
      crlf();
    } else if (ascii_iequals(w, "STATUS")) {
      r.kind = Response::Kind::MailboxStatus;
      sp();
      status_data(r);
    } else {
      r.kind = Response::Kind::Other;
      r.name = w;
      rest_of_other();
    }
  }

  // Untagged data we do not model (ENABLED, NAMESPACE, ID, ESEARCH, QUOTA, …): values up to CRLF.
  void rest_of_other() {
    // Walks value by value instead of searching for CR LF, because a literal may contain one. The
    // values are checked and dropped; only the name, and a leading number if there was one, stay
    // in the Response.
    while (at(' ')) {
      ++pos_;
      if (at('\r')) break;
      if (at('[')) {
        bracket_text();
        continue;
      }
      value();
    }
    crlf();
  }

  void response(Response& r) {
    char c = peek();
    if (c == '+') {
      ++pos_;
      r.kind = Response::Kind::Continuation;
      if (at('\r')) {
        crlf();
        return;
      }
      resp_text(r);
      return;
    }
    if (c == '*') {
      ++pos_;
      sp();
      untagged(r);
      return;
    }
    // tag: ASTRING-CHAR except "+"
    std::size_t start = pos_;
    for (;;) {
      unsigned char ch = static_cast<unsigned char>(peek());
      if ((!is_atom_char(ch) && ch != ']') || ch == '+') break;
      ++pos_;
    }
    if (pos_ == start) invalid();
    r.kind = Response::Kind::Tagged;
    r.tag = in_.substr(start, pos_ - start);
    sp();
    std::string_view w = atom();
    // A tagged line must carry a status word; anything else there is invalid.
    if (!status_word(w, r.status)) invalid();
    resp_text(r);
  }
};

}  // namespace

// Empty when the args are missing, not purely digits after trailing blanks are cut, or above
// 4294967295.
std::optional<std::uint32_t> ResponseCode::number() const {
  std::uint32_t v;
  std::string_view a = args;
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  if (!parse_u32(a, v)) return std::nullopt;
  return v;
}

// Splits at blanks after removing one parenthesis from each end: "(\Seen \*)" gives "\Seen" and
// "\*". Args without parentheses split the same way. Quotes have no meaning here, and the results
// are views into `args`.
std::vector<std::string_view> ResponseCode::atoms() const {
  std::vector<std::string_view> out;
  std::string_view a = args;
  if (!a.empty() && a.front() == '(') a.remove_prefix(1);
  if (!a.empty() && a.back() == ')') a.remove_suffix(1);
  std::size_t i = 0;
  while (i < a.size()) {
    while (i < a.size() && a[i] == ' ') ++i;
    std::size_t start = i;
    while (i < a.size() && a[i] != ' ') ++i;
    if (i > start) out.push_back(a.substr(start, i - start));
  }
  return out;
}

// On Complete, `raw` is the response with its CR LF and the result gives its length; bytes after
// it are left for the next call. On any other outcome `out` may be partly filled, and its `raw` is
// empty.
ParseResult parse_response(std::string_view input, Response& out) {
  out.clear();
  Parser p(input);
  try {
    p.response(out);
  } catch (const Stop&) {
    ParseResult r;
    switch (p.fail_) {
      case Parser::Fail::Incomplete:
        r.outcome = ParseResult::Outcome::Incomplete;
        r.missing = p.missing_;
        break;
      case Parser::Fail::TooLarge:
        r.outcome = ParseResult::Outcome::TooLarge;
        r.announced = p.announced_;
        break;
      default: r.outcome = ParseResult::Outcome::Invalid; break;
    }
    return r;
  }
  out.raw = input.substr(0, p.pos_);
  return {ParseResult::Outcome::Complete, p.pos_, 0, 0};
}

}  // namespace pelinar::imap
