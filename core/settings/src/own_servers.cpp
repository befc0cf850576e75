/*
 * Builds the default server addresses from values fixed at compile time.
 */
#include "pelinar/core/own_servers.hpp"

#ifndef PELINAR_SYNC_URL
#error "PELINAR_SYNC_URL comes from core/CMakeLists.txt"
#endif

namespace pelinar::core {

OwnServers built_in_own_servers() {
  OwnServers s;
  s.sync_url = PELINAR_SYNC_URL;
  std::string endpoint = PELINAR_UPDATER_ENDPOINT;
  // An empty endpoint means the manifest under the web origin, which must not end in "/".
  s.update_manifest = endpoint.empty() ? std::string(PELINAR_WEB_ORIGIN) + "/aktualizacie/latest.json" : endpoint;
  return s;
}

}  // namespace pelinar::core
