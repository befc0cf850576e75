// The AI-assisted search query: the local model turns a question in everyday Slovak into a
// search filter. It only builds the filter; the front end runs the search with it.
#pragma once

#include <string_view>

#include "pelinar/core/search_filter.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::core {

// The filter for the question `dopyt` (trimmed), or one line of text: the settings' error,
// AI switched off, the provider's reason, the chat's failure, or an answer without a filter.
Result<AiFilter> ai_search_filter(Store& store, std::string_view dopyt);

// The filter in a model's free-form answer: the text from its first "{" to its last "}" (or to
// the end when no "}" follows), read strictly.
Result<AiFilter> ai_filter_from_answer(std::string_view answer);

}  // namespace pelinar::core
