// The product's own servers: fixed at build time (CMake cache variables PELINAR_SYNC_URL,
// PELINAR_WEB_ORIGIN and PELINAR_UPDATER_ENDPOINT), never read from settings or the environment.
// Start-up hands them down as a value; a test program hands down its stand-ins instead.
#pragma once

#include <string>

namespace pelinar::core {

struct OwnServers {
  std::string sync_url;         // the default server of the profile sync
  std::string update_manifest;  // the self-updater's release manifest
};

// The build's servers: "https://sync.pelinar.sk" unless the build says otherwise, and
// PELINAR_UPDATER_ENDPOINT or "{PELINAR_WEB_ORIGIN}/aktualizacie/latest.json" when that is empty.
OwnServers built_in_own_servers();

}  // namespace pelinar::core
