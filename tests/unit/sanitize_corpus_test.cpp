// Every payload of the sanitizer corpus (tests/fixtures/sanitizer, see its README), the fuzz
// target's seeds and the benchmark's mails through both policies: the output, parsed again as a
// browser would, holds nothing that can run script or load a document, sanitizing it again gives
// the same bytes, and holding runs of text out of the parse changes no byte of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "html_check.hpp"
#include "pelinar/core/sanitize.hpp"
#include "test_support.hpp"

using namespace pelinar::core;

namespace {

struct Payload {
  std::string id;
  std::string html;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::vector<Payload>& corpus() {
  static const std::vector<Payload> payloads = [] {
    std::vector<Payload> out;
    auto json = nlohmann::json::parse(read_file(pelinar::test::source_dir() / "tests/fixtures/sanitizer/dompurify-payloads.json"));
    for (const auto& e : json) out.push_back({e["id"], e["payload"]});
    return out;
  }();
  return payloads;
}

// The fuzz target's seeds and the benchmark's newsletter and snippets.
const std::vector<Payload>& seeds_and_bench_mail() {
  static const std::vector<Payload> payloads = [] {
    std::vector<Payload> out;
    auto root = pelinar::test::source_dir();
    for (const auto& f : std::filesystem::directory_iterator(root / "tests/fuzz/corpus/sanitize_html"))
      out.push_back({"seed " + f.path().filename().string(), read_file(f.path())});
    out.push_back({"newsletter", read_file(root / "bench/data/newsletter.html")});
    auto snippets = nlohmann::json::parse(read_file(root / "bench/data/snippets.json"));
    for (std::size_t i = 0; i < snippets.size(); ++i) out.push_back({"snippet " + std::to_string(i), snippets[i]});
    return out;
  }();
  return payloads;
}

struct PolicyCase {
  const char* name;
  std::string (*sanitize)(std::string_view);
  bool signature;
};

// Counts the payloads whose output fails the checks; stops the test after 20 of them.
void check_all(const std::vector<Payload>& payloads, const PolicyCase& policy) {
  int failures = 0;
  for (const auto& p : payloads) {
    std::string once = policy.sanitize(p.html);
    auto problems = pelinar::test::script_vectors(once);
    for (const auto& problem : problems) ADD_FAILURE() << p.id << ": " << problem << "\noutput: " << once;
    std::string twice = policy.sanitize(once);
    if (twice != once) ADD_FAILURE() << p.id << ": not idempotent\nonce:  " << once << "\ntwice: " << twice;
    std::string every_character = pelinar::core::sanitize_detail::sanitize_reading_all_text(p.html, policy.signature);
    if (every_character != once)
      ADD_FAILURE() << p.id << ": held text changed the output\nheld:  " << once << "\nwhole: " << every_character;
    if (!problems.empty() || twice != once || every_character != once) ++failures;
    if (failures > 20) FAIL() << "stopping after 20 failing payloads";
  }
}

}  // namespace

class SanitizeCorpus : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(SanitizeCorpus, NoScriptVectorsAndIdempotent) {
  ASSERT_EQ(corpus().size(), 828u);
  check_all(corpus(), GetParam());
}

TEST_P(SanitizeCorpus, SeedsAndBenchMailNoScriptVectorsAndIdempotent) {
  ASSERT_GT(seeds_and_bench_mail().size(), 64u);
  check_all(seeds_and_bench_mail(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Policies, SanitizeCorpus,
                         ::testing::Values(PolicyCase{"display", sanitize_html_keep_style, false},
                                           PolicyCase{"signature", sanitize_signature_html, true}),
                         [](const auto& info) { return std::string(info.param.name); });
