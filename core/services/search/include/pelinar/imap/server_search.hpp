// The server search of `hladaj_na_serveri`: the search filter run as UID SEARCH on the mail
// servers, for mail that was never cached. Nothing it finds is written anywhere.
//
// For every account (or the one asked for), in the store's order: its folders by role rank, one
// after another; per folder a UID SEARCH, the highest 100 hits fetched by their header fields
// (BODY.PEEK, so nothing turns read) and made into message rows. An account stops being searched
// once it has 400 rows. A folder that cannot be selected, searched or fetched adds nothing; an
// account whose folder list fails adds nothing and counts as not reached.
//
// Sessions: the folder list has one, and the folders of an account share one more; a session
// that breaks (not a refused command, which leaves it usable) is replaced by a new one for the
// next folder, so every folder gets the chance of its own connection.
//
// Search text: every text goes quoted (quote_imap_search); criteria with bytes outside ASCII are
// sent with "CHARSET UTF-8" first and, if the server refuses that, once more without it. The last
// day is included: BEFORE carries the day after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pelinar/core/search_filter.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::imap {

// The words the server is asked for: each of `slova` trimmed, kept when it has two characters or
// more and is not a stop word (after lower-casing); in its own case.
std::vector<std::string> server_search_words(const std::vector<std::string>& slova);

// The criteria of one folder in their order: UNSEEN, FROM, TEXT per word, SINCE, BEFORE (the day
// after the last day); "" when the filter gives none of the first three, and the server is not
// asked at all.
std::string server_search_criteria(const core::AiFilter& filter);

// "2024-03-05" -> "06-Mar-2024": the IMAP date of the day after; none when the text is not a date
// that imap_search_date reads.
std::optional<std::string> imap_search_day_after(std::string_view text);

// The search. `account_id` (trimmed, when not empty) names the one account to search. Fails only
// when the account list cannot be read.
core::Result<core::SearchAnswer> search_on_servers(core::Store& store, const core::AiFilter& filter,
                                                   const std::optional<std::string>& account_id,
                                                   const SessionOptions& options = {});

}  // namespace pelinar::imap
