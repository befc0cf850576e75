// Bringing the back end up. The shell's setup hook and the headless test tools share these
// steps, so that both run the commands against the same state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "pelinar/app/managed_state.hpp"
#include "pelinar/core/store.hpp"

namespace pelinar::app {

// Registers the managed state a headless caller needs (everything but the window's): opens the
// store in the application data directory, trims the body cache by the retention, and registers
// AppState (a state registered earlier stays).
// Failure: the text with which start-up stops ("databáza sa nedá otvoriť: …").
std::expected<void, std::string> setup_headless(ManagedState& managed);

// The body-cache retention in days that the settings document names (`cache_dni` of its `sync`
// part; 0 keeps every body). Start-up trims nothing when it fails.
core::Result<std::uint32_t> body_retention_days(core::Store& store);

}  // namespace pelinar::app
