// The plug-ins the program adds to the shell, in the order it adds them.
#pragma once

#include <memory>

#include "pelinar/app/blocking_pool.hpp"
#include "pelinar/shell/shell.hpp"

namespace pelinar::shell {

std::unique_ptr<Plugin> opener_plugin();        // open URLs and files, reveal files
std::unique_ptr<Plugin> process_plugin();       // exit, restart
std::unique_ptr<Plugin> notification_plugin();  // desktop notifications
// Signed self-update; its network and disk work runs on `pool`, which must outlive the plug-in's
// calls (the runtime's pool, shut down before the shell goes).
std::unique_ptr<Plugin> updater_plugin(const UpdaterSettings& settings, app::BlockingPool& pool);

}  // namespace pelinar::shell
