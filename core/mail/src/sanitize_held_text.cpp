#include "sanitize_held_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "html_syntax.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::core::sanitizer {

namespace {

// Shorter runs save the parser too little for the stand-in's four bytes and its bookkeeping
// (measured: 8 bytes gives the report table 10 % over 16, and less is no better).
constexpr std::size_t kMinRun = 8;

// Planes 15 and 16 less their noncharacters: one stand-in for each of up to 131,068 runs.
constexpr std::uint32_t kPlane15 = 0xF0000;
constexpr std::uint32_t kPlane16 = 0x100000;
constexpr std::size_t kPerPlane = 0xFFFE;
constexpr std::size_t kMaxRuns = 2 * kPerPlane;
// Their UTF-8 starts with one of these bytes, which nothing else the parser gives back starts with
// once the input has none.
constexpr unsigned char kLeadPlane15 = 0xF3;
constexpr unsigned char kLeadPlane16 = 0xF4;

enum ByteKind : std::uint8_t { kMarkup, kPlain, kBlank, kLead };

// How a run reads each byte: characters the tokenizer or the tree builder give a meaning of their
// own end it (markup, the characters that end comments and CDATA sections together with their
// neighbours, NUL, CR and the controls the decoder replaces); a byte from 0x80 starts a sequence
// checked on its own.
constexpr std::array<ByteKind, 256> kByteKind = [] {
  std::array<ByteKind, 256> t{};
  for (unsigned c = 0x20; c < 0x7F; ++c) t[c] = kPlain;
  for (unsigned char c : {'<', '>', '&', '-', '!', ']'}) t[c] = kMarkup;
  for (unsigned char c : {' ', '\t', '\n', '\f'}) t[c] = kBlank;
  for (unsigned c = 0x80; c < 0x100; ++c) t[c] = kLead;
  return t;
}();

// The length of the well-formed UTF-8 character at `i` when the parser keeps it as it is (not a
// C1 control, noncharacter or byte order mark, nothing from planes 15 and 16), else 0.
std::size_t plain_multibyte_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c >= kLeadPlane15 || s.substr(i, 3) == "\xEF\xBB\xBF" || noncharacter_width(s, i)) return 0;
  return text::utf8_sequence_length(s, i);
}

// The runs worth holding in the data state's text: maximal stretches of plain characters that start
// and end with one other than whitespace, at least kMinRun bytes long.
std::vector<std::string_view> runs_in(std::string_view html, const std::vector<ByteRange>& text) {
  std::vector<std::string_view> runs;
  for (auto [begin, end] : text) {
    std::size_t i = begin;
    while (i < end && runs.size() < kMaxRuns) {
      // The next character that may start a run.
      ByteKind kind = kByteKind[static_cast<unsigned char>(html[i])];
      std::size_t len = kind == kLead ? plain_multibyte_length(html, i) : 1;
      if (kind == kMarkup || kind == kBlank || len == 0) {
        // A character reference reads the letters, digits, '#' and ';' after its '&': a stand-in
        // among them would change what it reads.
        if (html[i++] == '&')
          while (i < end && (is_ascii_alpha(html[i]) || (html[i] >= '0' && html[i] <= '9') || html[i] == '#' ||
                             html[i] == ';'))
            ++i;
        continue;
      }
      std::size_t start = i;
      i += len;
      std::size_t last = i;  // the end of its last character other than whitespace
      while (i < end) {
        kind = kByteKind[static_cast<unsigned char>(html[i])];
        if (kind == kMarkup) break;
        len = kind == kLead ? plain_multibyte_length(html, i) : 1;
        if (len == 0 || i + len > end) break;
        i += len;
        if (kind != kBlank) last = i;
      }
      if (last - start >= kMinRun) runs.push_back(html.substr(start, last - start));
    }
  }
  return runs;
}

void append_stand_in(std::string& out, std::size_t k) {
  std::uint32_t cp = k < kPerPlane ? kPlane15 + static_cast<std::uint32_t>(k)
                                   : kPlane16 + static_cast<std::uint32_t>(k - kPerPlane);
  out += static_cast<char>(0xF0 | (cp >> 18));
  out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

HeldText::HeldText(std::vector<std::string_view> runs) : runs_(std::move(runs)), met_(runs_.size(), false) {
  for (auto r : runs_) held_bytes_ += r.size();
}

bool HeldText::has_stand_in(std::string_view s) {
  return std::memchr(s.data(), kLeadPlane15, s.size()) || std::memchr(s.data(), kLeadPlane16, s.size());
}

std::optional<std::size_t> HeldText::run_at(std::string_view s, std::size_t i) const {
  if (i + 4 > s.size()) return std::nullopt;
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  std::uint32_t cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  std::size_t k;
  if (cp >= kPlane15 && cp < kPlane15 + kPerPlane) k = cp - kPlane15;
  else if (cp >= kPlane16 && cp < kPlane16 + kPerPlane) k = cp - kPlane16 + kPerPlane;
  else return std::nullopt;
  if (k >= runs_.size()) return std::nullopt;
  return k;
}

void HeldText::meet(std::size_t k) {
  if (met_[k]) bad_ = true;
  met_[k] = true;
  ++met_count_;
}

std::string_view HeldText::expand(std::string_view s, std::string& scratch) {
  scratch.clear();
  std::size_t at = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c != kLeadPlane15 && c != kLeadPlane16) continue;
    scratch.append(s.substr(at, i - at));
    if (auto k = run_at(s, i)) {
      scratch.append(runs_[*k]);
      meet(*k);
    } else {
      bad_ = true;
    }
    i += 3;
    at = i + 1;
  }
  if (at < s.size()) scratch.append(s.substr(at));
  return scratch;
}

void HeldText::mark(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c != kLeadPlane15 && c != kLeadPlane16) continue;
    if (auto k = run_at(s, i)) meet(*k);
    else bad_ = true;
    i += 3;
  }
}

std::uint32_t highest_numeric_reference(std::string_view s) {
  std::uint32_t highest = 0;
  for (std::size_t i = s.find("&#"); i != std::string_view::npos; i = s.find("&#", i + 2)) {
    std::size_t k = i + 2;
    bool hex = k < s.size() && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    std::uint64_t value = 0;
    for (; k < s.size(); ++k) {
      char d = s[k];
      int digit = d >= '0' && d <= '9'          ? d - '0'
                  : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                  : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                : -1;
      if (digit < 0) break;
      value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit), UINT32_MAX);
    }
    highest = std::max(highest, static_cast<std::uint32_t>(value));
  }
  return highest;
}

ParseText::ParseText(std::string_view html, const MarkupScan& scan, bool hold_text) : html_(html) {
  if (!scan.cuts.empty()) {
    // Text is held only where nothing is cut: a cut can join the halves of a reference, and the
    // checks below read the text as the parser gets it.
    storage_ = *apply_cuts(html, scan);
    copied_ = true;
    highest_reference_ = highest_numeric_reference(storage_);
    return;
  }
  highest_reference_ = highest_numeric_reference(html);
  bool stand_ins_free = highest_reference_ < kPlane15 && !std::memchr(html.data(), kLeadPlane15, html.size()) &&
                        !std::memchr(html.data(), kLeadPlane16, html.size());
  if (!hold_text || !stand_ins_free) return;
  held_ = HeldText(runs_in(html, scan.text));
  if (held_.empty()) return;
  copied_ = true;
  storage_.reserve(html.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < held_.runs().size(); ++k) {
    std::string_view run = held_.runs()[k];
    auto begin = static_cast<std::size_t>(run.data() - html.data());
    storage_.append(html.substr(at, begin - at));
    append_stand_in(storage_, k);
    at = begin + run.size();
  }
  storage_.append(html.substr(at));
}

}  // namespace pelinar::core::sanitizer
