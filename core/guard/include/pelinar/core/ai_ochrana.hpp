// AI protection: what the local language model may see of a mail, and what it may bring back.
//
// Mail is written by strangers and the model reads it. The input side turns mail HTML into the
// text a human reader actually sees (hidden elements, white-on-white text, comments and
// never-shown elements left out), removes invisible characters and finds instruction-like
// phrases; every such event becomes a finding (`AiNalez`) that travels to the user with the
// answer. The output side (`check_ai_output`, `check_reply_draft`) treats the model's answer as
// untrusted too. Also here: the small text operations the spam score and the AI status share
// (`link_host`, `strip_diacritics_lower`, `is_off_device_url`).
//
// Everything is pure text processing on UTF-8: no I/O, no failure. The fixed pattern lists are
// compiled once, on first use (thread-safe), and then shared read-only by all threads. Every
// pattern runs on RE2, so no mail can make a match run for long.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelinar::core {

// One protection finding. `druh` is one of "skryty_text", "html_komentar", "neviditelne_znaky",
// "pokyn_pre_ai", "orezane", "vystup_pokyn", "odkaz_navyse", "adresa_navyse".
struct AiNalez {
  std::string druh;
  std::string popis;   // one Slovak sentence for the user
  std::string ukazka;  // a sample of the text concerned (finding_sample), may be empty
  bool operator==(const AiNalez&) const = default;
};
// {"druh", "popis", "ukazka"} in this order.
nlohmann::ordered_json to_json(const AiNalez& n);

// ---------------------------------------------------------------- input side

// The text without invisible and control characters, and how many were removed. Zero width
// joiner and variation selector 16 (emoji sequences) stay; tab, line feed and CR stay.
std::pair<std::string, std::size_t> remove_invisible_chars(std::string_view text);

// Lower case without the diacritics of Slovak, Czech and common Latin-1 letters.
std::string strip_diacritics_lower(std::string_view text);

// Samples of the instruction-like phrases in the text (normalised form), by position; at most
// 5 from the first pattern that matches and one from each later pattern.
std::vector<std::string> find_instruction_patterns(std::string_view text);

// The lower-case host of a URL or of link text; may be empty.
std::string link_host(std::string_view url);

// False only when the URL's host is this computer: an IPv4 literal in 127.0.0.0/8,
// "localhost", a name ending in ".localhost", or "::1".
bool is_off_device_url(std::string_view url);

// The readable plain text of an HTML fragment: block ends become line feeds, tags blanks, a few
// entities decoded, white space collapsed.
std::string html_to_text_for_ai(std::string_view html);

// Whether one start tag ("<…>") hides its element by its style or by the hidden attribute.
bool is_hidden_tag(std::string_view tag);

// One tag as the hidden-content walk sees it: the first match at or after `pos` of
// "(?s)<(/?)([a-zA-Z][a-zA-Z0-9]*)\b[^>]*?(/?)>" (a ">" inside an attribute value ends the tag).
struct HtmlTag {
  std::size_t begin = 0, end = 0;  // byte offsets of "<" and just after ">"
  bool end_tag = false;            // "</name"
  std::string_view name;           // as written
  bool self_closing = false;       // "/>"
  bool operator==(const HtmlTag&) const = default;
};
std::optional<HtmlTag> next_html_tag(std::string_view text, std::size_t pos);

struct AiCistyText {
  std::string text;             // what the model may see
  std::vector<AiNalez> nalezy;  // "html_komentar" first when present, then "skryty_text"
};
// Mail HTML to the text the model may see, with the findings of what was left out.
AiCistyText clean_html_for_ai(std::string_view html);

// A finding whose sample is `sample` without invisible characters, shortened by finding_sample.
AiNalez new_finding(std::string_view druh, std::string_view popis, std::string_view sample);

// White space runs collapsed to single blanks (none at the ends); over 120 characters it
// becomes the first 120 followed by "…".
std::string finding_sample(std::string_view text);

// ---------------------------------------------------------------- output side

// One link of the model's answer.
struct AiOdkaz {
  std::string url;   // as written in the answer, trailing punctuation removed
  std::string host;  // link_host of url, may be empty
  bool v_emaile = false;  // the host occurs in the mail the model was given
  bool operator==(const AiOdkaz&) const = default;
};
// {"url", "host", "v_emaile"} in this order.
nlohmann::ordered_json to_json(const AiOdkaz& o);

// The reviewed answer: its cleaned text, its links (each URL once, by first appearance) and the
// findings in the order they were made.
struct AiKontrola {
  std::string text;
  std::vector<AiOdkaz> odkazy;
  std::vector<AiNalez> nalezy;
};

// Reviews the model's answer against the source text (the data the model was given, a line
// feed and the request's extra text).
AiKontrola check_ai_output(std::string_view answer, std::string_view source);

// Adds the stricter findings of a proposed reply; text and links stay unchanged.
void check_reply_draft(AiKontrola& reviewed);

}  // namespace pelinar::core
