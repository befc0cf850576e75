// The model overview against the stand-in: registry manifests and the release feed over HTTPS
// (the stand-in behind tls_front with the test CA), the installed models, the catalogue by
// memory size, and the memory size itself.
#include <gtest/gtest.h>

#include <fstream>

#include "ollama_standin.hpp"
#include "pelinar/core/ai_models.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using core::json::Value;

namespace {


const std::string kDigest4b(64, 'b');

class OllamaModels : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer check comes first because the lines below dereference test::peer without testing
    // it.
    PELINAR_NEED_PEER("OLLAMA_TLS_URL");
    outside_ = std::make_unique<test::OllamaSession>();
    // The registry and the release feed of this test: a session of the stand-in over HTTPS.
    hosts_.registry = hosts_.releases = outside_->url_via(*test::peer("OLLAMA_TLS_URL"));
  }

  // Manifests for the catalogue and one installed model.
  Value manifests() const {
    // Keys are the full repository path with its tag, as the registry path names them. The first
    // manifest adds up to 1120: config 100 plus layers 1000 and 20. In the llama3 entry just the
    // layer of size 3 counts; the negative, fractional, quoted and non-object layers and the array
    // in place of config add nothing.
    return {{"library/gemma3:4b", {{"raw", R"({"schemaVersion":2,"config":{"size":100},"layers":[{"size":1000},{"size":20}]})"}}},
            {"library/gemma3:12b", {{"raw", R"({"config":{"size":1},"layers":[{"size":8000000000}]})"}}},
            {"library/gemma3:27b", {{"raw", R"({"layers":[{"size":17000000000}]})"}}},
            {"library/qwen3:8b", {{"raw", R"({"layers":[{"size":5000000000}]})"}}},
            {"library/llama3:latest", {{"raw", R"({"layers":[{"size":-5},{"size":1.5},{"size":"9"},7,{"size":3}],"config":[]})"}}},
            {"someone/model:latest", {{"raw", R"({"layers":[]})"}}},
            {"library/gemma3:", {{"raw", R"({"layers":[{"size":1}]})"}}},
            {"library/broken:latest", {{"raw", "<html>"}}}};
  }

  // hosts_ holds this session's URL, so the session has to live as long as the requests of a test.
  std::unique_ptr<test::OllamaSession> outside_;
  core::OllamaHosts hosts_;
  const core::ExtraTrustAnchors trust_ = test::peers_trust_anchors();
};

}  // namespace

TEST_F(OllamaModels, RegistryManifest) {
  outside_->script({{"manifests", manifests()}});
  // A bare name gets the library/ namespace and the tag latest, a name with an owner keeps it, and
  // an empty tag after the colon stays empty. A name with a registry host in front, or an empty
  // name, is refused.
  struct Case {
    const char* model;
    std::string want;  // "size" or "ERR: text"; "{base}" stands for the registry's base
    const char* path;  // the request it makes, "" for none
  } cases[] = {
      {"gemma3:4b", "1120", "/v2/library/gemma3/manifests/4b"},
      {"llama3", "3", "/v2/library/llama3/manifests/latest"},
      {"someone/model", "0", "/v2/someone/model/manifests/latest"},
      {"gemma3:", "1", "/v2/library/gemma3/manifests/"},
      {"registry.example.com/x/y:1", "ERR: model nie je z registra ollama.com", ""},
      {"", "ERR: model nie je z registra ollama.com", ""},
      {"broken", "ERR: manifest: expected value at line 1 column 1", "/v2/library/broken/manifests/latest"},
      {"missing:1b", "ERR: register: {base}/v2/library/missing/manifests/1b: status code 404", "/v2/library/missing/manifests/1b"},
  };
  for (const auto& c : cases) {
    // The session's request log grows from case to case, so each case compares against the count
    // before its own call.
    std::size_t before = outside_->requests().size();
    auto m = core::registry_manifest(c.model, hosts_.registry, trust_);
    std::string got = m ? std::to_string(m->size) : "ERR: " + m.error().display();
    std::string want = c.want;
    if (auto at = want.find("{base}"); at != std::string::npos) want.replace(at, 6, hosts_.registry);
    EXPECT_EQ(got, want) << c.model;
    auto reqs = outside_->requests();
    // A refused name must fail before anything is sent.
    if (std::string_view(c.path).empty()) {
      EXPECT_EQ(reqs.size(), before) << c.model;
    } else {
      // Exactly one request per lookup; the assertion also keeps reqs.back() below from running on
      // an empty list.
      ASSERT_EQ(reqs.size(), before + 1) << c.model;
      EXPECT_EQ(reqs.back()["path"], c.path) << c.model;
      EXPECT_FALSE(reqs.back()["headers"].contains("User-Agent")) << c.model;  // the client's default: none
    }
  }
  EXPECT_EQ(outside_->problems(), "");
  // The digest is the SHA-256 of the bytes as sent.
  auto m = core::registry_manifest("someone/model", hosts_.registry, trust_);
  ASSERT_TRUE(m);
  // The hash covers the raw text of the someone/model entry, so even an added space in manifests()
  // changes this value.
  EXPECT_EQ(m->digest, "c824a9aa7d2e3471306648c6d4baa1abbcb97ff0276181ab4722ca27127cdba0");
}

TEST_F(OllamaModels, ManifestReadStopsAtOneMillionBytes) {
  // The body is half as long again as the limit. The cut shows up as a parse error at column
  // 1000000, not as an error of its own about size.
  outside_->script({{"manifests", {{"library/big:latest", {{"size_bytes", 1'500'000}}}}}});
  auto m = core::registry_manifest("big", hosts_.registry, trust_);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(), "manifest: EOF while parsing a value at line 1 column 1000000");
}

TEST_F(OllamaModels, LatestRelease) {
  // All leading v's are dropped, so vv1.0 gives 1.0. JSON without a string tag_name is a success
  // with an empty version, while a body that is not JSON and a status of 403 are errors with
  // different prefixes.
  struct Case {
    Value answer;
    std::string want;
  } cases[] = {
      {{{"json", {{"tag_name", "v0.6.5"}, {"name", "x"}}}}, "0.6.5"},
      {{{"json", {{"tag_name", "vv1.0"}}}}, "1.0"},
      {{{"json", {{"name", "no tag"}}}}, ""},
      {{{"json", {{"tag_name", 5}}}}, ""},
      {{{"raw", "<html>"}}, "ERR: Failed to read JSON: expected value at line 1 column 1"},
      {{{"status", 403}, {"raw", "{}"}}, "ERR: GitHub: {base}/repos/ollama/ollama/releases/latest: status code 403"},
  };
  for (const auto& c : cases) {
    outside_->script({{"release", c.answer}});
    auto r = core::ollama_latest_release(hosts_.releases, trust_);
    std::string want = c.want;
    if (auto at = want.find("{base}"); at != std::string::npos) want.replace(at, 6, hosts_.releases);
    EXPECT_EQ(r ? *r : "ERR: " + r.error().display(), want) << c.answer.dump();
  }
  EXPECT_EQ(outside_->problems(), "");  // User-Agent "Pelinar" and the GitHub Accept every time
}

TEST_F(OllamaModels, OverviewByMemorySize) {
  outside_->script({{"manifests", manifests()}});
  // This session plays the local server, while outside_ goes on playing the registry and the feed,
  // so each one's problems can be checked separately.
  test::OllamaSession server;
  server.script({{"models", Value::array({{{"name", "gemma3:4b"}, {"digest", kDigest4b}, {"size", 3'000}},
                                          {{"name", "llama3"}, {"size", 9}},
                                          {{"name", "gemma3:12b-it-qat"}, {"digest", std::string(64, 'c')}}})},
                 {"version", {{"json", {{"version", "0.5.7"}}}}}});
  // Being offered and being recommended have separate thresholds: gemma3:4b is offered at 8 but
  // recommended from 12, and gemma3:12b is offered at 16 while the smaller model is still the
  // recommended one.
  struct Case {
    std::uint32_t ram;
    std::vector<std::string> offered;
    std::string recommended;
  } cases[] = {
      {4, {}, ""},
      {8, {"gemma3:4b"}, ""},
      {12, {"gemma3:4b"}, "gemma3:4b"},
      {16, {"gemma3:4b", "gemma3:12b", "qwen3:8b"}, "gemma3:4b"},
      {32, {"gemma3:4b", "gemma3:12b", "qwen3:8b"}, "gemma3:12b"},
      {48, {"gemma3:4b", "gemma3:12b", "gemma3:27b", "qwen3:8b"}, "gemma3:12b"},
  };
  for (const auto& c : cases) {
    auto o = Value::parse(core::json::dump(core::ollama_update_overview({server.url(), false}, c.ram, hosts_, trust_)));
    // Compared as a list, so the order of the rows counts as well as their names.
    std::vector<std::string> offered;
    std::string recommended;
    for (const auto& row : o["odporucane"]) {
      offered.push_back(row["nazov"]);
      if (row["odporucany"] == true) recommended = row["nazov"];
    }
    EXPECT_EQ(offered, c.offered) << c.ram;
    EXPECT_EQ(recommended, c.recommended) << c.ram;
    EXPECT_EQ(o["ram_gb"], c.ram);
    // The full contents are checked for one memory size; the other cases look at what depends on
    // it.
    if (c.ram == 16) {
      EXPECT_EQ(o["ollama_bezi"], true);
      EXPECT_EQ(o["ollama_verzia"], "0.5.7");
      EXPECT_EQ(o["ollama_najnovsia"], "0.5.10");
      // The size is the manifest's 1120, not the 3000 the server reports for its installed copy.
      // The row counts as downloaded because the server lists exactly this name.
      EXPECT_EQ(o["odporucane"][0], Value::parse(R"({"nazov":"gemma3:4b","popis":"Gemma 3 4B — rýchla, na bežné zhrnutia a odpovede","velkost":1120,"stiahnuty":true,"odporucany":true})"));
      // "gemma3:12b-it-qat" is a variant, not the catalogue's model.
      EXPECT_EQ(o["odporucane"][1]["stiahnuty"], false);
      ASSERT_EQ(o["modely"].size(), 3u);
      const auto& first = o["modely"][0];
      EXPECT_EQ(first["nazov"], "gemma3:4b");
      EXPECT_EQ(first["lokalny_digest"], kDigest4b);
      EXPECT_EQ(first["vzdialeny_digest"].get<std::string>().size(), 64u);
      // Newer means that the digests differ: the server reports 64 times b, the registry's digest
      // is the hash of the manifest.
      EXPECT_EQ(first["novsia"], true);
      EXPECT_EQ(first["velkost"], 3000);
      EXPECT_EQ(first["velkost_nova"], 1120);
      EXPECT_EQ(first["chyba"], "");
      // Without a digest from the server a model is never newer.
      EXPECT_EQ(o["modely"][1]["lokalny_digest"], "");
      EXPECT_EQ(o["modely"][1]["novsia"], false);
      // No manifest is scripted for this tag, so the lookup fails. The failure stays in the
      // model's own row and the rest of the overview is still filled in.
      EXPECT_EQ(o["modely"][2]["chyba"].get<std::string>().rfind("register: ", 0), 0u);
      EXPECT_EQ(o["modely"][2]["novsia"], false);
    }
  }
  EXPECT_EQ(outside_->problems(), "");
  EXPECT_EQ(server.problems(), "");
}

TEST_F(OllamaModels, OverviewWithTheServerStopped) {
  outside_->script({{"manifests", manifests()}, {"release", {{"json", {{"tag_name", "v0.6.5"}}}}}});
  // Nothing listens on this port, so the local server cannot be reached while the registry and the
  // feed still answer.
  std::string stopped = "http://127.0.0.1:" + std::to_string(test::unused_port());
  auto o = Value::parse(core::json::dump(core::ollama_update_overview({stopped, false}, 16, hosts_, trust_)));
  EXPECT_EQ(o["ollama_bezi"], false);
  EXPECT_EQ(o["ollama_verzia"], "");
  // An empty array, not null, when the server gives no list.
  EXPECT_EQ(o["modely"], Value::array());
  EXPECT_EQ(o["ollama_najnovsia"], "0.6.5");
  ASSERT_EQ(o["odporucane"].size(), 3u);
  // The third row at 16 is qwen3:8b. Its size comes from the registry even with the server
  // stopped, and it does not fit in 32 bits.
  EXPECT_EQ(o["odporucane"][2]["velkost"], 5'000'000'000ull);
  EXPECT_TRUE(o.contains("ollama_instalacia"));
  EXPECT_EQ(o["ram_gb"], 16);
}

TEST(InstalledRam, MemTotalToTheNearestGiB) {
  test::TempDir dir;
  // The value in kB is divided by 1048576 and rounded: 24589876 gives 23.45 and so 23, while 15.5
  // and 7.5 go up. The line is found by its name, not its position. Without a readable number the
  // answer is 16.
  struct Case {
    const char* meminfo;
    std::uint32_t want;
  } cases[] = {
      {"MemTotal:       24589876 kB\nMemFree:  1 kB\n", 23},
      {"MemFree: 5 kB\nMemTotal: 16777216 kB\n", 16},
      {"MemTotal: 16252928 kB\n", 16},  // 15.5 GiB: a 16 GB computer keeps its 16-GiB rows
      {"MemTotal: 7864320 kB\n", 8},    // 7.5 GiB
      {"MemTotal: 7340032 kB\n", 7},
      {"MemTotal: many\n", 16},
      {"", 16},
  };
  for (const auto& c : cases) {
    auto file = dir.path() / "meminfo";
    std::ofstream(file) << c.meminfo;
    EXPECT_EQ(core::installed_ram_gb(file), c.want) << c.meminfo;
  }
  // A file that does not exist gives the same 16 as an unreadable value.
  EXPECT_EQ(core::installed_ram_gb(dir.path() / "none"), 16u);
}
