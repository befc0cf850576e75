#include "pelinar/app/setup.hpp"

#include "pelinar/app/app_state.hpp"

namespace pelinar::app {

std::expected<void, std::string> setup_headless(ManagedState& managed) {
  auto store = core::store_setup(core::app_data_dir() / core::kDatabaseFile, body_retention_days);
  if (!store) return std::unexpected(store.error());
  managed.manage(std::make_shared<AppState>(AppState{std::move(*store)}));
  // The scheduler joins here as it is built.
  return {};
}

}  // namespace pelinar::app
