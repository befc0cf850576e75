/*
 * Compiles a small regular-expression dialect with RE2 and runs searches, iteration and
 * replacement over UTF-8 text. translate_pattern first rewrites a pattern into RE2 syntax; a
 * construct it refuses becomes "(?", which RE2 rejects, so the refusal surfaces like any syntax
 * error. Pattern holds one compiled expression: find and match_at go through match, while find_all
 * and both forms of replace_all build on for_each, which repeats find along the text. PatternSet
 * translates in the same way but tests many patterns in one pass, and tells which of them matched,
 * not where.
 */
#include "pelinar/core/pattern.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Class members for \s, without brackets so that they can also stand inside a larger class. RE2's
// own \s leaves out \v.
constexpr std::string_view kSpaceChars = "\\t\\n\\v\\f\\r ";

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Expects an ASCII letter; callers test ascii_alpha first, since other bytes would be shifted by
// 32 as well.
char other_case(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c + 32); }

// Length of the UTF-8 sequence starting with byte c (1 for ASCII and stray bytes).
std::size_t seq_len(std::string_view p, std::size_t i) { return unicode::decode(p, i).len; }

// Translates a bracket expression starting at p[i] == '['; returns the index after its ']'.
std::size_t translate_class(std::string_view p, std::size_t i, bool icase, std::string& out) {
  out += '[';
  ++i;
  if (i < p.size() && p[i] == '^') {
    out += '^';
    ++i;
  }
  std::string extra;  // the other-case letters under (?i)
  bool first = true;
  // A ']' directly after "[" or "[^" is a literal member, so "[]a]" holds ']' and 'a'.
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    if (p[i] == '\\' && i + 1 < p.size()) {
      const char d = p[i + 1];
      if (d == 's') out += kSpaceChars;
      else if (d == 'S' || d == 'W' || d == 'D') return std::string::npos;  // not used, not supported
      else if (d == 'u' && i + 2 < p.size() && p[i + 2] == '{') {
        const std::size_t close = p.find('}', i + 3);
        if (close == std::string_view::npos) return std::string::npos;
        out += "\\x";
        out.append(p.substr(i + 2, close - i - 1));
        i = close + 1;
        continue;
      } else {
        out += '\\';
        out += d;
      }
      i += 2;
      continue;
    }
    const std::size_t len = seq_len(p, i);
    // A range a-z (the '-' not last in the class).
    if (len == 1 && i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      const char lo = p[i], hi = p[i + 2];
      out += lo;
      out += '-';
      out += hi;
      // Both ends must have the same case: "a-f" gains "A-F", but flipping "A-z" would give the
      // reversed range "a-Z", which RE2 rejects.
      if (icase && ascii_alpha(lo) && ascii_alpha(hi) && (std::islower(lo) != 0) == (std::islower(hi) != 0)) {
        extra += other_case(lo);
        extra += '-';
        extra += other_case(hi);
      }
      i += 3;
      continue;
    }
    out.append(p.substr(i, len));
    if (icase && len == 1 && ascii_alpha(p[i])) extra += other_case(p[i]);
    i += len;
  }
  // The pattern ended before the closing ']'; npos makes translate_pattern give up on the whole
  // pattern.
  if (i >= p.size()) return std::string::npos;
  out += extra;
  out += ']';
  return i + 1;
}

}  // namespace

std::string translate_pattern(std::string_view p) {
  std::string out;
  bool icase = false;
  std::size_t i = 0;
  // Leading flag group such as "(?is)".
  if (p.starts_with("(?")) {
    std::size_t j = 2;
    bool flags_only = true;
    bool s = false, ci = false;
    while (j < p.size() && p[j] != ')') {
      if (p[j] == 'i') ci = true;
      else if (p[j] == 's') s = true;
      else {
        flags_only = false;
        break;
      }
      ++j;
    }
    // The i flag is not handed to RE2, whose folding covers Unicode; instead the loop below writes
    // both cases of plain ASCII letters, so "(?is)ab" becomes "(?s)[aA][bB]". A start such as
    // "(?:" leaves i at 0 and is read as an ordinary group.
    if (flags_only && j < p.size() && j > 2) {
      icase = ci;
      if (s) out += "(?s)";
      i = j + 1;
    }
  }
  // These are offsets into out, not into the pattern: the starts of the groups still open, and the
  // start of the last item a count can repeat.
  std::vector<std::size_t> group_starts;
  std::size_t atom_start = std::string::npos;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      atom_start = out.size();
      const char d = p[i + 1];
      if (d == 's') {
        out += '[';
        out += kSpaceChars;
        out += ']';
      } else if (d == 'S') {
        out += "[^";
        out += kSpaceChars;
        out += ']';
      } else if (d == 'u' && i + 2 < p.size() && p[i + 2] == '{') {
        const std::size_t close = p.find('}', i + 3);
        if (close == std::string_view::npos) return "(?";  // refuses to compile
        out += "\\x";
        out.append(p.substr(i + 2, close - i - 1));
        i = close + 1;
        continue;
      } else {
        out += '\\';
        out += d;
      }
      i += 2;
    } else if (c == '[') {
      atom_start = out.size();
      i = translate_class(p, i, icase, out);
      if (i == std::string::npos) return "(?";
    } else if (c == '(') {
      group_starts.push_back(out.size());
      out += '(';
      ++i;
      if (i < p.size() && p[i] == '?') {
        if (i + 1 < p.size() && p[i + 1] == ':') {
          out += "?:";
          i += 2;
        } else {
          return "(?";  // inline flags and named groups are not part of the dialect we use
        }
      }
    } else if (c == ')') {
      out += ')';
      ++i;
      if (!group_starts.empty()) {
        // A count after ')' repeats the whole group, so the item starts at the matching '('.
        atom_start = group_starts.back();
        group_starts.pop_back();
      }
    } else if (c == '{') {
      // A counted repetition {m}, {m,} or {m,n}; RE2 refuses counts above 1000.
      const std::size_t close = p.find('}', i);
      if (close == std::string_view::npos) return "(?";
      const std::string_view body = p.substr(i + 1, close - i - 1);
      const std::size_t comma = body.find(',');
      // Stays 0 for {m} and {m,}, which are copied unchanged and left for RE2 to judge.
      std::size_t hi = 0;
      bool big = false;
      if (comma != std::string_view::npos && comma + 1 < body.size()) {
        hi = std::stoul(std::string(body.substr(comma + 1)));
        big = hi > 1000;
      }
      if (!big) {
        out.append(p.substr(i, close - i + 1));
      } else {
        // Splits the count over two copies of the item: "a{5,1500}" becomes "a{5,1000}a{0,500}",
        // which still accepts 5 to 1500 repetitions. The limit of 2000 keeps the second count
        // within RE2's 1000.
        const std::size_t lo = std::stoul(std::string(body.substr(0, comma)));
        if (atom_start == std::string::npos || lo > 1000 || hi > 2000) return "(?";
        const std::string atom = out.substr(atom_start);
        if (atom.find('(') != std::string::npos) return "(?";  // would renumber groups
        out += "{" + std::to_string(lo) + ",1000}" + atom + "{0," + std::to_string(hi - 1000) + "}";
      }
      i = close + 1;
    } else if (icase && ascii_alpha(c)) {
      atom_start = out.size();
      out += '[';
      out += c;
      out += other_case(c);
      out += ']';
      ++i;
    } else {
      // Operators are not items to repeat, so they leave atom_start where it was.
      if (c != '*' && c != '+' && c != '?' && c != '|') atom_start = out.size();
      const std::size_t len = seq_len(p, i);
      out.append(p.substr(i, len));
      i += len;
    }
  }
  return out;
}

Pattern::Pattern(std::string_view pattern) : translated_(translate_pattern(pattern)) {
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingUTF8);
  opts.set_log_errors(false);
  // Leftmost-first matching: the earlier alternative wins, so "a|ab" finds "a" in "ab".
  opts.set_longest_match(false);
  // RE2's default memory budget (8 MiB per pattern, mostly its DFA cache): with some sixty
  // fixed patterns alive for the whole run, a larger budget would let a long session hold
  // hundreds of MiB of automaton states.
  re_ = std::make_unique<RE2>(translated_, opts);
}

// For patterns that must compile: a failure prints both the given and the translated form, then
// ends the process instead of returning an unusable Pattern.
Pattern Pattern::fixed(std::string_view pattern) {
  Pattern p(pattern);
  if (!p.ok()) {
    std::fprintf(stderr, "pevný vzor sa nedá zostaviť: %.*s (%s): %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), p.re2_pattern().c_str(), p.error().c_str());
    std::abort();
  }
  return p;
}

Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

// A moved-from Pattern has no RE2 object, so it counts as not ok and its searches find nothing.
bool Pattern::ok() const { return re_ && re_->ok(); }
const std::string& Pattern::error() const {
  static const std::string none;
  return re_ ? re_->error() : none;
}

bool Pattern::search(std::string_view text) const {
  if (!ok()) return false;
  // Asking for no submatches spares RE2 the work of locating the match.
  return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<PatternMatch> Pattern::find(std::string_view text, std::size_t start) const {
  return match(text, start, false);
}

std::optional<PatternMatch> Pattern::match_at(std::string_view text, std::size_t pos) const {
  return match(text, pos, true);
}

std::optional<PatternMatch> Pattern::match(std::string_view text, std::size_t start, bool anchored) const {
  // A start equal to the text size is allowed, because an empty match can lie at the very end;
  // for_each depends on this.
  if (!ok() || start > text.size()) return std::nullopt;
  const int n = re_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
  // The whole text is passed along with start, rather than a suffix, so that ^ and \b still see
  // what precedes start and the offsets below count from the beginning of text.
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), start, text.size(),
                  anchored ? RE2::ANCHOR_START : RE2::UNANCHORED, sub.data(), n))
    return std::nullopt;
  PatternMatch m;
  m.begin = static_cast<std::size_t>(sub[0].data() - text.data());
  m.end = m.begin + sub[0].size();
  m.groups.reserve(sub.size());
  for (const auto& s : sub) {
    // A null pointer marks a group that took no part in the match; a group that matched nothing
    // has a pointer and becomes an empty string.
    if (s.data() == nullptr) m.groups.emplace_back(std::nullopt);
    else m.groups.emplace_back(std::string_view(s.data(), s.size()));
  }
  return m;
}

void Pattern::for_each(std::string_view text, const std::function<bool(const PatternMatch&)>& fn) const {
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    auto m = find(text, pos);
    if (!m) break;
    if (m->begin == m->end) {
      // An empty match: go on one character further; an empty match right where the previous
      // match ended is not reported.
      pos = m->end < text.size() ? m->end + unicode::decode(text, m->end).len : text.size() + 1;
      // With "a*" on "baa" the reported matches are 0-0 and 1-3; the empty one at 3 is dropped
      // here. pos has already moved on, so the loop still ends.
      if (last_end && *last_end == m->end) continue;
    } else {
      pos = m->end;
    }
    last_end = m->end;
    if (!fn(*m)) break;
  }
}

std::vector<PatternMatch> Pattern::find_all(std::string_view text, std::size_t limit) const {
  std::vector<PatternMatch> all;
  // The callback stores a match before it checks the limit, so zero has to be handled up front.
  if (limit == 0) return all;
  for_each(text, [&](const PatternMatch& m) {
    all.push_back(m);
    return all.size() < limit;
  });
  return all;
}

std::string Pattern::replace_all(std::string_view text, std::string_view replacement) const {
  return replace_all(text, [&](const PatternMatch&) { return std::string(replacement); });
}

std::string Pattern::replace_all(std::string_view text,
                                 const std::function<std::string(const PatternMatch&)>& fn) const {
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for_each(text, [&](const PatternMatch& m) {
    if (!any) {
      out.reserve(text.size());
      any = true;
    }
    // Copies the stretch between the previous match and this one. Offsets refer to the original
    // text, so inserted replacements are not searched again: "a*" replaced by "x" turns "baa" into
    // "xbx".
    out.append(text.substr(copied, m.begin - copied));
    out += fn(m);
    copied = m.end;
    return true;
  });
  if (!any) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

struct PatternSet::Impl {
  RE2::Set set;
  explicit Impl(const RE2::Options& opts) : set(opts, RE2::UNANCHORED) {}
};

PatternSet::PatternSet(const std::vector<std::string>& patterns) : size_(patterns.size()) {
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingUTF8);
  opts.set_log_errors(false);
  impl_ = std::make_unique<Impl>(opts);
  ok_ = true;
  // Add numbers the patterns in order, which lets matching use its hits as positions in this
  // vector. A single rejected pattern makes the whole set unusable.
  for (const auto& p : patterns) {
    std::string error;
    if (impl_->set.Add(translate_pattern(p), &error) < 0) ok_ = false;
  }
  // RE2::Set needs Compile after the last Add and before the first Match.
  ok_ = ok_ && impl_->set.Compile();
}

// Impl is complete only in this source file, so the members that may destroy it are defined here.
PatternSet::~PatternSet() = default;
PatternSet::PatternSet(PatternSet&&) noexcept = default;

std::optional<std::vector<bool>> PatternSet::matching(std::string_view text) const {
  if (!ok_) return std::nullopt;
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo info{};
  // Match returns false both when nothing matched and when the search failed; info.kind tells them
  // apart. Callers get nullopt for a failure and an all-false vector for no match.
  if (!impl_->set.Match(re2::StringPiece(text.data(), text.size()), &hits, &info) && info.kind != re2::RE2::Set::kNoError)
    return std::nullopt;
  std::vector<bool> out(size_, false);
  for (int i : hits)
    if (i >= 0 && static_cast<std::size_t>(i) < size_) out[static_cast<std::size_t>(i)] = true;
  return out;
}

}  // namespace pelinar::core
