// The plug-ins the program adds to the shell, in the order it adds them.
#pragma once

#include <memory>

#include "pelinar/shell/shell.hpp"

namespace pelinar::shell {

std::unique_ptr<Plugin> opener_plugin();        // open URLs and files, reveal files
std::unique_ptr<Plugin> process_plugin();       // exit, restart
std::unique_ptr<Plugin> notification_plugin();  // desktop notifications
std::unique_ptr<Plugin> updater_plugin(const UpdaterSettings& settings);  // signed self-update

}  // namespace pelinar::shell
