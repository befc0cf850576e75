// Regular expressions for untrusted mail text, on RE2 (linear time, no backtracking).
//
// Our patterns are written in the usual Perl-like syntax with these meanings:
//   - `\s`, `\d`, `\w` and `\b` are ASCII classes; `\s` is space, tab, line feed, vertical tab,
//     form feed and carriage return;
//   - "(?i)" folds ASCII letters only (accented letters are listed where they are meant);
//   - "(?s)" lets `.` match a line feed; there is no multi-line mode, so `^`/`$` are the ends of
//     the whole text; `.` is one Unicode scalar value; matching is leftmost-first;
//   - a search for all matches goes on after the end of the previous match, one character
//     further after an empty match.
// RE2 differs in three places, so `translate_pattern` rewrites a pattern before compiling it:
// its `\s` lacks the vertical tab, its case folding is Unicode-wide (the Kelvin sign matches
// "k", "ſ" matches "s", "Á" matches "[aá]"), and it refuses repetition counts above 1000. The
// rewrite spells `\s`/`\S` as explicit classes, turns every ASCII letter under "(?i)" into a
// two-letter class ("k" → "[kK]", "[a-f]" → "[a-fA-F]") and drops the flag, and splits a count
// above 1000 into two repetitions. `\u{…}` is written as RE2's `\x{…}`.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}


namespace pelinar::core {

// The RE2 form of a pattern written in our dialect (see above).
std::string translate_pattern(std::string_view pattern);

// One match: byte offsets into the searched text, and the groups (0 is the whole match).
struct PatternMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  // One entry per group; nullopt when the group did not take part in the match.
  std::vector<std::optional<std::string_view>> groups;

  std::string_view text() const { return *groups[0]; }
  bool has(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
  // The group's text, empty when it did not take part.
  std::string_view group(std::size_t i) const { return has(i) ? *groups[i] : std::string_view{}; }
};

class Pattern {
 public:
  // Compiles `pattern` (our dialect). A pattern that does not compile leaves ok() false and
  // then never matches; every fixed pattern of the code base is checked by the tests.
  explicit Pattern(std::string_view pattern);
  // For the code base's own constant patterns: one that does not compile is a programming
  // error, so this stops the process with the pattern and RE2's message instead of matching
  // nothing unnoticed.
  static Pattern fixed(std::string_view pattern);
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  bool ok() const;
  const std::string& error() const;
  const std::string& re2_pattern() const { return translated_; }

  // Whether the pattern matches anywhere in the text.
  bool search(std::string_view text) const;
  // The first match that begins at or after byte `start` (`^`, `\b` still see the text before).
  std::optional<PatternMatch> find(std::string_view text, std::size_t start = 0) const;
  // The match that begins exactly at byte `pos`, if any (the text before `pos` is context).
  std::optional<PatternMatch> match_at(std::string_view text, std::size_t pos) const;
  // All matches, left to right, with the dialect's rule for going on after a match.
  std::vector<PatternMatch> find_all(std::string_view text, std::size_t limit = SIZE_MAX) const;
  // Calls `fn` for each match of find_all order; stops early when `fn` returns false.
  void for_each(std::string_view text, const std::function<bool(const PatternMatch&)>& fn) const;
  // Every match replaced by the literal text `replacement`.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // Every match replaced by what `fn` gives for it.
  std::string replace_all(std::string_view text, const std::function<std::string(const PatternMatch&)>& fn) const;

 private:
  std::optional<PatternMatch> match(std::string_view text, std::size_t start, bool anchored) const;
  std::string translated_;
  std::unique_ptr<re2::RE2> re_;
};

// Several patterns searched in one pass, to learn which of them match anywhere in a text, so
// that the others need not run at all.
class PatternSet {
 public:
  explicit PatternSet(const std::vector<std::string>& patterns);  // our dialect
  ~PatternSet();
  PatternSet(PatternSet&&) noexcept;

  bool ok() const { return ok_; }
  // For each pattern, whether it matches somewhere in the text; none when the set could not
  // decide (it did not compile, or its automaton ran out of memory): then try every pattern.
  std::optional<std::vector<bool>> matching(std::string_view text) const;

 private:
  struct Impl;
  std::size_t size_ = 0;
  bool ok_ = false;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelinar::core
