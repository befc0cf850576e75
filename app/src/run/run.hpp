// The program's start (built with the shell only).
#pragma once

namespace pelinar::app {

// Assembles, builds and runs the desktop shell; answers the exit code when its loop ends.
int run(int argc, char** argv);

}  // namespace pelinar::app
