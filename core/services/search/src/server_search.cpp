// The server search (server_search.hpp).
#include "pelinar/imap/server_search.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/folders.hpp"
#include "pelinar/core/rfc3339.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/imap/header_sync.hpp"
#include "pelinar/imap/mailboxes.hpp"

namespace pelinar::imap {

namespace {

// Runs a message search directly on the IMAP servers and returns the hits as message rows with a
// note for the user. The filter becomes one criteria string, which every chosen account then uses:
// its folders are listed, put in role order and, one after another, selected, searched and
// header-fetched over a shared session. A folder or account that fails is skipped, so only a
// failure to read the accounts from the store comes back as an error. Rows are merged without
// duplicates, sorted by date and filtered for attachments last.
constexpr std::size_t kHitsPerFolder = 100;
// Checked before a folder starts, not inside it: an account holding 399 rows still searches one
// more folder and can end with 499.
constexpr std::size_t kRowsPerAccount = 400;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "čo" is three bytes but
// counts as 2.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::optional<std::string> trimmed_sender(const core::AiFilter& f) {
  if (!f.od) return std::nullopt;
  auto s = core::unicode::trim(*f.od);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Digits with an optional "+", as imap_search_date reads its numbers.
std::optional<unsigned> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Nine digits are at most 999999999, which fits a 32-bit unsigned; ten could overflow it.
  if (s.empty() || s.size() > 9) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// "Bad Response" and "No Response" are the server refusing one command; the session goes on.
bool session_broken(const ImapError& e) { return e.kind != ImapError::Kind::Bad && e.kind != ImapError::Kind::No; }

// Text beyond ASCII is searched with a declared charset first. If the server refuses that with BAD
// or NO, the same criteria go again without it; any other error is returned at once, because the
// session can no longer carry a second command.
ImapResult<std::set<std::uint32_t>> search_folder(Session& session, const std::string& criteria) {
  const bool ascii = std::all_of(criteria.begin(), criteria.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    auto hits = session.uid_search("CHARSET UTF-8 " + criteria);
    if (hits || session_broken(hits.error())) return hits;
  }
  return session.uid_search(criteria);
}

// A UID identifies a message only within its folder, so account and folder belong to the key.
bool same_key(const core::MessageRow& a, const core::MessageRow& b) {
  return a.account_id == b.account_id && a.folder == b.folder && a.uid == b.uid;
}

}  // namespace

// Drops words shorter than two code points and stop words. Lower case serves only the stop-word
// test; the kept word retains its own case.
std::vector<std::string> server_search_words(const std::vector<std::string>& slova) {
  std::vector<std::string> words;
  for (const auto& s : slova) {
    auto word = core::unicode::trim(s);
    if (scalar_count(word) < 2) continue;
    if (core::is_stop_word(core::unicode::to_lower(word))) continue;
    words.emplace_back(word);
  }
  return words;
}

// IMAP's BEFORE excludes the day it names, so an inclusive end date has to be moved one day on.
std::optional<std::string> imap_search_day_after(std::string_view text) {
  auto same_day = imap_search_date(text);
  if (!same_day) return std::nullopt;
  // imap_search_date took the text as year-month-day with a four-byte year and a two-byte day.
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  // For "2026-02-28" the dashes are at 4 and 7, which gives 2026, 02 and 28; taking two bytes for
  // the day ignores a time after it.
  auto first = text.find('-');
  auto second = text.find('-', first + 1);
  auto year = number(text.substr(0, first));
  auto month = number(text.substr(first + 1, second - first - 1));
  auto day = number(text.substr(second + 1, 2));
  // A year that is not a number leaves the server no date to move: the day itself goes.
  if (!year || !month || !day) return same_day;
  std::int64_t y;
  unsigned m, d;
  // Going through a day count carries month and year: 2025-12-31 becomes "01-Jan-2026".
  core::civil_from_days(core::days_from_civil(*year, *month, *day) + 1, y, m, d);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{:02}-{}-{:04}", d, kMonths[m - 1], y);
}

std::string server_search_criteria(const core::AiFilter& f) {
  const auto words = server_search_words(f.slova);
  const auto sender = trimmed_sender(f);
  // Dates alone do not make a search: without a word, a sender or the unread flag the result is
  // empty, and search_on_servers stops before contacting a server.
  if (words.empty() && !sender && !f.neprecitane) return "";
  std::vector<std::string> parts;
  if (f.neprecitane) parts.push_back("UNSEEN");
  if (sender) parts.push_back("FROM " + quote_imap_search(*sender));
  // IMAP joins search keys with AND, so a message must contain every word.
  for (const auto& w : words) parts.push_back("TEXT " + quote_imap_search(w));
  // A date that cannot be read adds no key. The same day at both ends, 2026-03-01, gives SINCE
  // 01-Mar-2026 BEFORE 02-Mar-2026, exactly that day.
  if (f.od_datumu)
    if (auto since = imap_search_date(*f.od_datumu)) parts.push_back("SINCE " + *since);
  if (f.do_datumu)
    if (auto before = imap_search_day_after(*f.do_datumu)) parts.push_back("BEFORE " + *before);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

core::Result<core::SearchAnswer> search_on_servers(core::Store& store, const core::AiFilter& filter,
                                                   const std::optional<std::string>& account_id,
                                                   const SessionOptions& options) {
  const std::string criteria = server_search_criteria(filter);
  if (criteria.empty()) return core::SearchAnswer{{}, "na server treba aspoň slovo alebo odosielateľa"};

  auto accounts = core::accounts_all(store);
  if (!accounts) return std::unexpected(accounts.error());
  // A blank id means all accounts; an unknown one empties the list and ends in the answer below.
  if (account_id && !core::unicode::trim(*account_id).empty()) {
    const std::string wanted(core::unicode::trim(*account_id));
    std::erase_if(*accounts, [&](const core::Account& a) { return a.id != wanted; });
  }
  if (accounts->empty()) return core::SearchAnswer{{}, "žiadny poštový účet"};

  std::vector<core::MessageRow> answer;
  std::size_t unreachable = 0;
  for (const auto& account : *accounts) {
    auto folders = list_imap_folders(account, options);
    if (!folders) {
      ++unreachable;
      continue;
    }
    // The order matters because of the row limit: folders placed first fill it, later ones may not
    // be searched.
    core::sort_folders_by_role(*folders);

    std::vector<core::MessageRow> rows;
    // Opened at the first folder that needs it and kept for the next ones; after a reset the next
    // folder opens a new one.
    std::optional<Session> session;
    for (const auto& folder : *folders) {
      if (rows.size() >= kRowsPerAccount) break;
      if (!session) {
        auto opened = open_imap_session(account, options);
        if (!opened) continue;
        session.emplace(std::move(*opened));
      }
      if (auto selected = session->select(folder.name); !selected) {
        if (session_broken(selected.error())) session.reset();
        continue;
      }
      auto hits = search_folder(*session, criteria);
      if (!hits) {
        if (session_broken(hits.error())) session.reset();
        continue;
      }
      if (hits->empty()) continue;
      std::vector<std::uint32_t> uids(hits->begin(), hits->end());
      // The set iterates in ascending order, so this keeps the highest UIDs, the latest added to
      // the folder: of 250 hits the first 150 go.
      if (uids.size() > kHitsPerFolder) uids.erase(uids.begin(), uids.end() - kHitsPerFolder);
      auto fetched = session->uid_fetch(fmt::format("{}", fmt::join(uids, ",")), kHeaderFetchItems);
      if (!fetched) {
        session.reset();  // dropped without LOGOUT
        continue;
      }
      // Rows as header synchronisation makes them; a message without a UID or whose header block
      // cannot be read is left out.
      std::vector<core::MessageRow> found;
      for (const auto& record : *fetched) {
        if (!record.uid) continue;
        if (auto row = message_row_from_record(account.id, folder.name, record)) found.push_back(std::move(*row));
      }
      sort_newest_first(found);
      rows.insert(rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    if (session) (void)session->logout();

    core::sort_rows_by_date_desc(rows);
    for (auto& r : rows)
      if (std::none_of(answer.begin(), answer.end(), [&](const core::MessageRow& a) { return same_key(a, r); }))
        answer.push_back(std::move(r));
  }

  core::sort_rows_by_date_desc(answer);
  // The criteria carry no attachment key, so this runs on fetched rows, after the limits have been
  // applied.
  if (filter.s_prilohou) std::erase_if(answer, [](const core::MessageRow& r) { return !r.has_attachments; });
  if (!answer.empty()) {
    // The count is taken before the move below empties the vector.
    std::string note = fmt::format("z archívu na serveri · {} správ", answer.size());
    return core::SearchAnswer{std::move(answer), std::move(note)};
  }
  if (unreachable == accounts->size()) return core::SearchAnswer{{}, "na server sa nepodarilo pripojiť"};
  return core::SearchAnswer{{}, "v archíve na serveri sa nič nenašlo"};
}

}  // namespace pelinar::imap
