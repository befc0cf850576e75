// Where start-up reads the body-cache retention from the settings document.
#include "pelinar/app/setup.hpp"
#include "pelinar/core/profile.hpp"

namespace pelinar::app {

core::Result<std::uint32_t> body_retention_days(core::Store& store) {
  auto p = core::load_profile(store);
  if (!p) return std::unexpected(p.error());
  return p->sync.cache_dni;
}

}  // namespace pelinar::app
