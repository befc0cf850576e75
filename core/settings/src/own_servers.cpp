#include "pelinar/core/own_servers.hpp"

#ifndef PELINAR_SYNC_URL
#error "PELINAR_SYNC_URL comes from core/CMakeLists.txt"
#endif

// Only test programs define this: it answers a replacement URL for "sync" or "update", or null.
extern "C" const char* pelinar_test_own_server_url(const char* which) __attribute__((weak));

namespace pelinar::core {

namespace {

const char* test_override(const char* which) {
  if (!pelinar_test_own_server_url) return nullptr;
  const char* url = pelinar_test_own_server_url(which);
  return url && *url ? url : nullptr;
}

}  // namespace

std::string default_sync_server_url() {
  if (const char* t = test_override("sync")) return t;
  return PELINAR_SYNC_URL;
}

std::string update_manifest_url() {
  if (const char* t = test_override("update")) return t;
  std::string endpoint = PELINAR_UPDATER_ENDPOINT;
  if (!endpoint.empty()) return endpoint;
  return std::string(PELINAR_WEB_ORIGIN) + "/aktualizacie/latest.json";
}

}  // namespace pelinar::core
