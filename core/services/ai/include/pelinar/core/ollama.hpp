// The Ollama client: the program's only way to a language model.
//
// A small blocking client of an Ollama server's HTTP interface (by default the one on this
// computer): one chat request per AI task with the answer cleaned, the installed models, the
// server's version; and the means to find the `ollama` program and start its server when it does
// not answer. Every request builds its own agent; nothing is cached between calls.
//
// Mail text must not leave this computer without the user's consent, so an Ollama agent follows
// a redirect to another computer only when the caller says the user allowed that.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/http.hpp"

namespace pelinar::core {

// The whole of one request to the Ollama server: one model answer is generated within it.
inline constexpr std::chrono::milliseconds kOllamaRequestLimit = std::chrono::seconds(180);

// Where the server is and whether requests may be redirected off this device.
struct OllamaServer {
  std::string url;                 // base URL as configured; trailing "/" removed before use
  bool may_leave_device = false;   // the user's consent (suhlas_mimo_zariadenia)
  std::chrono::milliseconds request_limit = kOllamaRequestLimit;  // shorter only in tests
};

// An installed model with its details, in the server's order.
struct OllamaModel {
  std::string name;
  std::string digest;      // "" when the server gives none
  std::uint64_t size = 0;  // bytes, 0 when absent
  bool operator==(const OllamaModel&) const = default;
};

// A new agent for one request to the Ollama server: 2 s to connect, `request_limit` (180 s) for
// the whole request, the shared TLS profile, no proxy, at most 5 redirects, the client's default
// user agent.
HttpAgent ollama_http_agent(bool may_leave_device, std::chrono::milliseconds request_limit = kOllamaRequestLimit);

// The base URL with every trailing "/" removed and `path` appended.
std::string ollama_endpoint(std::string_view base_url, std::string_view path);

// One non-streaming chat (system text, then user text); the answer after the reasoning part and
// clean_ai_answer. Failures (Other): the missing-model text on 404, "Ollama: {}" when no answer
// came, the JSON reader's "Failed to read JSON: …", or, when the answer's body was cut (the time
// limit ran out while the model's answer arrived), the HTTP client's text alone.
Result<std::string> ollama_chat(const OllamaServer& server, std::string_view model, std::string_view system,
                                std::string_view user);

// Trim; one pair of enclosing "…" or „…“ removed; "**" removed; three or more line feeds
// become two; trim.
std::string clean_ai_answer(std::string_view text);
// Every run of three or more line feeds ("\n{3,}") as exactly two; carriage returns break a run.
std::string limit_line_feed_runs(std::string_view text);

// The installed models' names in the server's order; success also means the server runs.
Result<std::vector<std::string>> ollama_model_names(const OllamaServer& server);
Result<std::vector<OllamaModel>> ollama_models_detail(const OllamaServer& server);
Result<std::string> ollama_version(const OllamaServer& server);

// "Failed to read JSON: {message}", the text of an answer body that is not the expected JSON.
std::string json_read_failure_text(std::string_view message);

// The places where the `ollama` program is looked for, in order: absolute PATH entries (empty and
// relative ones are skipped), then the fixed install places; PATH and LOCALAPPDATA only when set
// and valid UTF-8.
std::vector<std::filesystem::path> ollama_binary_candidates();
// The first candidate that is a regular file (links followed; permissions not examined).
std::optional<std::filesystem::path> find_ollama_binary();

// Nothing when the server answers, at once or after `ollama serve` was started (detached, so it
// outlives the program and leaves no zombie) and answered one of 12 checks 500 ms apart.
Result<void> ensure_ollama_running(const OllamaServer& server);

}  // namespace pelinar::core
