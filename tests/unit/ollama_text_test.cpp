// The Ollama client's pure parts: the answer clean-up, the request address, the program search.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "pelinar/core/ollama.hpp"
#include "pelinar/core/profile.hpp"
#include "test_support.hpp"

using namespace pelinar::core;

TEST(CleanAiAnswer, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Ahoj  ", "Ahoj"},
      {"„Dobrý deň“", "Dobrý deň"},
      {"\"x\"", "x"},                    // three bytes: the pair goes
      {"\"\"", "\"\""},                  // two bytes: stays
      {"“Dobrý deň„", "“Dobrý deň„"},    // wrong order stays
      {"\"\"a\"\"", "\"a\""},            // one pair only
      {"\" a \"", "a"},                  // trimmed again inside
      {"**Termín:** piatok", "Termín: piatok"},
      {"a * b", "a * b"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"a\n\nb", "a\n\nb"},
      {"a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},  // CR breaks the run of line feeds
      {"\n\n  text\n\n\n", "text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_ai_answer(c.in), c.out) << c.in;
}

TEST(OllamaEndpoint, EveryTrailingSlashGoes) {
  EXPECT_EQ(ollama_endpoint("http://127.0.0.1:11434///", "/api/chat"), "http://127.0.0.1:11434/api/chat");
  EXPECT_EQ(ollama_endpoint("http://h/base/", "/api/tags"), "http://h/base/api/tags");
  EXPECT_EQ(ollama_endpoint("http://h", "/api/tags"), "http://h/api/tags");
}

class ProgramSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) path_ = p;
    if (const char* l = std::getenv("LOCALAPPDATA")) local_ = l;
    ::unsetenv("LOCALAPPDATA");
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    if (local_) ::setenv("LOCALAPPDATA", local_->c_str(), 1);
  }
  std::string path_;
  std::optional<std::string> local_;
};

TEST_F(ProgramSearch, OnlyAbsolutePathEntriesThenTheFixedPlaces) {
  ::setenv("PATH", ":bin:/opt/a::./x:/opt/b/", 1);
  ::setenv("LOCALAPPDATA", "/w", 1);
  std::vector<std::filesystem::path> want = {"/opt/a/ollama",
                                             "/opt/b/ollama",
                                             "/opt/homebrew/bin/ollama",
                                             "/usr/local/bin/ollama",
                                             "/usr/bin/ollama",
                                             "/Applications/Ollama.app/Contents/Resources/ollama",
                                             "/w/Programs/Ollama/ollama.exe"};
  EXPECT_EQ(ollama_binary_candidates(), want);
}

TEST_F(ProgramSearch, PathThatIsNotUtf8IsLeftOut) {
  ::setenv("PATH", "/opt/\xff", 1);
  auto places = ollama_binary_candidates();
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front(), "/opt/homebrew/bin/ollama");
}

TEST_F(ProgramSearch, DirectoryNamedOllamaIsSkippedAndLinksAreFollowed) {
  pelinar::test::TempDir a, b, c;
  std::filesystem::create_directory(a.path() / "ollama");
  std::ofstream(c.path() / "real") << "#!/bin/sh\n";
  std::filesystem::create_symlink(c.path() / "real", b.path() / "ollama");
  ::setenv("PATH", (a.path().string() + ":" + b.path().string()).c_str(), 1);
  EXPECT_EQ(find_ollama_binary(), b.path() / "ollama");
  // Permissions are not examined: a file that cannot be run still counts as the program.
  ::chmod((c.path() / "real").c_str(), 0600);
  EXPECT_EQ(find_ollama_binary(), b.path() / "ollama");
}

// The AI settings as the document stores them: a missing key takes its own default, unknown keys
// are skipped, and a URL keeps its trailing "/" (the client strips it before adding a path).
TEST(AiSettings, DefaultsPerKey) {
  auto s = json::from_text<AiNastavenie>(R"({"enabled":false,"ollama_url":"http://127.0.0.1:11434//","neznamy":1})");
  ASSERT_TRUE(s) << s.error().message();
  AiNastavenie want;
  want.enabled = false;
  want.ollama_url = "http://127.0.0.1:11434//";
  EXPECT_EQ(*s, want);
  EXPECT_EQ(AiNastavenie{}, (AiNastavenie{true, "auto", "", "http://127.0.0.1:11434", true, false, true}));
}
