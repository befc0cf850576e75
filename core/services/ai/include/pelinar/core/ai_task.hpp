// The AI task: one guarded pipeline from a text to the model's checked answer.
//
// The settings gate it, the provider choice picks a model or says why none can serve, the input
// guard cleans the text (hidden HTML, invisible characters, instruction-like phrases: each a
// finding), the data is capped and fenced into the task's prompts, the model answers, and the
// answer is checked against what the model was given. The user sees the answer together with
// every finding. Nothing here sends mail or opens links.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pelinar/core/ai_ochrana.hpp"
#include "pelinar/core/json.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/styl.hpp"

namespace pelinar::core {

inline constexpr std::size_t kAiTextCap = 12'000;
inline constexpr std::size_t kAiTextCapApple = 4'500;
inline constexpr std::string_view kAiCutMarker = "\n[… text skrátený …]";

struct AiUloha {
  std::string task;   // a task name of the prompts
  std::string text;   // the data: mail text (plain or HTML) or the text being written
  std::string extra;  // the task's extra text; always part of the checks' source text
  std::string lang;   // "en" for English results
  std::optional<StylZdroj> styl;  // where style samples may come from (a proposed reply)
};

struct AiVysledok {
  std::string text;
  std::vector<AiOdkaz> odkazy;
  std::vector<AiNalez> nalezy;
  std::string poskytovatel;
  std::string model;
  bool mimo_zariadenia = false;
  std::uint32_t styl_ukazok = 0;
};
// {text, odkazy, nalezy, poskytovatel, model, mimo_zariadenia, styl_ukazok} in this order.
json::Ordered to_json(const AiVysledok& v);

// Runs one task; the style samples' missing bodies are fetched with `login`. Failures are one line
// of text (CoreError Other or the store's error).
Result<AiVysledok> ai_run(Store& store, const AiUloha& uloha, const imap::SessionOptions& login = {});

// The text the model may see of each signature's HTML, in order.
std::vector<std::string> clean_html_list_for_ai(const std::vector<Signature>& signatures);

// ---- the guard's steps, public for their tests
struct AiVstup {
  std::string data;             // what goes into the prompts
  std::vector<AiNalez> nalezy;  // in the order they were made
};
// HTML cleaning (when the text looks like HTML), hidden Unicode tags, invisible characters,
// instruction phrases (at most three findings), the cap.
AiVstup guard_ai_input(std::string_view text, std::size_t cap);
// Whether the text is treated as HTML: both angle brackets and a tag or comment start.
bool looks_like_html(std::string_view text);

}  // namespace pelinar::core
