// Which language-model provider serves an AI task now, or the one sentence that says why none
// can; and the provider overview of the AI settings view.
//
// Two providers exist in the settings: "apple" (an on-device model this system never has) and
// "ollama" (an Ollama server, by default on this computer; another computer only with the user's
// consent). Every AI task asks `ai_status_text` before it sends anything to a model.
#pragma once

#include <string>

#include "pelinar/core/json.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/profile.hpp"

namespace pelinar::core {

// Either provider "ollama" with a model and no reason, or no provider and the reason.
struct AiVolba {
  std::string provider;
  std::string model;
  std::string reason;
  bool operator==(const AiVolba&) const = default;
};

// The provider choice for these settings. Never fails; may ask the Ollama server and start it
// (`ollama_autostart`, local URLs only). `enabled` is its callers' business.
AiVolba ai_status_text(const AiNastavenie& settings);

// The server of these settings, with the user's consent for redirects off this device.
OllamaServer ollama_server_of(const AiNastavenie& settings);

// The on-device Apple model's call on this system: always this text.
std::string apple_ai_unavailable_text();

// The answer of ai_apple_info (and the `apple` part of the update overview): no on-device model.
json::Ordered apple_ai_info();

// AiStav: {enabled, aktivny, model, poskytovatelia [Apple row, Ollama row], mimo_zariadenia}.
json::Ordered ai_status_overview(const AiNastavenie& settings);

}  // namespace pelinar::core
