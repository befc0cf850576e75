// The model download: the server's streaming pull, read line by line, turned into progress
// events for the window, and one final event with the outcome.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pelinar/core/json.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::core {

// Receives each AiPullProgress payload, on the downloading thread, in order.
using AiPullEvents = std::function<void(const json::Ordered& payload)>;

// Downloads `model` into the server the settings name (started when needed) and answers the
// installed model names afterwards. No event when the settings cannot be read or the server
// cannot be started; otherwise one final event per ending.
Result<std::vector<std::string>> ollama_pull(Store& store, std::string_view model, const AiPullEvents& events);

// The download itself against a running server.
struct PullTiming {
  std::chrono::milliseconds throttle{250};            // at most one progress event per this
  std::chrono::milliseconds read_timeout{120'000};    // the longest wait for the next bytes
};
Result<void> pull_model(const OllamaServer& server, std::string_view model, const AiPullEvents& events,
                        const PullTiming& timing = {});

// The pull's body as it arrives, split into lines (a line may span chunks) and turned into
// events. Invalid UTF-8 and an `error` line end it; lines that do not read are passed over.
class PullStream {
 public:
  PullStream(std::string_view model, AiPullEvents events, std::chrono::milliseconds throttle);
  // false: the download has ended with failure().
  bool take(std::string_view chunk);
  // The end of the body: a last line without line feed counts too.
  void finish();
  bool received() const { return received_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool line(std::string_view l);

  std::string model_;
  AiPullEvents events_;
  std::chrono::milliseconds throttle_;
  Clock::time_point last_event_;
  std::string pending_;
  bool received_ = false;
  std::optional<std::string> failure_;
};

// {model, status, percent, hotovo_mb, spolu_mb} of one progress line.
json::Ordered pull_progress_event(std::string_view model, std::string_view status, std::uint64_t total,
                                  std::uint64_t completed);
// {model, status "hotovo"/"chyba", percent 100, chyba null or the error}.
json::Ordered pull_final_event(std::string_view model, const std::optional<std::string>& error);

}  // namespace pelinar::core
