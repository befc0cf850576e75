// Bringing the back end up. The shell's setup hook and the headless test tools share these
// steps, so that both run the commands against the same state.
#pragma once

#include <expected>
#include <string>

#include "pelinar/app/managed_state.hpp"

namespace pelinar::app {

// Registers the managed state a headless caller needs (everything but the window's).
// Failure: the text with which start-up stops.
std::expected<void, std::string> setup_headless(ManagedState& managed);

}  // namespace pelinar::app
