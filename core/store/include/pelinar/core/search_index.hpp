// The search index of the message cache: what lets the local search answer from an index instead
// of folding and scanning every cached message.
//
// Owns: two contentless FTS5 tables over the same seven folded fields of every cached message
// (subject, snippet, sender name, sender address, body text, body HTML, attachment names), the
// table of search keys that ties an index entry to its message, the triggers that keep both in
// step with `messages` and `bodies`, and the start-up step that builds the index of an existing
// store.
//
//   search_text   trigram tokens with positions: a phrase query is an exact substring test, so a
//                 word of three or more characters is answered from here without re-checking.
//   search_grams  every distinct one- and two-character piece of each field, without positions:
//                 answers words of one or two characters exactly.
//   search_keys   (skey, account_id, folder, uid): skey is the rowid of both tables.
//
// Text is folded by our own `bezdia` before it is indexed (the tokenizers fold nothing) and cut at
// the first NUL, as LIKE sees it. Search keys are chosen so that ascending key order is
// newest-first by date bucket (see date_rank), so a query walks the index from the newest
// message and stops soon after its limit.
//
// Keeping in step: the triggers fire inside the statement that writes `messages` or `bodies`, so
// every write, whoever makes it, changes the index in the same transaction. A contentless FTS5
// table removes an entry only when it is given the same text again, so the triggers rebuild the
// old text from the rows as they were; they need recursive triggers on (set by prepare), so that
// INSERT OR REPLACE tells them about the row it replaces. A connection that writes the cache must
// have been through prepare_search_index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/sql.hpp"

namespace pelinar::core::search_index {

// Date order bucket: a number that never decreases as the date text grows in byte order, and that
// differs for every second of canonical dates ("YYYY-MM-DDTHH:MM:SS…" in the years 1000 to 2999).
// Texts outside that form share the bucket of the nearest canonical text below or above them, so
// order between buckets is always the text order; within one bucket the search sorts by text.
// "" has bucket 0, the lowest.
std::int64_t date_rank(std::string_view date);
inline constexpr std::int64_t kRankCount = 172'800'000'000;  // date_rank < kRankCount

// Keys: bucket r owns [key_first(r), key_first(r) + kBucketSize); the lowest bucket (undated
// messages) owns everything from its first key up. A message whose bucket is full gets a negative
// key; negative keys carry no order and every query reads all of them.
inline constexpr int kBucketBits = 10;
inline constexpr std::int64_t kBucketSize = std::int64_t{1} << kBucketBits;
inline constexpr std::int64_t key_first(std::int64_t rank) { return (kRankCount - 1 - rank) << kBucketBits; }
inline constexpr std::int64_t kLowestBucketFirst = key_first(0);
// The bucket a key of 0 or more lies in (the lowest bucket for every key from its first key up).
inline constexpr std::int64_t bucket_of(std::int64_t key) {
  return key >= kLowestBucketFirst ? kLowestBucketFirst >> kBucketBits : key >> kBucketBits;
}

// What the index holds for one field: `bezdia` of the text, cut at its first NUL.
std::string fold_field(std::string_view text);

// Registers the SQL functions and the tokenizer that reading the index needs (a read-only
// connection needs them too).
Result<void> register_search_functions(sql::Connection& connection);

// Registers the SQL functions and the tokenizer the index needs, turns recursive triggers on,
// creates what is missing, and (re)builds the index when the store has none yet or was indexed
// with another folding: in batches of messages, each batch one transaction, so an interruption
// loses nothing and the next start goes on where it stopped. Run on the store's connection at
// start-up, after the schema.
Result<void> prepare_search_index(sql::Connection& connection);

// Whether every cached message is in the index (the start-up build has finished).
Result<bool> search_index_complete(sql::Connection& connection);

// The vocabulary: every word (longest run of ASCII letters and digits and of characters beyond
// ASCII) that a folded field of a cached message ever held, kept by the same triggers, with a
// trigram index of its own. Whether every cached message's words are in it.
Result<bool> search_vocabulary_complete(sql::Connection& connection);
// Whether a kept word may contain `piece` (folded, three characters or more): false proves that no
// cached message holds the piece, when the piece is made of word bytes alone and the vocabulary is
// complete. Letter case is ignored here, which only lets more words through.
Result<bool> vocabulary_may_hold(sql::Connection& connection, std::string_view piece);
// The distinct words of a text in the order they come, as a JSON array of strings (what the
// triggers hand to json_each); a word holds no byte a JSON string must escape.
std::string words_as_json(std::string_view text);

// Drops the index entries and builds them again from the cache (the start-up step does this by
// itself when the folding changed). For tests and tools.
Result<void> rebuild_search_index(sql::Connection& connection);

}  // namespace pelinar::core::search_index
