// AppState: the managed application state that every store-using command and the scheduler
// look up. It holds one field, the shared store.
#pragma once

#include <memory>

#include "pelinar/core/store.hpp"

namespace pelinar::app {

struct AppState {
  std::shared_ptr<core::Store> db;
};

}  // namespace pelinar::app
