/*
 * Gathers up to four short samples of the text written in a mail folder and keeps them in memory
 * for an hour per account and folder. style_samples answers from the cache or calls compute, which
 * takes the newest messages, reads their bodies from the store and fetches some missing ones over
 * IMAP. Each body then passes through style_sample_from, which refuses automatic subjects and
 * strips quotes and signatures. The cache is shared by all threads, and its mutex is not held
 * during the slow work, so two callers may compute the same entry and the later one replaces the
 * other.
 */
#include "pelinar/core/styl.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/ai_ochrana.hpp"
#include "pelinar/core/pattern.hpp"
#include "pelinar/core/search_filter.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/messages.hpp"

namespace pelinar::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kNewestRows = 40;
constexpr std::size_t kExamined = 12;
constexpr std::size_t kFetchedAtMost = 8;
constexpr std::uint32_t kFetchSizeCap = 300'000;
// Serves twice in compute: with this many local bodies nothing is fetched, and with this many
// samples the search ends.
constexpr std::size_t kWanted = 4;
constexpr auto kKeptFor = std::chrono::seconds(3600);

// The process-wide cache: "account|folder" → when stored and the samples. Entries are replaced,
// never removed.
struct Cache {
  std::mutex mutex;
  std::map<std::string, std::pair<Clock::time_point, std::vector<std::string>>> entries;
};
Cache& cache() {
  static Cache c;
  return c;
}

// Looks only at the start of the subject and needs a word end after the short marks: "TR: plán"
// matches, "Trasa" does not. Ordinary replies are not in the list and remain usable.
const Pattern& automatic_subject() {
  static const Pattern p = Pattern::fixed(
      R"((?i)^\s*(fwd?|fw|tr|wg|preposlan\w*|prečítané|read|delivered|automatick\w*|auto-?reply|out of office|mimo kancelárie)\b)");
  return p;
}

// Must match a whole trimmed line, so a sentence that merely contains such words does not end the
// text. "Od:" also needs an "@" later in the line, as it may begin a normal Slovak sentence.
const Pattern& quote_start() {
  static const Pattern p = Pattern::fixed(
      R"((?i)^(On .{3,200} wrote:|Le .{3,200} a écrit|Am .{3,200} schrieb|D[ňn]a .{3,200} nap[ií]sal.*|.{3,120} nap[ií]sal\(a\):|-{2,} ?(Original Message|Pôvodná správa|Původní zpráva|Forwarded message|Preposlaná správa) ?-{2,}|From: .+|Od: .+@.+)\s*$)");
  return p;
}

// Matches a line that is nothing but the phrase, with at most one mark after it: "regards," does,
// "regards to the team" does not.
const Pattern& closing_line() {
  static const Pattern p = Pattern::fixed(
      R"((?i)^(s pozdravom|s úctou|ďakujem|vďaka|best regards|regards|kind regards|thanks|pekný deň)[,.!]?$)");
  return p;
}

// The text of a body: what a reader sees of its HTML when there is HTML, else its plain text.
std::string body_text(const std::optional<std::string>& html, const std::optional<std::string>& text) {
  if (html && !unicode::trim(*html).empty()) return clean_html_for_ai(*html).text;
  return text.value_or("");
}

// The lines above the first quote header, without ">" lines.
std::string without_quotes(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = unicode::trim(line);
    // The first header ends the text for good, while a ">" line is only left out, so an answer
    // written between quoted lines survives.
    if (quote_start().search(trimmed)) break;
    if (!trimmed.starts_with('>')) out.append(line).push_back('\n');
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::string(unicode::trim(out));
}

// The first line of a signature that identifies it: at least 6 characters, not a closing phrase.
std::optional<std::string> signature_marker(std::string_view signature) {
  while (true) {
    auto lf = signature.find('\n');
    std::string_view line = unicode::trim(signature.substr(0, lf));
    if (unicode::char_count(line) >= 6 && !closing_line().search(line)) return std::string(line);
    if (lf == std::string_view::npos) return std::nullopt;
    signature.remove_prefix(lf + 1);
  }
}

std::string without_signature(std::string_view text, const std::vector<std::string>& signatures) {
  // find gives npos, the largest value, when a mark is absent, so min ignores it and the earliest
  // mark present decides. The marks expect bare line feeds, which without_quotes has already
  // provided.
  std::size_t cut = text.size();
  for (std::string_view mark : {"\n-- \n", "\n--\n", "\n__________"}) cut = std::min(cut, text.find(mark));
  for (const auto& sig : signatures)
    if (auto marker = signature_marker(sig)) cut = std::min(cut, text.find(*marker));
  return std::string(unicode::trim(text.substr(0, cut)));
}

// Limits are mixed: 600 counts characters, 300 is a byte offset. If the last sentence end lies at
// offset 450, 451 bytes are kept; if it lies at 120, too much would be lost, so all 600 characters
// stay and "…" is added.
std::string shortened(std::string_view text) {
  if (unicode::char_count(text) <= 600) return std::string(text);
  std::string_view first = unicode::take_chars(text, 600);
  auto end = first.find_last_of("\n.!?");
  if (end != std::string_view::npos && end > 300) return std::string(first.substr(0, end + 1));
  return std::string(first) + "…";
}

std::vector<std::string> compute(Store& store, const StylZdroj& source, const std::vector<std::string>& signatures,
                                 const Account& account, const imap::SessionOptions& login) {
  auto rows = messages_list(store, source.account_id, source.folder, kNewestRows).value_or(std::vector<MessageRow>{});
  // Sorting must come before the cut, which then keeps the 12 newest. missing inherits this order,
  // so its own cut also favours new messages.
  sort_rows_by_date_desc(rows);
  if (rows.size() > kExamined) rows.resize(kExamined);

  std::map<std::uint32_t, std::string> texts;
  std::vector<std::uint32_t> missing;
  for (const auto& row : rows) {
    auto body = body_get(store, source.account_id, source.folder, row.uid);
    if (body && *body) {
      texts[row.uid] = body_text((*body)->html, (*body)->text);
    } else {
      missing.push_back(row.uid);
    }
  }
  // Counts bodies, not usable samples, so the result can still hold fewer than four. A failed
  // fetch is no error: the local bodies are used alone.
  if (texts.size() < kWanted && !missing.empty()) {
    if (missing.size() > kFetchedAtMost) missing.resize(kFetchedAtMost);
    if (auto fetched = imap::fetch_bodies_checked(account, source.folder, missing, kFetchSizeCap, login))
      for (const auto& m : *fetched) texts[m.uid] = body_text(m.html, m.text);
  }

  std::vector<std::string> samples;
  // Walks rows and not texts, because the map is ordered by uid and the samples should come newest
  // first.
  for (const auto& row : rows) {
    auto t = texts.find(row.uid);
    if (t == texts.end()) continue;
    if (auto sample = style_sample_from(row.subject, t->second, signatures)) samples.push_back(std::move(*sample));
    if (samples.size() == kWanted) break;
  }
  return samples;
}

}  // namespace

std::optional<std::string> style_sample_from(std::string_view subject, std::string_view text,
                                             const std::vector<std::string>& signatures) {
  if (automatic_subject().search(subject)) return std::nullopt;
  std::string s = remove_invisible_chars(text).first;
  s = without_quotes(s);
  s = without_signature(s, signatures);
  s = std::string(unicode::trim(limit_line_feed_runs(s)));
  std::size_t chars = unicode::char_count(s);
  // Tested before shortening: 39 or 6001 characters are refused, while 700 pass and are then cut
  // down.
  if (chars < 40 || chars > 6000) return std::nullopt;
  return shortened(s);
}

std::vector<std::string> style_samples(Store& store, const StylZdroj& source, const std::vector<std::string>& signatures,
                                       Clock::time_point now, const imap::SessionOptions& login) {
  const auto started = Clock::now();
  // Signatures are not part of the key, so a call with other signatures within the hour gets the
  // samples already kept.
  const std::string key = source.account_id + "|" + source.folder;
  {
    // The block releases the lock before the store and the network are used, so a slow server does
    // not hold up other callers.
    std::lock_guard lock(cache().mutex);
    auto it = cache().entries.find(key);
    if (it != cache().entries.end() && now - it->second.first < kKeptFor) return it->second.second;
  }
  auto account = account_get(store, source.account_id);
  if (!account || !*account) return {};  // not cached: the account may appear
  auto samples = compute(store, source, signatures, **account, login);
  std::lock_guard lock(cache().mutex);
  // If now is T and the work took 3 seconds, the entry is dated T+3 and serves until T+3603. An
  // empty list is kept in the same way.
  cache().entries[key] = {now + (Clock::now() - started), samples};  // the moment it is stored, on the caller's clock
  return samples;
}

}  // namespace pelinar::core
