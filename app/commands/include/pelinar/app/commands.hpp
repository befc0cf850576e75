// The program's commands: everything the front end can call by name.
#pragma once

#include "pelinar/app/app_state.hpp"
#include "pelinar/app/dispatcher.hpp"

namespace pelinar::app {

// Adds every command that is built; the table grows subsystem by subsystem.
void register_commands(Dispatcher& dispatcher);

}  // namespace pelinar::app
