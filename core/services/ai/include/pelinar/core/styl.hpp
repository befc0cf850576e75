// Writing-style samples: a few short pieces of mail the user wrote, for a proposed reply in the
// user's own style.
//
// The newest messages of the account's sent folder are read (cached bodies first, the server
// only when too few are cached), everything the user did not write is stripped (quoted replies,
// forwarded parts, signatures, automatic replies), and at most four pieces of a useful length are
// kept. The result stays in memory for an hour per account and folder.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

// Where the samples come from: the account and the full IMAP name of its sent folder.
struct StylZdroj {
  std::string account_id;
  std::string folder;
  bool operator==(const StylZdroj&) const = default;
};

// 0 to 4 samples of 40 to 600 characters (then "…" when cut without a sentence end). Never
// fails: every failure gives fewer samples. `signatures` are the user's signatures as text; bodies
// not in the cache are fetched with `login`. Samples stored less than an hour before `now` (the
// monotonic clock) are answered from memory.
std::vector<std::string> style_samples(Store& store, const StylZdroj& source, const std::vector<std::string>& signatures,
                                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
                                       const imap::SessionOptions& login = {});

// ---- the steps, public for their tests
// The part of one sent message's text that the user wrote, cut to a sample; nothing when the
// subject marks a forward or an automatic message, or when the text is shorter than 40 or
// longer than 6000 characters.
std::optional<std::string> style_sample_from(std::string_view subject, std::string_view text,
                                             const std::vector<std::string>& signatures);

namespace json {
template <>
struct RecordTraits<StylZdroj> {
  static constexpr std::string_view name = "StylZdroj";
  static constexpr std::array fields{field<&StylZdroj::account_id>("account_id", kRequired),
                                     field<&StylZdroj::folder>("folder", kRequired)};
};
}  // namespace json

}  // namespace pelinar::core
