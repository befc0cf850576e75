#include "test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

namespace pelinar::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelinar-test.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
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

}  // namespace pelinar::test
