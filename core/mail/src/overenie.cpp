/*
 * Turns a message's verification headers into SPF, DKIM and DMARC result words and a list of
 * Slovak warnings. overenie_from_headers first copies the relevant headers into a bounded list,
 * then extracts the results through the cached patterns, and last compares the sender's domain
 * with the Reply-To and with an address shown in the display name. The domain checks go through
 * address_domain and then organizational_domain, so subdomains of one organization count as equal.
 * Missing or unreadable data leaves a field empty and raises no warning. to_json writes the
 * finished result out.
 */
#include "pelinar/core/overenie.hpp"

#include <array>
#include <optional>

#include <re2/re2.h>

#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

// The White_Space set of the verdict's patterns: RE2's \s is ASCII-only, the mail servers'
// results may carry no-break and other Unicode spaces.
#define PELINAR_WS R"([\t\n\x{0B}\f\r \x{85}\p{Z}])"

// Together these bound the work on a hostile or broken message: at most 30 headers of 2000
// characters go to the patterns. The counts are characters, not bytes.
constexpr std::size_t kMaxVerificationHeaders = 30;
constexpr std::size_t kMaxHeaderChars = 2000;
constexpr std::size_t kMaxReplyToChars = 200;

// The method name must stand at the start or after white space or ';', so "spf=Pass" and "; spf =
// Pass" both capture "Pass", while "x-spf=pass" gives nothing. QuoteMeta keeps a method name with
// special characters from being read as pattern syntax.
std::unique_ptr<RE2> auth_pattern(std::string_view method) {
  std::string pattern = "(?i)(?:^|[\\t\\n\\x{0B}\\f\\r \\x{85}\\p{Z};])" + RE2::QuoteMeta(method) +
                        PELINAR_WS "*=" PELINAR_WS "*([a-z]+)";
  return std::make_unique<RE2>(pattern);
}

// The three usual methods are compiled once and shared. For another method the returned reference
// points into the caller's `scratch`, which must live as long as the reference is used.
const RE2& cached_auth_pattern(std::string_view method, std::unique_ptr<RE2>& scratch) {
  static const std::unique_ptr<RE2> spf = auth_pattern("spf");
  static const std::unique_ptr<RE2> dkim = auth_pattern("dkim");
  static const std::unique_ptr<RE2> dmarc = auth_pattern("dmarc");
  if (method == "spf") return *spf;
  if (method == "dkim") return *dkim;
  if (method == "dmarc") return *dmarc;
  scratch = auth_pattern(method);
  return *scratch;
}

// Matches the instance tag that opens an ARC result, such as "i=1", and nothing longer, so that
// zdroj_of can step over it.
const RE2& arc_instance_pattern() {
  static const RE2 re("(?i)^i" PELINAR_WS "*=" PELINAR_WS "*\\p{Nd}+$");
  return re;
}

// The pattern has lower-case letters alone, so the text must be lowered before matching. Group 0
// is the address and group 1 its domain, which needs at least one dot.
const RE2& display_name_address_pattern() {
  static const RE2 re(R"([a-z0-9._%+-]+@([a-z0-9-]+(?:\.[a-z0-9-]+)+))");
  return re;
}

// Group 1 of the first match of "<([^>]+)>", if any.
std::optional<std::string_view> first_bracketed(std::string_view s) {
  // An empty "<>" is passed over and the search goes on from the next '<'. Without a '>' after
  // this '<' there is none after a later one either, so the search ends.
  for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
    std::size_t gt = s.find('>', lt + 1);
    if (gt == std::string_view::npos) return std::nullopt;
    if (gt > lt + 1) return s.substr(lt + 1, gt - lt - 1);
  }
  return std::nullopt;
}

// The words between runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view s) {
  // The words are views into `s` and are valid only as long as its text is.
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = 0;
  while (pos < s.size()) {
    auto d = unicode::decode(s, pos);
    if (unicode::is_white_space(d.cp)) {
      if (pos > start) words.push_back(s.substr(start, pos - start));
      start = pos + d.len;
    }
    pos += d.len;
  }
  if (pos > start) words.push_back(s.substr(start, pos - start));
  return words;
}

// The name of the server that wrote the results: the first word of the first non-empty piece
// between semicolons. "i=1; MX.example 1; spf=pass" gives "mx.example", as the instance piece is
// skipped and the version after the name is dropped.
std::string zdroj_of(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // `start` may equal the size after a trailing ';'; substr then gives an empty piece and the loop
  // ends at the break.
  while (start <= value.size()) {
    std::size_t semi = value.find(';', start);
    std::string_view piece = value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    piece = unicode::trim(piece);
    if (!piece.empty()) pieces.push_back(piece);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (pieces.empty()) return {};
  std::string_view used = pieces[0];
  if (RE2::FullMatch(pieces[0], arc_instance_pattern())) {
    if (pieces.size() < 2) return {};
    used = pieces[1];
  }
  // A '=' shows that the piece is already a result, such as "spf=pass", so the header names no
  // server.
  if (used.find('=') != std::string_view::npos) return {};
  auto words = split_white_space(used);
  return words.empty() ? std::string() : unicode::to_lower(words[0]);
}

// SPF from the first word of a Received-SPF value: "Pass (…)" gives "pass".
std::string received_spf_word(std::string_view value) {
  std::string_view v = unicode::trim(value);
  std::size_t pos = 0, end = v.size();
  while (pos < v.size()) {
    auto d = unicode::decode(v, pos);
    if (d.cp == '(' || d.cp == ';' || unicode::is_white_space(d.cp)) {
      end = pos;
      break;
    }
    pos += d.len;
  }
  std::string word = unicode::to_lower(v.substr(0, end));
  // A first word outside the known results is dropped, so free text in the header does not reach
  // the result.
  return is_result_keyword(word) ? word : std::string();
}

}  // namespace

// The comparison is case-sensitive, so callers lower the word first.
bool is_result_keyword(std::string_view w) {
  static constexpr std::array<std::string_view, 8> kKeywords = {
      "pass", "fail", "none", "policy", "neutral", "softfail", "temperror", "permerror"};
  for (auto k : kKeywords)
    if (w == k) return true;
  return false;
}

// Collects the known results of one method in header order, duplicates included; other words after
// the '=' are skipped.
std::vector<std::string> auth_result_words(std::string_view results, std::string_view method) {
  std::unique_ptr<RE2> scratch;
  const RE2& re = cached_auth_pattern(method, scratch);
  std::vector<std::string> words;
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  while (pos <= results.size() &&
         re.Match(results, pos, results.size(), RE2::UNANCHORED, groups, 2)) {
    std::string word = text::ascii_lower(std::string_view(groups[1]));
    if (is_result_keyword(word)) words.push_back(std::move(word));
    // The groups are views into `results`, so the pointer difference is the offset where the match
    // ends. The next search starts there, and the separator after this result can open the next
    // match.
    std::size_t end = static_cast<std::size_t>(groups[0].data() + groups[0].size() - results.data());
    pos = end > pos ? end : pos + 1;
  }
  return words;
}

// A message may carry several DKIM signatures and one that passes is enough: "dkim=fail;
// dkim=pass" gives "pass". For other methods the first result counts.
std::string auth_results_for_method(std::string_view results, std::string_view method) {
  auto words = auth_result_words(results, method);
  if (words.empty()) return {};
  if (method == "dkim") {
    for (const auto& w : words)
      if (w == "pass") return w;
  }
  return words.front();
}

std::string address_domain(std::string_view address) {
  std::string low = unicode::to_lower(unicode::trim(address));
  // `s` views `low`, which therefore has to stay alive and unchanged to the end.
  std::string_view s = low;
  if (auto lt = s.rfind('<'); lt != std::string_view::npos) s.remove_prefix(lt + 1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  s = unicode::trim(s);
  auto at = s.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string out;
  for (char c : s.substr(at + 1)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
      out += c;
  }
  return out;
}

// An estimate from the labels alone, without a public suffix list: "mail.example.sk" gives
// "example.sk". Empty labels are dropped, so a trailing dot makes no difference. The input must be
// lower-case already.
std::string organizational_domain(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!label.empty()) labels.push_back(label);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto join = [&](std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < labels.size(); ++i) {
      if (i > from) out += '.';
      out.append(labels[i]);
    }
    return out;
  };
  if (labels.size() <= 2) return join(0);
  static constexpr std::array<std::string_view, 7> kSecondLevel = {"co", "ac", "com", "net", "org", "gov", "edu"};
  std::string_view second = labels[labels.size() - 2];
  bool listed = false;
  for (auto l : kSecondLevel)
    if (second == l) listed = true;
  // Three labels are kept where the ending looks like a country's second level:
  // "mail.example.co.uk" gives "example.co.uk". The early return above ensures there are at least
  // three.
  if (listed && unicode::char_count(labels.back()) == 2) return join(labels.size() - 3);
  return join(labels.size() - 2);
}

Overenie overenie_from_headers(const std::vector<HeaderField>& headers, std::string_view from_name,
                               std::string_view from_address) {
  // The verification headers, top to bottom, at most 30, each cut to 2000 characters.
  struct Taken {
    std::string name;
    std::string value;
  };
  std::vector<Taken> taken;
  for (const auto& h : headers) {
    std::string name = unicode::to_lower(h.name);
    if (name != "reply-to" && name != "received-spf" && name != "authentication-results" &&
        name != "arc-authentication-results")
      continue;
    // The value is made valid UTF-8 before the cut, so that the limit counts whole characters.
    std::string value = text::lossy_utf8(h.value);
    taken.push_back({std::move(name), std::string(unicode::take_chars(value, kMaxHeaderChars))});
    if (taken.size() == kMaxVerificationHeaders) break;
  }
  // The pointers lead into `taken`, which must not grow after this point.
  auto first_named = [&](std::string_view name) -> const Taken* {
    for (const auto& t : taken)
      if (t.name == name) return &t;
    return nullptr;
  };

  Overenie o;
  // The topmost Authentication-Results is the one our receiving server wrote; ARC results only
  // stand in when there is none.
  const Taken* results = first_named("authentication-results");
  if (!results) results = first_named("arc-authentication-results");

  if (results && !results->value.empty()) {
    o.spf = auth_results_for_method(results->value, "spf");
    o.dkim = auth_results_for_method(results->value, "dkim");
    o.dmarc = auth_results_for_method(results->value, "dmarc");
  }
  // Received-SPF fills in only when the chosen results header gave no SPF word; it does not
  // override one.
  if (o.spf.empty()) {
    if (const Taken* rs = first_named("received-spf")) o.spf = received_spf_word(rs->value);
  }
  if (results) o.zdroj = zdroj_of(results->value);

  if (const Taken* rt = first_named("reply-to")) {
    std::string_view v = rt->value;
    if (auto inner = first_bracketed(v)) v = *inner;
    std::string low = unicode::to_lower(unicode::trim(v));
    o.reply_to = std::string(unicode::take_chars(low, kMaxReplyToChars));
  }

  std::string from_domain = address_domain(from_address);
  std::string reply_domain = o.reply_to.empty() ? std::string() : address_domain(o.reply_to);
  // A domain that could not be read on either side is not a mismatch, so a message without
  // Reply-To raises nothing.
  o.nezhoda_reply_to = !from_domain.empty() && !reply_domain.empty() &&
                       organizational_domain(from_domain) != organizational_domain(reply_domain);

  std::string name_low = unicode::to_lower(from_name);
  // The groups view `name_low`, so the address is copied out below. Only the first address in the
  // name is looked at.
  re2::StringPiece m[2];
  if (display_name_address_pattern().Match(name_low, 0, name_low.size(), RE2::UNANCHORED, m, 2) &&
      !from_domain.empty() && organizational_domain(std::string_view(m[1])) != organizational_domain(from_domain)) {
    o.meno_ina_adresa = std::string(std::string_view(m[0]));
  }

  // DMARC builds on SPF, so a failure of both gives one warning, the DMARC one.
  if (o.dmarc == "fail") {
    o.varovania.push_back("Doména odosielateľa túto správu neoverila (DMARC).");
  } else if (o.spf == "fail") {
    o.varovania.push_back("Správu poslal server, ktorý doména odosielateľa nepovoľuje (SPF).");
  }
  // DMARC can pass on SPF alone, for instance when a mailing list broke the signature, so a DMARC
  // pass silences the DKIM warning.
  if (o.dkim == "fail" && o.dmarc != "pass")
    o.varovania.push_back("Podpis správy nesedí — mohla byť cestou zmenená (DKIM).");
  if (o.nezhoda_reply_to && !o.reply_to.empty())
    o.varovania.push_back("Odpoveď by odišla na inú adresu: " + o.reply_to);
  if (!o.meno_ina_adresa.empty())
    o.varovania.push_back("Meno odosielateľa ukazuje adresu " + o.meno_ina_adresa +
                          ", ale správa prišla z inej domény.");
  return o;
}

// Fields without a value are written too, as empty strings or an empty list, so the set of keys is
// the same for each message.
json::Ordered to_json(const Overenie& o) {
  json::Ordered j = json::Ordered::object();
  j["spf"] = o.spf;
  j["dkim"] = o.dkim;
  j["dmarc"] = o.dmarc;
  j["zdroj"] = o.zdroj;
  j["reply_to"] = o.reply_to;
  j["nezhoda_reply_to"] = o.nezhoda_reply_to;
  j["meno_ina_adresa"] = o.meno_ina_adresa;
  j["varovania"] = o.varovania;
  return j;
}

}  // namespace pelinar::core
