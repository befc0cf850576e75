// Where start-up reads the body-cache retention from the settings document.
#include "pelinar/app/setup.hpp"

namespace pelinar::app {

core::Result<std::uint32_t> body_retention_days(core::Store&) {
  // The settings document is not readable yet; until it is, start-up keeps every cached body.
  return std::unexpected(core::CoreError::other("nastavenia ešte nie sú k dispozícii"));
}

}  // namespace pelinar::app
