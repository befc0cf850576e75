#include "pelinar/app/setup.hpp"

namespace pelinar::app {

std::expected<void, std::string> setup_headless(ManagedState&) {
  // The store and the scheduler join here as they are built.
  return {};
}

}  // namespace pelinar::app
