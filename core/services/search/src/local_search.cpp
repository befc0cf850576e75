// The relaxing ladder of the local search (local_search.hpp).
#include "pelinar/core/local_search.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

constexpr std::uint16_t kStepLimit = 300;
constexpr std::uint16_t kPerWordLimit = 100;
constexpr std::size_t kWordsSideBySide = 4;

}  // namespace

Result<SearchAnswer> search_cached_mail(Store& store, const AiFilter& f) {
  const std::vector<std::string> words = search_words(f.slova);
  auto search = [&](SearchQuery q) { return messages_search(store, q); };

  // 1. The whole filter.
  auto rows = search({.sender = f.od, .words = words, .date_from = f.od_datumu, .date_to = f.do_datumu,
                      .unread_only = f.neprecitane, .with_attachments = f.s_prilohou, .limit = kStepLimit});
  if (!rows) return std::unexpected(rows.error());
  if (!rows->empty()) return SearchAnswer{std::move(*rows), ""};

  // Step 3's question, each word alone: asked before step 2 when there are days, because a word
  // that is found nowhere leaves step 2 (every word, without the days) empty as well, and an
  // absent word is the costliest search there is.
  // The words are searched side by side, a few at a time, each search on a reader connection of
  // its own; a word found nowhere is the slowest search there is, and each costs the same again.
  std::optional<std::vector<std::vector<MessageRow>>> per_word;
  auto search_each_word = [&]() -> Result<void> {
    std::vector<std::optional<Result<std::vector<MessageRow>>>> found(words.size());
    for (std::size_t first = 0; first < words.size(); first += kWordsSideBySide) {
      const std::size_t end = std::min(words.size(), first + kWordsSideBySide);
      auto search_word = [&](std::size_t i) {
        found[i] = search({.sender = f.od, .words = {words[i]}, .limit = kPerWordLimit});
      };
      std::vector<std::jthread> others;
      for (std::size_t i = first + 1; i < end; ++i) others.emplace_back(search_word, i);
      search_word(first);
    }
    per_word.emplace();
    for (auto& r : found) {
      if (!*r) return std::unexpected(r->error());
      per_word->push_back(std::move(**r));
    }
    return {};
  };

  // 2. Without the days. A filter without days asked exactly this in step 1 already.
  const bool days = (f.od_datumu && !f.od_datumu->empty()) || (f.do_datumu && !f.do_datumu->empty());
  if (days) {
    if (words.size() >= 2)
      if (auto r = search_each_word(); !r) return std::unexpected(r.error());
    const bool a_word_found_nowhere =
        per_word && std::any_of(per_word->begin(), per_word->end(), [](const auto& found) { return found.empty(); });
    if (!a_word_found_nowhere) {
      rows = search({.sender = f.od, .words = words, .unread_only = f.neprecitane, .with_attachments = f.s_prilohou,
                     .limit = kStepLimit});
      if (!rows) return std::unexpected(rows.error());
      if (!rows->empty()) return SearchAnswer{std::move(*rows), "bez obmedzenia dátumu"};
    }
  }

  // 3. Any one word: each word's newest rows, merged without repeats, newest first.
  if (words.size() >= 2) {
    if (!per_word)
      if (auto r = search_each_word(); !r) return std::unexpected(r.error());
    std::vector<MessageRow> merged;
    for (auto& found : *per_word) {
      for (auto& r : found) {
        bool known = std::any_of(merged.begin(), merged.end(), [&](const MessageRow& m) {
          return m.account_id == r.account_id && m.folder == r.folder && m.uid == r.uid;
        });
        if (!known) merged.push_back(std::move(r));
      }
    }
    if (!merged.empty()) {
      sort_rows_by_date_desc(merged);
      return SearchAnswer{std::move(merged), "stačilo jedno slovo"};
    }
  }

  // 4. The beginnings of the words, all of them, unless they are the words themselves.
  if (auto prefixes = word_prefixes(words); !prefixes.empty() && prefixes != words) {
    rows = search({.sender = f.od, .words = prefixes, .with_attachments = f.s_prilohou, .limit = kStepLimit});
    if (!rows) return std::unexpected(rows.error());
    if (!rows->empty()) return SearchAnswer{std::move(*rows), "podľa začiatku slov"};
  }

  // 5. The sender alone.
  if (f.od && !unicode::trim(*f.od).empty()) {
    rows = search({.sender = f.od, .unread_only = f.neprecitane, .with_attachments = f.s_prilohou, .limit = kStepLimit});
    if (!rows) return std::unexpected(rows.error());
    if (!rows->empty()) return SearchAnswer{std::move(*rows), "len podľa odosielateľa"};
  }

  return SearchAnswer{{}, "nič sa nenašlo v stiahnutých správach"};
}

}  // namespace pelinar::core
