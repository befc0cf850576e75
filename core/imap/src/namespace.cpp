/*
 * Finds out which prefix and hierarchy delimiter the server uses for the user's own mailboxes, and
 * applies them to names. The NAMESPACE answer is parsed with a small cursor; if the server refuses
 * the command or the answer is unusable, the delimiter comes from a LIST of the root and the
 * prefix stays empty. The resulting PersonalNamespace is what name_in_namespace needs to build
 * full names.
 */
#include "pelinar/imap/namespace.hpp"

#include <cctype>

namespace pelinar::imap {

namespace {

// A cursor over one NAMESPACE line (its literals included).
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool eat(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void spaces() {
    while (at_ < s_.size() && s_[at_] == ' ') ++at_;
  }
  bool nil() {
    // at_ never passes the end of s_, so this subtraction cannot wrap around.
    if (s_.size() - at_ >= 3 && std::toupper(static_cast<unsigned char>(s_[at_])) == 'N' &&
        std::toupper(static_cast<unsigned char>(s_[at_ + 1])) == 'I' &&
        std::toupper(static_cast<unsigned char>(s_[at_ + 2])) == 'L') {
      at_ += 3;
      return true;
    }
    return false;
  }
  // A quoted string (escapes removed) or a literal; none for anything else.
  std::optional<std::string> string() {
    if (eat('"')) {
      std::string out;
      while (at_ < s_.size()) {
        char c = s_[at_++];
        if (c == '"') return out;
        if (c == '\r' || c == '\n') return std::nullopt;
        // The character after a backslash is taken as it is, so a delimiter sent as "\\" comes out
        // as a single backslash.
        if (c == '\\') {
          if (at_ >= s_.size()) return std::nullopt;
          c = s_[at_++];
        }
        out += c;
      }
      return std::nullopt;
    }
    if (eat('{')) {
      std::size_t n = 0, digits = 0;
      while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
        n = n * 10 + static_cast<std::size_t>(s_[at_++] - '0');
        // Checking inside the loop also stops a long row of digits from overflowing n.
        if (n > s_.size()) return std::nullopt;  // longer than anything the answer holds
        ++digits;
      }
      eat('+');
      // The count starts after the line break: {3} followed by CR LF and "ab/" gives "ab/". The
      // length check comes last because the eat calls move at_.
      if (digits == 0 || !eat('}') || !eat('\r') || !eat('\n') || s_.size() - at_ < n) return std::nullopt;
      std::string out(s_.substr(at_, n));
      at_ += n;
      return out;
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
};

// Only `s` is upper-cased, so `prefix` must be given in capitals.
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<PersonalNamespace> parse_personal_namespace(std::string_view untagged) {
  // The NAMESPACE response among the untagged ones; a literal's bytes may hold line breaks, so the
  // line is read from its start and ends wherever the reader stops.
  std::size_t at = 0;
  while (at < untagged.size()) {
    std::string_view rest = untagged.substr(at);
    if (starts_with_ascii_ci(rest, "* NAMESPACE ")) {
      // 12 is the length of "* NAMESPACE ". From (("INBOX." ".")) NIL NIL the steps below take
      // prefix "INBOX." and delimiter "."; further entries are not read.
      Reader r(rest.substr(12));
      r.spaces();
      // NIL here means there is no personal namespace, which the caller handles like a missing
      // answer.
      if (r.nil() || !r.eat('(')) return std::nullopt;
      r.spaces();
      if (!r.eat('(')) return std::nullopt;
      r.spaces();
      auto prefix = r.string();
      if (!prefix) return std::nullopt;
      r.spaces();
      PersonalNamespace ns{std::move(*prefix), {}};
      // A NIL delimiter means a flat hierarchy and is returned as an empty string.
      if (r.nil()) return ns;
      auto delimiter = r.string();
      if (!delimiter) return std::nullopt;
      ns.delimiter = std::move(*delimiter);
      return ns;
    }
    auto lf = rest.find('\n');
    if (lf == std::string_view::npos) break;
    at += lf + 1;
  }
  return std::nullopt;
}

ImapResult<PersonalNamespace> learn_personal_namespace(Session& session) {
  auto answer = session.run_command("NAMESPACE");
  if (answer) {
    if (auto ns = parse_personal_namespace(*answer)) return *ns;
  } else if (answer.error().kind != ImapError::Kind::Bad && answer.error().kind != ImapError::Kind::No) {
    return std::unexpected(answer.error());
  }
  // No NAMESPACE: the delimiter of the hierarchy's root, and no prefix.
  auto root = session.list(std::string_view(), std::string_view());
  if (!root) return std::unexpected(root.error());
  PersonalNamespace ns;
  if (!root->empty() && root->front().delimiter) ns.delimiter = *root->front().delimiter;
  return ns;
}

std::string name_in_namespace(const PersonalNamespace& ns, std::string_view name) {
  if (ns.prefix.empty()) return std::string(name);
  std::string out = ns.prefix;
  if (!ns.delimiter.empty() && !out.ends_with(ns.delimiter)) out += ns.delimiter;
  // Compared after the delimiter is added: with prefix "INBOX" and delimiter ".", "INBOX.Sent"
  // stays unchanged, while "INBOXES" becomes "INBOX.INBOXES".
  if (name.starts_with(out)) return std::string(name);
  out += name;
  return out;
}

}  // namespace pelinar::imap
