// Managed state: values the shell holds by type for the whole life of the process
// (AppState, MailtoFronta). Commands look them up when they run.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace pelinar::app {

class ManagedState {
 public:
  // Registers a value of type T; the first registration of a type wins (later ones are ignored
  // and answer false), so a value once handed out never changes underneath a command.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(key<T>(), std::shared_ptr<void>(std::move(value))).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key<T>());
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  template <class T>
  static const void* key() {
    static const char tag = 0;
    return &tag;
  }

  mutable std::mutex mutex_;
  std::map<const void*, std::shared_ptr<void>> values_;
};

}  // namespace pelinar::app
