// The companion agent's whole-request limit shortened to 2 s, for tests of what the limit cuts:
// pass it to PairedZorvelo::pair as the services' adjustment.
#pragma once

#include <chrono>

#include "pelinar/app/app_state.hpp"

namespace pelinar::test {

inline void short_zorvelo_limit(app::Services& services) { services.zorvelo_request_limit = std::chrono::seconds(2); }

}  // namespace pelinar::test
