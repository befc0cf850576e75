// AppState: the managed application state that every store-using command and the scheduler
// look up. It holds one field, the shared store.
#pragma once

#include <memory>

namespace pelinar::core {
class Store;
}

namespace pelinar::app {

struct AppState {
  std::shared_ptr<core::Store> db;
};

}  // namespace pelinar::app
