// The local search of `hladaj_filtrom`: the filter against the cached mail of every account and
// folder, relaxed step by step until something is found.
//
//   1 the whole filter                                    ""
//   2 without the days (when it has any)                 "bez obmedzenia dátumu"
//   3 each word alone (two words or more), switches off,  "stačilo jedno slovo"
//     up to 100 rows a word, merged, newest first
//   4 the words' first four characters (when that         "podľa začiatku slov"
//     differs from the words), attachments kept
//   5 the sender alone                                    "len podľa odosielateľa"
//     nothing                                             "nič sa nenašlo v stiahnutých správach"
//
// Every step is one store search (step 3 one per word); the first step that finds a row ends the
// ladder, and a failing search ends it with that error. Nothing is written.
#pragma once

#include "pelinar/core/search_filter.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::core {

Result<SearchAnswer> search_cached_mail(Store& store, const AiFilter& filter);

}  // namespace pelinar::core
