/*
 * Downloads a model through the Ollama server's streamed pull answer and reports the progress as
 * JSON events. ollama_pull reads the profile, gets the server running, hands over to pull_model
 * and finally lists the models anew. pull_model feeds the body piece by piece to a PullStream,
 * which joins the pieces into lines and turns them into throttled events. One PullStream serves
 * one download, as it holds the unfinished line, the failure and the time of the last event. After
 * the transfer, finish must run before failure is read.
 */
#include "pelinar/core/ollama_pull.hpp"

#include <cmath>

#include "pelinar/core/ai_status.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

using Clock = std::chrono::steady_clock;

// One line of the server's answer; every field optional, others ignored.
struct PullLine {
  std::optional<std::string> status;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> completed;
  std::optional<std::string> error;
};

}  // namespace

namespace json {
template <>
struct RecordTraits<PullLine> {
  static constexpr std::string_view name = "Riadok";
  static constexpr std::array fields{field<&PullLine::status>("status"), field<&PullLine::total>("total"),
                                     field<&PullLine::completed>("completed"), field<&PullLine::error>("error")};
};
}  // namespace json

namespace {

double one_decimal(double x) { return std::round(x * 10) / 10; }

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

// An unknown total of 0 gives 0 percent instead of a division by zero, and the cap holds the value
// at 100 if completed exceeds total. With 1 MiB of 3 MiB done, the event says 33.3, 1.0 and 3.0.
json::Ordered pull_progress_event(std::string_view model, std::string_view status, std::uint64_t total,
                                  std::uint64_t completed) {
  double percent = total == 0 ? 0 : one_decimal(std::min(100.0, static_cast<double>(completed) / total * 100));
  return json::Ordered{{"model", model},
                       {"status", status},
                       {"percent", percent},
                       {"hotovo_mb", one_decimal(completed / kMiB)},
                       {"spolu_mb", one_decimal(total / kMiB)}};
}

// percent is 100 after a failure too, so a listener must tell the outcome from status or from
// chyba, which is null on success.
json::Ordered pull_final_event(std::string_view model, const std::optional<std::string>& error) {
  return json::Ordered{{"model", model},
                       {"status", error ? "chyba" : "hotovo"},
                       {"percent", 100},
                       {"chyba", error ? json::Ordered(*error) : json::Ordered(nullptr)}};
}

// last_event_ starts one second in the past, so the first progress line is reported at once for
// any throttle up to a second.
PullStream::PullStream(std::string_view model, AiPullEvents events, std::chrono::milliseconds throttle)
    : model_(model), events_(std::move(events)), throttle_(throttle), last_event_(Clock::now() - std::chrono::seconds(1)) {}

// Chunks may end anywhere, so whatever follows the last line feed waits in pending_ for the next
// call. False asks the sender to stop, after line has set failure_.
bool PullStream::take(std::string_view chunk) {
  received_ = true;
  pending_.append(chunk);
  std::size_t start = 0;
  for (auto lf = pending_.find('\n', start); lf != std::string::npos; lf = pending_.find('\n', start)) {
    bool go_on = line(std::string_view(pending_).substr(start, lf - start));
    start = lf + 1;
    if (!go_on) return false;
  }
  // The handled lines are erased together after the loop, because start and the views passed to
  // line refer to the unchanged buffer.
  pending_.erase(0, start);
  return true;
}

// Handles a last line that came without a line feed. After a failure the buffer may still hold
// lines, which must not be read and replace the first error.
void PullStream::finish() {
  if (!pending_.empty() && !failure_) line(pending_);
  pending_.clear();
}

bool PullStream::line(std::string_view l) {
  // Checked on whole lines and not on chunks, since a chunk may end in the middle of a character.
  if (!unicode::is_valid_utf8(l)) {
    failure_ = "sťahovanie prerušené: stream did not contain valid UTF-8";
    return false;
  }
  if (l.ends_with('\r')) l.remove_suffix(1);
  if (unicode::trim(l).empty()) return true;
  auto read = json::from_text<PullLine>(l);
  if (!read) return true;  // unreadable lines are passed over
  if (read->error) {
    failure_ = "Ollama: " + *read->error;
    return false;
  }
  std::uint64_t total = read->total.value_or(0), done = read->completed.value_or(0);
  auto now = Clock::now();
  // A line that reaches its total skips the throttle, so the full state is not lost between two
  // events. With a total of 0 this never applies.
  bool completes = total > 0 && done >= total;
  if (!completes && now - last_event_ < throttle_) return true;
  last_event_ = now;
  events_(pull_progress_event(model_, read->status.value_or(""), total, done));
  return true;
}

Result<void> pull_model(const OllamaServer& server, std::string_view model, const AiPullEvents& events,
                        const PullTiming& timing) {
  // Taking over these settings keeps the redirect check for a server that must stay on this
  // device.
  HttpSettings s = ollama_http_agent(server.may_leave_device).settings();
  s.connect_timeout = std::chrono::seconds(5);
  s.total_timeout.reset();  // a download of many gigabytes takes as long as it needs
  // With no total limit, this is what ends a download that has stalled.
  s.read_timeout = timing.read_timeout;
  HttpRequest req;
  req.method = "POST";
  req.url = ollama_endpoint(server.url, "/api/pull");
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = json::dump(json::Ordered{{"model", model}, {"stream", true}});

  PullStream reader(model, events, timing.throttle);
  auto answer = HttpAgent(std::move(s)).send(req, [&reader](std::string_view chunk) { return reader.take(chunk); });
  std::optional<std::string> failure;
  if (!answer) {
    // received tells a download that broke off from a server that sent no data.
    failure = (reader.received() ? "sťahovanie prerušené: " : "Ollama: ") + answer.error().message;
  } else if (answer->status >= 400) {
    failure = "Ollama: " + answer->url + ": status code " + std::to_string(answer->status);
  } else {
    reader.finish();
    failure = reader.failure();
  }
  // Sent on success and on failure alike, so a listener gets a closing event for every call of
  // pull_model.
  events(pull_final_event(model, failure));
  if (failure) return std::unexpected(CoreError::other(*failure));
  return {};
}

// A failure before pull_model returns without any event, so the caller must look at the result as
// well. An error can also come from the last listing, after the download itself succeeded.
Result<std::vector<std::string>> ollama_pull(Store& store, std::string_view model, const AiPullEvents& events) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  OllamaServer server = ollama_server_of(profile->ai);
  if (auto running = ensure_ollama_running(server); !running) return std::unexpected(running.error());
  if (auto pulled = pull_model(server, model, events); !pulled) return std::unexpected(pulled.error());
  return ollama_model_names(server);
}

}  // namespace pelinar::core
