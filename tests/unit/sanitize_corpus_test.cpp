// Every payload of the sanitizer corpus (tests/fixtures/sanitizer, see its README) through both
// policies: the output, parsed again as a browser would, holds nothing that can run script or
// load a document, and sanitizing it again gives the same bytes.
#include <gtest/gtest.h>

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

const std::vector<Payload>& corpus() {
  static const std::vector<Payload> payloads = [] {
    std::ifstream in(pelinar::test::source_dir() / "tests/fixtures/sanitizer/dompurify-payloads.json");
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Payload> out;
    for (const auto& e : nlohmann::json::parse(ss.str())) out.push_back({e["id"], e["payload"]});
    return out;
  }();
  return payloads;
}

struct PolicyCase {
  const char* name;
  std::string (*sanitize)(std::string_view);
};

}  // namespace

class SanitizeCorpus : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(SanitizeCorpus, NoScriptVectorsAndIdempotent) {
  ASSERT_EQ(corpus().size(), 828u);
  int failures = 0;
  for (const auto& p : corpus()) {
    std::string once = GetParam().sanitize(p.html);
    auto problems = pelinar::test::script_vectors(once);
    for (const auto& problem : problems) ADD_FAILURE() << p.id << ": " << problem << "\noutput: " << once;
    std::string twice = GetParam().sanitize(once);
    if (twice != once) ADD_FAILURE() << p.id << ": not idempotent\nonce:  " << once << "\ntwice: " << twice;
    if (!problems.empty() || twice != once) ++failures;
    if (failures > 20) FAIL() << "stopping after 20 failing payloads";
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, SanitizeCorpus,
                         ::testing::Values(PolicyCase{"display", sanitize_html_keep_style},
                                           PolicyCase{"signature", sanitize_signature_html}),
                         [](const auto& info) { return std::string(info.param.name); });
