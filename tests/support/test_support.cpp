/*
 * Gives tests their surroundings: temporary directories, peer coordinates from the environment and
 * a private home built on such a directory.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>

namespace pelinar::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelinar-test.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all doesn't throw on a failed removal, which would end the program
  // inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> peer(const char* key) {
  const char* v = std::getenv(key);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool peers_required() {
  const char* v = std::getenv("PELINAR_REQUIRE_PEERS");
  return v && std::string(v) == "1";
}

std::filesystem::path source_dir() { return PELINAR_SOURCE_DIR; }

std::filesystem::path private_home_with_downloads() {
  static TempDir home;
  static const bool made = [] {
    const auto& h = home.path();
    ::setenv("HOME", h.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
    std::filesystem::create_directories(h / ".config");
    // $HOME is written literally, and the temporary stream closes the file at the end of this
    // statement.
    std::ofstream(h / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Stiahnuté\"\n";
    return true;
  }();
  (void)made;
  return home.path();
}

}  // namespace pelinar::test
