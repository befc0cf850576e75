// Long runs of plain text kept out of the parse.
//
// gumbo reads text one character at a time, at some 50 ns a character: for most mail that is
// most of the parse. A run of text that holds no character with a meaning to the tokenizer (no
// '<', '&', '>', '-', '!', ']', NUL, CR or character the input decoder replaces), and that starts
// and ends with a character other than whitespace, does to the tree exactly what one such
// character does: the first character makes every change of insertion mode and every implied
// element that text makes there, and the others are appended to the same text node. So the parser
// reads one private-use character, a stand-in, for each run of the data state's text, and the
// serializer writes the run back wherever it finds its stand-in.
//
// The stand-ins come from planes 15 and 16, which an input may not use for this to hold: an input
// with a character from there, written or as a numeric reference, is parsed as it is. Where the
// pre-parse tokenizer's idea of the text differs from the parser's (a run the parser reads inside
// a tag or a comment, or drops in a frameset), a stand-in is missing from the tree or found twice;
// the caller then parses the input as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sanitize_limit.hpp"

namespace pelinar::core::sanitizer {

// The held runs and which of their stand-ins the serializer has met.
class HeldText {
 public:
  HeldText() = default;
  explicit HeldText(std::vector<std::string_view> runs);

  bool empty() const { return runs_.empty(); }
  // runs()[k] is the run whose stand-in is number k, in the order of the input.
  const std::vector<std::string_view>& runs() const { return runs_; }
  std::size_t held_bytes() const { return held_bytes_; }

  // Whether `s` (text from the tree) holds a stand-in.
  static bool has_stand_in(std::string_view s);
  // `s` with every stand-in replaced by its run, written into `scratch`; marks them as met.
  std::string_view expand(std::string_view s, std::string& scratch);
  // Marks the stand-ins of text that is not written (content dropped with its element).
  void mark(std::string_view s);
  // Every stand-in met exactly once: the tree is the one the input itself gives.
  bool each_met_once() const { return !bad_ && met_count_ == runs_.size(); }

 private:
  // The run of the stand-in at `s[i]` (which has_stand_in found), or nothing when it is unknown.
  std::optional<std::size_t> run_at(std::string_view s, std::size_t i) const;
  void meet(std::size_t k);

  std::vector<std::string_view> runs_;
  std::vector<bool> met_;
  std::size_t met_count_ = 0;
  std::size_t held_bytes_ = 0;
  bool bad_ = false;
};

// The highest value a numeric character reference in `s` gives ("&#...", "&#x..."), saturated at
// UINT32_MAX; 0 when there is none.
std::uint32_t highest_numeric_reference(std::string_view s);

// The text the parser reads: the input less the scan's cuts or, when nothing is cut and
// `hold_text`, with each long run of the scan's text replaced by its stand-in.
class ParseText {
 public:
  ParseText(std::string_view html, const MarkupScan& scan, bool hold_text);
  ParseText(const ParseText&) = delete;
  ParseText& operator=(const ParseText&) = delete;

  std::string_view text() const { return copied_ ? std::string_view(storage_) : html_; }
  HeldText& held() { return held_; }
  // The highest numeric character reference in text().
  std::uint32_t highest_reference() const { return highest_reference_; }

 private:
  std::string_view html_;
  std::string storage_;
  bool copied_ = false;
  HeldText held_;
  std::uint32_t highest_reference_ = 0;
};

}  // namespace pelinar::core::sanitizer
