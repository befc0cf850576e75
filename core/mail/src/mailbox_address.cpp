/*
 * Reads one mailbox, either a bare address or a name with the address in angle brackets, and
 * checks the address. read_mailbox finds the brackets, has read_name unquote the name and passes
 * the address to check_address, which splits it at the last "@" and checks user and domain by
 * separate rules. Failures come back as message texts in std::unexpected; no state is kept between
 * calls. check_address does not trim blanks, so its callers have to.
 */
#include "pelinar/core/mailbox_address.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kMissingParts = "Missing domain or user";
constexpr std::string_view kUnbalanced = "Unbalanced angle bracket";
constexpr std::string_view kInvalidUser = "Invalid email user";
constexpr std::string_view kInvalidDomain = "Invalid email domain";
constexpr std::string_view kInvalidInput = "Invalid input";

std::unexpected<std::string> fail(std::string_view what) { return std::unexpected(std::string(what)); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// RFC 5322 atext.
bool is_atext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's terminating zero, so without the second test a NUL byte would
  // count as atext.
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != 0;
}

// Valid UTF-8 without C1 controls; non-ASCII characters count as letters (RFC 6531).
bool utf8_ok(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = text::utf8_sequence_length(s, i);
    if (n == 0) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. A length of 2 ensures that the second byte
    // exists.
    if (n == 2 && static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    i += n;
  }
  return true;
}

// Accepts a quoted user or a run of atext and dots. check_address has already ruled out an empty
// one.
bool check_user(std::string_view user) {
  if (!utf8_ok(user)) return false;
  if (user.size() >= 2 && user.front() == '"' && user.back() == '"') {
    std::string_view inner = user.substr(1, user.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(inner[i]);
      if (is_control(c) && c != '\t') return false;
      // A bare quote inside the quotes is refused; an escaped one does not get here, because the
      // backslash branch steps over it.
      if (c == '"') return false;
      if (c == '\\') {
        if (++i >= inner.size() || is_control(static_cast<unsigned char>(inner[i]))) return false;
      }
    }
    return true;
  }
  for (unsigned char c : user)
    if (c < 0x80 && !is_atext(c) && c != '.') return false;
  return true;
}

// Tries an address literal in brackets, then a bare IPv6 address, then a dotted name. Whatever
// stands in brackets must be an IP address and is not tried as a name.
bool check_domain(std::string_view domain) {
  if (!utf8_ok(domain)) return false;
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    // inet_pton needs a terminated string, hence the copy. check_address has refused control
    // characters by now, so no NUL can cut it short.
    std::string inner(domain.substr(1, domain.size() - 2));
    unsigned char buf[16];
    if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
    return inet_pton(AF_INET, inner.c_str(), buf) == 1 || inet_pton(AF_INET6, inner.c_str(), buf) == 1;
  }
  {
    std::string s(domain);
    unsigned char buf[16];
    // Has to come before the label check, which refuses the colons of an address like "::1".
    if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return true;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label means a dot at the start or end, or two in a row. The limit of 63 counts
    // bytes, so non-ASCII letters use up more than one.
    if (label.empty() || label.size() > 63) return false;
    for (unsigned char c : label) {
      // Bytes from 0x80 up can pass unseen here because utf8_ok has checked the whole domain.
      bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The display name without the quotes of its quoted parts; none when it holds a control
// character or an unterminated quote.
std::expected<std::string, std::string> read_name(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (is_control(c) && c != '\t') return fail(kInvalidInput);
    if (c != '"') {
      name += static_cast<char>(c);
      continue;
    }
    // Starts behind the opening quote and stops on the closing one, which the outer loop then
    // steps over. Quoted and plain parts run together: "Doe, J." in quotes followed by Jr gives
    // Doe, J. Jr without the quotes.
    for (++i;; ++i) {
      if (i >= raw.size()) return fail(kInvalidInput);
      unsigned char q = static_cast<unsigned char>(raw[i]);
      if (is_control(q) && q != '\t') return fail(kInvalidInput);
      if (q == '"') break;
      if (q == '\\') {
        if (++i >= raw.size()) return fail(kInvalidInput);
        q = static_cast<unsigned char>(raw[i]);
        if (is_control(q) && q != '\t') return fail(kInvalidInput);
      }
      name += static_cast<char>(q);
    }
  }
  if (!utf8_ok(name)) return fail(kInvalidInput);
  // Trimming comes after unquoting, so blanks just inside the outer quotes go as well.
  return std::string(trim(name));
}

}  // namespace

std::expected<void, std::string> check_address(std::string_view address) {
  for (unsigned char c : address)
    if (is_control(c)) return fail(kInvalidInput);
  // The last "@" divides the address, because a quoted user may hold one itself: "a@b"@c has the
  // user "a@b", quotes included, and the domain c.
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return fail(kMissingParts);
  std::string_view user = address.substr(0, at), domain = address.substr(at + 1);
  if (user.empty() || domain.empty()) return fail(kMissingParts);
  if (!check_user(user)) return fail(kInvalidUser);
  if (!check_domain(domain)) return fail(kInvalidDomain);
  return {};
}

// Checks nothing. The result is empty without an "@" or with nothing after it, and it points into
// `address`, so it must not outlive that text.
std::string_view address_domain_part(std::string_view address) {
  std::size_t at = address.rfind('@');
  return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

std::expected<Mailbox, std::string> read_mailbox(std::string_view text) {
  std::string_view s = trim(text);
  // The address's angle brackets: the first "<" outside a quoted name.
  std::size_t lt = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash escapes just inside quotes, as in read_name. Skipping the next character keeps
    // an escaped quote from ending the quoted part.
    if (s[i] == '\\' && quoted) {
      ++i;
      continue;
    }
    if (s[i] == '"') quoted = !quoted;
    else if (s[i] == '<' && !quoted) {
      lt = i;
      break;
    }
  }
  Mailbox m;
  std::string_view address;
  if (lt == std::string_view::npos) {
    // The text ended inside a quoted part.
    if (quoted) return fail(kInvalidInput);
    if (s.find('>') != std::string_view::npos) return fail(kUnbalanced);
    address = s;
  } else {
    // Searching from the "<" on passes over a ">" inside the quoted name.
    std::size_t gt = s.find('>', lt);
    if (gt == std::string_view::npos) return fail(kUnbalanced);
    std::string_view inner = s.substr(lt + 1, gt - lt - 1);
    if (inner.find('<') != std::string_view::npos) return fail(kUnbalanced);
    // Nothing but blanks may follow the closing bracket, so a second mailbox after it is an error.
    if (!trim(s.substr(gt + 1)).empty()) return fail(kInvalidInput);
    auto name = read_name(trim(s.substr(0, lt)));
    if (!name) return std::unexpected(std::move(name.error()));
    m.name = std::move(*name);
    address = trim(inner);
  }
  // Both forms meet here, so a mailbox is returned only with a checked address. Empty brackets
  // fail as missing parts.
  if (auto r = check_address(address); !r) return std::unexpected(std::move(r.error()));
  m.address = std::string(address);
  return m;
}

}  // namespace pelinar::core
