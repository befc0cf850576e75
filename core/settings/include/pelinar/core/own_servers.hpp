// The product's own servers: fixed at build time (CMake cache variables PELINAR_SYNC_URL,
// PELINAR_WEB_ORIGIN and PELINAR_UPDATER_ENDPOINT), never read from settings or the environment.
// Test programs may point them at local stand-ins through a hook that only they define.
#pragma once

#include <string>

namespace pelinar::core {

// The default server of the profile sync ("https://sync.pelinar.sk" unless the build says otherwise).
std::string default_sync_server_url();
// The release manifest of the self-updater: PELINAR_UPDATER_ENDPOINT, or
// "{PELINAR_WEB_ORIGIN}/aktualizacie/latest.json" when that is empty.
std::string update_manifest_url();

}  // namespace pelinar::core
