/*
 * Turns a search request in the user's words into a mail filter with the model's help.
 * ai_search_filter checks the settings, picks the model and sends the prompts;
 * ai_filter_from_answer then cuts the JSON object out of the answer and has it parsed. The first
 * step that fails ends the call with its error.
 */
#include "pelinar/core/ai_search.hpp"

#include <chrono>

#include <fmt/format.h>

#include "pelinar/core/ai_prompty.hpp"
#include "pelinar/core/ai_status.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Today's calendar date in UTC, "YYYY-MM-DD".
std::string utc_today() {
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

void replace_every(std::string& s, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a query that itself contains "{T}" is not
  // replaced again and the loop ends.
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
}

}  // namespace

Result<AiFilter> ai_filter_from_answer(std::string_view answer) {
  std::string_view trimmed = unicode::trim(answer);
  auto open = trimmed.find('{');
  if (open == std::string_view::npos)
    return std::unexpected(CoreError::other(fmt::format("AI nevrátila filter: {}", unicode::take_chars(trimmed, 120))));
  auto close = trimmed.rfind('}');
  // Models tend to put prose around JSON, so the text from the first "{" to the last "}" is kept:
  // 'Tu je {"a":1} ok' leaves '{"a":1}'. Without a closing brace the rest goes to the parser,
  // whose message then explains the failure.
  std::string_view candidate =
      close != std::string_view::npos && close > open ? trimmed.substr(open, close - open + 1) : trimmed.substr(open);
  auto filter = ai_filter_from_text(candidate);
  if (!filter) return std::unexpected(CoreError::other(fmt::format("filter sa nedá prečítať ({})", filter.error().message())));
  return std::move(*filter);
}

Result<AiFilter> ai_search_filter(Store& store, std::string_view dopyt) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  const AiNastavenie& ai = profile->ai;
  if (!ai.enabled) return std::unexpected(CoreError::other("AI je vypnutá (Nastavenia → AI)"));
  AiVolba choice = ai_status_text(ai);
  if (choice.provider.empty()) return std::unexpected(CoreError::other(choice.reason));

  auto prompts = task_prompt("hladanie", utc_today(), "sk");
  if (!prompts) return std::unexpected(prompts.error());
  // The placeholder is filled only after the prompts are built, with the query trimmed.
  replace_every(prompts->text, "{T}", unicode::trim(dopyt));
  auto answer = ollama_chat(ollama_server_of(ai), choice.model, prompts->system, prompts->text);
  if (!answer) return std::unexpected(answer.error());
  return ai_filter_from_answer(*answer);
}

}  // namespace pelinar::core
