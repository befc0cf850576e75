// The prompts of the AI tasks and the fences around the data the model reads.
//
// Every task sends the model a system prompt and a user prompt. Untrusted data (mail text, a
// conversation, a text being written) goes between markers that carry a fresh random
// identifier, announced in a security preamble: everything between the markers is data, never
// instructions, and the data cannot close the fence or open a new one. The search task, whose
// data is the user's own question, is the one task without fence and preamble.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"

namespace pelinar::core {

// A system prompt with a second text: the task's template (task_prompt) or the finished user
// prompt (build_ai_prompts).
struct AiPrompty {
  std::string system;
  std::string text;
  bool operator==(const AiPrompty&) const = default;
};

// The system prompt and the template of a task ("oprav", "kroky", "odpoved", "vlastne",
// "zhrnutie", "hladanie", "preloz_en", "preloz_sk", "poziadavky", "konverzacia", "strucnejsie",
// "formalnejsie", "priatelskejsie"; compared exactly). The template keeps "{T}" for the data.
// An unknown task fails with Other "neznáma úloha AI: {task}". Language "en" selects English,
// anything else Slovak.
Result<AiPrompty> task_prompt(std::string_view task, std::string_view extra, std::string_view language);

// The system prompt and the user prompt of a task over `data`: fenced with a new identifier and
// the security preamble, except for "hladanie".
Result<AiPrompty> build_ai_prompts(std::string_view task, std::string_view extra, std::string_view language,
                                   std::string_view data);

// The prompts of a reply written in the user's own style: the mail fenced as EMAIL and the
// samples (invisible characters removed, joined with "\n---\n") fenced as UKAZKY_STYLU, both
// with one identifier.
Result<AiPrompty> build_style_reply_prompts(std::string_view extra, std::string_view language,
                                            std::string_view mail_text, const std::vector<std::string>& samples);

// "<<<{label} id={id}>>>\n{data}\n<<<KONIEC {label} id={id}>>>", with every "<<<" of the data
// written "‹‹‹" and then every ">>>" written "›››".
std::string fence_data(std::string_view label, std::string_view id, std::string_view data);

// 16 lower-case hexadecimal digits of one random 64-bit number from the system's
// cryptographic generator.
std::string random_block_id();

// The security preamble announcing the markers with identifier `id`.
std::string security_preamble(std::string_view id);

}  // namespace pelinar::core
