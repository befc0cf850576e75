/*
 * Adds up weighted signs of spam in a message and keeps a readable reason for each one that
 * counted. score_spam goes through sender verification, attachments, links, wording and hidden
 * HTML text, all feeding one running sum, with regular expressions shared between calls. The
 * discount for known senders comes last because it depends on the sum so far. The verdict carries
 * the threshold next to the score, but nothing here compares the two.
 */
#include "pelinar/core/spam.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "pelinar/core/ai_ochrana.hpp"
#include "pelinar/core/overenie.hpp"
#include "pelinar/core/pattern.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

namespace u = unicode;

// Public link-shortening services: the real target of such a link is hidden from the reader.
constexpr std::array<std::string_view, 18> kShorteners = {
    "bit.ly", "tinyurl.com", "t.co",    "goo.gl", "ow.ly", "is.gd",   "buff.ly", "rebrand.ly", "cutt.ly",
    "shorturl.at", "tiny.cc", "rb.gy", "bl.ink", "t.ly",  "s.id",    "v.gd",    "lnkd.in",    "shorte.st"};

// The patterns are constants; they are built once and shared, which gives the same results as
// building them for every message.
struct SpamPatterns {
  // Anchored at the end, so only the last extension counts: "a.pdf.exe" matches, "a.exe.pdf" does
  // not.
  Pattern dangerous = Pattern::fixed(
      R"re((?i)\.(exe|scr|pif|com|bat|cmd|js|jse|vbs|vbe|wsf|wsh|hta|jar|msi|msix|ps1|lnk|iso|img|vhd|vhdx|html?|shtml|svg|xll|reg|cpl|appx|apk)$)re");
  // Group 1 is the href and group 2 the inner HTML; score_spam relies on these numbers. The s flag
  // lets a link's content run over several lines.
  Pattern anchor = Pattern::fixed(R"re((?is)<a\b[^>]*\bhref\s*=\s*["']?([^"'\s>]+)["']?[^>]*>(.*?)</a>)re");
  Pattern inner_tag = Pattern::fixed(R"re((?s)<[^>]+>)re");
  Pattern text_url = Pattern::fixed(R"re((?i)https?://[^\s<>"')]+)re");
  Pattern ipv4 = Pattern::fixed(R"re(^\d{1,3}(\.\d{1,3}){3}$)re");
  Pattern shown_domain =
      Pattern::fixed(R"re(^(?:https?://)?(?:www\.)?([a-z0-9-]+(?:\.[a-z0-9-]+)+)(?:[/:?#]\S*)?$)re");
  // Weeds out numbers that look like domains: "12.50" passes shown_domain but has no ending made
  // of letters.
  Pattern top_level = Pattern::fixed(R"re(\.[a-z]{2,}$)re");
  // Written for lower-case text without diacritics (strip_diacritics_lower), no case flag.
  Pattern credentials = Pattern::fixed(
      R"re((over(te|enie)? (vas |svoj )?(ucet|totoznost|prihlasenie)|zadajte (svoje )?heslo|vas ucet (bude|bol) (zablokovan|pozastaven|obmedzen)|aktualizujte (platobne|svoje) udaje|platba (bola )?zamietnut|neuspesn[a] platb|prihlasovacie udaje|verify your (account|identity)|confirm your (account|password|identity)|account (has been |will be )?(suspended|locked|limited|disabled)|update your (payment|billing)|unusual (sign.?in|activity)|password (will )?expire|reset your password now|your mailbox (is|will be) (full|deactivated)))re");
  Pattern spam_words = Pattern::fixed(
      R"re((vyhral|vyhra |vyhru|gratulujeme.*(vyhr|cena)|bitcoin|kryptomen|crypto|viagra|cialis|casino|kasino|lottery|you have won|you won|winner|100 ?% zadarmo|act now|urgent|naliehave|dedicstv|inheritance|investicn[a] prilezitost|zarob(te|ite) .*(eur|€) ))re");
};
const SpamPatterns& spam_patterns() {
  // A function-local static is built on the first call, and C++ guarantees that threads arriving
  // together see one finished object.
  static const SpamPatterns p;
  return p;
}

bool is_shortener(std::string_view host) {
  return std::find(kShorteners.begin(), kShorteners.end(), host) != kShorteners.end();
}

}  // namespace

// ordered_json keeps the keys in the order in which they are inserted here.
nlohmann::ordered_json to_json(const SpamVerdict& v) {
  nlohmann::ordered_json j;
  j["skore"] = v.skore;
  j["prah"] = v.prah;
  j["dovody"] = v.dovody;
  return j;
}

// Accepts 2 to 20 inclusive; 0, 1, 21 and everything above give 5.
std::uint32_t spam_threshold(std::uint32_t prah_setting) {
  return prah_setting >= 2 && prah_setting <= 20 ? prah_setting : 5;
}

SpamVerdict score_spam(const SpamInput& in, std::uint32_t prah) {
  const auto& p = spam_patterns();
  const auto& v = in.verification;
  SpamVerdict out;
  out.prah = prah;
  std::int64_t score = 0;
  // Keeps weight and reason together, so the reasons account for the whole sum before the final
  // clamp. Failures of DMARC, SPF and DKIM together give 4 + 2 + 1 = 7.
  auto add = [&](int weight, std::string reason) {
    score += weight;
    out.dovody.push_back(std::move(reason));
  };

  // Sender verification.
  if (v.dmarc == "fail") add(4, "Doména odosielateľa správu neoverila (DMARC)");
  if (v.spf == "fail") add(2, "Server odosielateľa nie je pre doménu povolený (SPF)");
  else if (v.spf == "softfail") add(1, "Server odosielateľa je pre doménu len „trpený“ (SPF softfail)");
  // DMARC can pass on SPF alone, so a broken DKIM signature counts only when DMARC did not pass.
  if (v.dkim == "fail" && v.dmarc != "pass") add(1, "Podpis správy nesedí (DKIM)");
  // An empty zdroj switches this check off, so missing results alone add nothing.
  if (!v.zdroj.empty() && (v.spf.empty() || v.spf == "none") && (v.dkim.empty() || v.dkim == "none"))
    add(1, "Odosielateľ nemá žiadne overenie (SPF ani DKIM)");
  if (v.nezhoda_reply_to && !v.reply_to.empty())
    add(2, fmt::format("Odpoveď by odišla na inú doménu ({})", address_domain(v.reply_to)));
  if (!v.meno_ina_adresa.empty()) add(3, "Meno odosielateľa ukazuje inú adresu, než z ktorej správa prišla");

  // Attachments: the first dangerous type is named.
  for (const auto& name : in.attachment_names) {
    if (p.dangerous.search(u::trim(name))) {
      // Reaches the fallback threshold of 5 on its own. The loop stops here, so several dangerous
      // attachments still count once.
      add(5, fmt::format("Nebezpečný typ prílohy ({})", u::take_chars(u::to_valid_utf8(name), 60)));
      break;
    }
  }

  // The scan text: the text a reader sees of the HTML (with its findings), else the plain text.
  std::string scan;
  std::vector<AiNalez> findings;
  if (!in.html.empty()) {
    auto cleaned = clean_html_for_ai(in.html);
    scan = std::move(cleaned.text);
    findings = std::move(cleaned.nalezy);
  } else {
    scan = in.text;
  }
  // HTML that yields no visible text falls back to the plain part; findings from the HTML are kept
  // for the last check.
  if (u::trim(scan).empty()) scan = in.text;

  // Anchors of the raw HTML (at most 300) and the links.
  struct Anchor {
    std::string href;
    std::string text;
  };
  std::vector<Anchor> anchors;
  const std::string html = u::to_valid_utf8(in.html);
  for (const auto& m : p.anchor.find_all(html, 300)) {
    // Tags become spaces rather than vanish, so words on either side do not run together; the
    // collapse below removes the surplus.
    std::string text = p.inner_tag.replace_all(m.group(2), " ");
    std::size_t pos = 0;
    while ((pos = text.find("&nbsp;", pos)) != std::string::npos) text.replace(pos, 6, " ");
    anchors.push_back({std::string(m.group(1)), u::collapse_white_space(text)});
  }
  // Holds each href plus the URLs in the scan text. Duplicates do no harm, since the list only
  // feeds two flags and an emptiness test.
  std::vector<std::string> links;
  for (const auto& a : anchors) links.push_back(a.href);
  p.text_url.for_each(scan, [&](const PatternMatch& m) {
    links.emplace_back(m.text());
    return true;
  });
  // Flags rather than direct add calls, so ten shortened links weigh the same as one.
  bool shortener = false, bare_ip = false;
  for (const auto& link : links) {
    // Skips relative and mailto: targets, which have no "://"; they still count as links in the
    // credentials check.
    if (link.find("://") == std::string::npos) continue;
    const std::string host = link_host(link);
    if (host.empty()) continue;
    shortener = shortener || is_shortener(host);
    bare_ip = bare_ip || p.ipv4.search(host);
  }
  if (shortener) add(2, "Odkaz cez skracovač adries (skutočný cieľ je skrytý)");
  if (bare_ip) add(2, "Odkaz vedie na holú IP adresu");

  // Link text that shows another organisation's domain than the link leads to.
  for (const auto& a : anchors) {
    const std::string shown = u::to_lower(u::trim(a.text));
    auto m = p.shown_domain.find(shown);
    if (!m) continue;
    const std::string_view domain = m->group(1);
    if (domain.empty() || !p.top_level.search(domain)) continue;
    if (a.href.find("://") == std::string::npos) continue;
    const std::string host = link_host(a.href);
    if (host.empty()) continue;
    // Compares organisational domains, not full hosts. The first mismatch ends the loop, so this
    // reason is given at most once.
    if (organizational_domain(domain) != organizational_domain(host)) {
      add(3, fmt::format("Text odkazu ukazuje inú adresu, než kam naozaj vedie ({})", host));
      break;
    }
  }

  // Asks for log-in, password or payment data and has a link.
  if (!links.empty()) {
    // The pattern is written without diacritics, hence the conversion before the search. Only the
    // first 20000 characters of the scan text take part.
    const std::string joined = in.subject + " " + std::string(u::take_chars(scan, 20000));
    if (p.credentials.search(strip_diacritics_lower(joined)))
      add(3, "Žiada prihlásenie, heslo alebo platobné údaje a obsahuje odkaz");
  }

  // The subject.
  if (p.spam_words.search(strip_diacritics_lower(in.subject))) add(2, "Typické slová spamu v predmete");
  std::size_t letters = 0, upper = 0, bangs = 0;
  const std::string subject = u::to_valid_utf8(in.subject);
  for (std::size_t i = 0; i < subject.size();) {
    const auto d = u::decode(subject, i);
    if (u::is_alphabetic(d.cp)) {
      ++letters;
      if (u::is_uppercase(d.cp)) ++upper;
    }
    if (d.cp == '!') ++bangs;
    i += d.len;
  }
  // More than 70 % capitals, in whole numbers: with 10 letters, 7 capitals give 70 > 70 and do not
  // count, 8 do. Shorter subjects, such as a lone abbreviation, are left out.
  if (letters >= 10 && 10 * upper > 7 * letters) add(1, "Predmet písaný VEĽKÝMI písmenami");
  if (bangs >= 3) add(1, "Veľa výkričníkov v predmete");

  // Hidden HTML content that speaks to an AI.
  for (const auto& f : findings) {
    if (!find_instruction_patterns(f.ukazka).empty()) {
      add(2, "Skrytý text s pokynmi pre AI");
      break;
    }
  }

  // Has to follow every other check, since it applies only to a positive sum.
  if (in.known && score > 0) add(-4, "Známy odosielateľ (písali ste mu alebo je v kontaktoch) \u22124");

  // The discount can push the sum below zero: 3 - 4 = -1 is reported as 0, while the reasons stay
  // listed.
  out.skore = static_cast<std::int32_t>(std::max<std::int64_t>(score, 0));
  return out;
}

}  // namespace pelinar::core
