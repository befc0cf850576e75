// libFuzzer target: what the local model and the Ollama server send back, and the guard on what
// goes to them. Properties: the pull stream gives the same events and ending however its body is
// cut into chunks; a cleaned answer is trimmed, without "**" or three line feeds in a row; a
// filter read from an answer writes and reads back to itself; the guarded input stays within the
// cap plus the cut marker; a style sample is 40 to 600 characters (plus "…").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/ai_search.hpp"
#include "pelinar/core/ai_task.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/ollama_pull.hpp"
#include "pelinar/core/styl.hpp"
#include "pelinar/core/unicode_text.hpp"

using namespace pelinar::core;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  std::vector<std::string> events;
  std::optional<std::string> failure;
  bool operator==(const Outcome&) const = default;
};

// The stream read in pieces of `step` bytes (0: in one piece), every event reported.
Outcome pull(std::string_view body, std::size_t step) {
  Outcome out;
  PullStream s("m", [&out](const json::Ordered& p) { out.events.push_back(json::dump(p)); }, std::chrono::milliseconds(0));
  bool go_on = true;
  for (std::size_t at = 0; go_on && at < body.size(); at += step ? step : body.size())
    go_on = s.take(body.substr(at, step ? step : body.size()));
  if (go_on) s.finish();
  out.failure = s.failure();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  Outcome whole = pull(in, 0);
  check(pull(in, 1) == whole);
  check(pull(in, 7) == whole);

  std::string cleaned = clean_ai_answer(in);
  check(cleaned.find("**") == std::string::npos);
  check(cleaned.find("\n\n\n") == std::string::npos);
  check(unicode::trim(cleaned) == cleaned);

  if (auto f = ai_filter_from_answer(in)) {
    auto again = ai_filter_from_text(ai_filter_to_json(*f));
    check(again.has_value() && *again == *f);
  }

  if (unicode::is_valid_utf8(in)) {
    AiVstup guarded = guard_ai_input(in, 200);
    check(unicode::char_count(guarded.data) <= 200 + unicode::char_count(kAiCutMarker));
    check(unicode::is_valid_utf8(guarded.data));
    if (auto sample = style_sample_from("Re: x", in, {"S pozdravom\nJana"})) {
      std::size_t n = unicode::char_count(*sample);
      check(n <= 601 && (n >= 40 || sample->ends_with("…")));
    }
  }
  return 0;
}
