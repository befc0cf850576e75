// The program's start (built with the shell only).
#pragma once

#include "pelinar/app/app_state.hpp"

namespace pelinar::app {

// Assembles, builds and runs the desktop shell over `services` (the program's own: setup.hpp's
// program_services()); answers the exit code when its loop ends.
int run(int argc, char** argv, Services services);

}  // namespace pelinar::app
