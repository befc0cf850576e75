#include "pelinar/core/header_encoding.hpp"

#include <cstring>

#include "pelinar/core/base64.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

constexpr std::size_t kFoldAt = 78;
// 75 characters: "=?utf-8?b?" + 60 base64 characters + "?=" carry 45 bytes.
constexpr std::size_t kEncodedWordBytes = 45;
constexpr std::size_t kLongestRawWord = 900;
constexpr std::string_view kEncodedPrefix = "=?utf-8?b?";

bool is_atext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool all_atext(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_atext(c)) return false;
  return true;
}

std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t sp = text.find(' ', start);
    words.emplace_back(text.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) return words;
    start = sp + 1;
  }
}

// Words joined back with single blanks into tokens; `encode(word)` decides which words go into
// encoded words. Runs of such words (with empty words, i.e. extra blanks, between them) are
// encoded together.
template <class NeedsEncoding>
std::vector<HeaderToken> words_to_tokens(std::string_view text, NeedsEncoding needs) {
  std::vector<std::string> words = split_spaces(text);
  std::vector<HeaderToken> out;
  // Blanks before the next token: the one separating it from what stands before, plus one for
  // each empty word (a further blank of the text).
  std::size_t extra = 0;
  auto lead = [&] { return std::string(1 + extra, ' '); };
  std::size_t i = 0;
  while (i < words.size()) {
    if (words[i].empty()) {
      ++extra;
      ++i;
      continue;
    }
    if (!needs(words[i])) {
      out.push_back({lead(), words[i]});
      extra = 0;
      ++i;
      continue;
    }
    // A run: up to the last word needing encoding before a raw word or the end.
    std::size_t end = i + 1, last = i;
    while (end < words.size() && (words[end].empty() || needs(words[end]))) {
      if (!words[end].empty()) last = end;
      ++end;
    }
    std::string run = words[i];
    for (std::size_t k = i + 1; k <= last; ++k) run += " " + words[k];
    bool first = true;
    for (auto& w : encoded_words(run)) {
      out.push_back({first ? lead() : std::string(" "), std::move(w)});
      first = false;
    }
    extra = 0;
    i = last + 1;
  }
  // Blanks at the very end (one per trailing empty word) stay with the last token; blanks of a
  // text that is all blanks are dropped.
  if (!out.empty() && extra > 0) out.back().text += std::string(extra, ' ');
  return out;
}

bool looks_encoded(std::string_view w) { return w.find("=?") != std::string_view::npos; }

bool is_attribute_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("*'%()<>@,;:\\\"/[]?=", c) == nullptr;
}

}  // namespace

std::string fold_header(std::string_view name, const std::vector<HeaderToken>& tokens) {
  std::string out(name);
  out += ':';
  std::size_t line = out.size();
  bool first = true;
  for (const auto& t : tokens) {
    std::size_t add = t.lead.size() + t.text.size();
    if (!first && !t.lead.empty() && line + add > kFoldAt) {
      out += "\r\n";
      line = 0;
    }
    out += t.lead;
    out += t.text;
    line += add;
    first = false;
  }
  out += "\r\n";
  return out;
}

std::vector<std::string> encoded_words(std::string_view utf8) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t end = at;
    while (end < utf8.size()) {
      std::size_t n = text::utf8_sequence_length(utf8, end);
      if (n == 0) n = 1;  // a stray byte travels alone; the text was repaired before
      if (end + n - at > kEncodedWordBytes && end > at) break;
      end += n;
    }
    std::string word(kEncodedPrefix);
    append_base64_lines(word, utf8.substr(at, end - at));
    word += "?=";
    out.push_back(std::move(word));
    at = end;
  }
  return out;
}

std::vector<HeaderToken> unstructured_tokens(std::string_view text) {
  return words_to_tokens(text, [](const std::string& w) {
    return !printable_ascii(w) || looks_encoded(w) || w.size() > kLongestRawWord;
  });
}

std::vector<HeaderToken> phrase_tokens(std::string_view name) {
  if (name.empty()) return {};
  if (printable_ascii(name)) {
    bool atoms = true;
    for (const auto& w : split_spaces(name)) atoms = atoms && all_atext(w);
    if (atoms) return words_to_tokens(name, [](const std::string&) { return false; });
    std::string quoted = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    return {{" ", std::move(quoted)}};
  }
  return words_to_tokens(name, [](const std::string& w) { return !all_atext(w) || w.size() > kLongestRawWord; });
}

std::vector<HeaderToken> mailbox_list_tokens(const std::vector<Mailbox>& mailboxes) {
  std::vector<HeaderToken> out;
  for (std::size_t i = 0; i < mailboxes.size(); ++i) {
    const auto& m = mailboxes[i];
    if (m.name.empty()) {
      out.push_back({" ", m.address});
    } else {
      auto phrase = phrase_tokens(m.name);
      out.insert(out.end(), phrase.begin(), phrase.end());
      out.push_back({" ", "<" + m.address + ">"});
    }
    if (i + 1 < mailboxes.size()) out.back().text += ',';
  }
  return out;
}

std::vector<std::string> filename_parameters(std::string_view name) {
  if (printable_ascii(name)) {
    std::string p = "filename=\"";
    for (char c : name) {
      if (c == '"' || c == '\\') p += '\\';
      p += c;
    }
    p += '"';
    return {std::move(p)};
  }
  // RFC 2231: percent-encoded UTF-8, in pieces that each fit on a line and never split a
  // character.
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::size_t kPiece = 60;
  std::vector<std::string> pieces{""};
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = text::utf8_sequence_length(name, i);
    if (n == 0) n = 1;
    std::string encoded;
    for (std::size_t k = i; k < i + n; ++k) {
      unsigned char c = static_cast<unsigned char>(name[k]);
      if (is_attribute_char(c)) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      }
    }
    if (pieces.back().size() + encoded.size() > kPiece && !pieces.back().empty()) pieces.emplace_back();
    pieces.back() += encoded;
    i += n;
  }
  if (pieces.size() == 1) return {"filename*=utf-8''" + pieces[0]};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    out.push_back("filename*" + std::to_string(i) + "*=" + (i == 0 ? "utf-8''" : "") + pieces[i]);
  return out;
}

std::string header_with_parameters(std::string_view name, std::string_view value, const std::vector<std::string>& params) {
  std::vector<HeaderToken> tokens{{" ", std::string(value)}};
  for (const auto& p : params) {
    tokens.back().text += ';';
    tokens.push_back({" ", p});
  }
  return fold_header(name, tokens);
}

}  // namespace pelinar::core
