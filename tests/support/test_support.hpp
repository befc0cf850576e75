// Helpers shared by the test suites.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelinar::test {

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A private HOME whose desktop folder names put the downloads in "$HOME/Stiahnuté", made once
// per test program (GLib reads HOME and the folder names once); answers that HOME.
std::filesystem::path private_home_with_downloads();

// A coordinate printed by tests/peers/start (exported into the environment by scripts/test),
// e.g. peer("IMAP_PORT_TLS"). Empty when the peers are not running.
std::optional<std::string> peer(const char* key);

// Integration tests call this first: skips the test with a clear message when the peer
// coordinate is missing, unless PELINAR_REQUIRE_PEERS=1 (set by scripts/test), which fails it.
#define PELINAR_NEED_PEER(key)                                                            \
  do {                                                                                    \
    if (!::pelinar::test::peer(key)) {                                                    \
      if (::pelinar::test::peers_required()) FAIL() << "peer coordinate " key " missing"; \
      GTEST_SKIP() << "peer coordinate " key " missing (run tests/peers/start)";          \
    }                                                                                     \
  } while (0)
bool peers_required();

// The source tree (for fixtures).
std::filesystem::path source_dir();

}  // namespace pelinar::test
