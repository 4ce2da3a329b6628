// Application states shared by commands: one value per type, for the life of the process.
#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace velmar::fw {

// Holds one shared_ptr per type, keyed by type_index, with a mutex around the map but not around
// the states' own contents. Lookups hand out a further owner.
std::string demangled_type_name(const std::type_info& type);

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::any(std::move(value)));
    // emplace leaves an existing entry alone, so a second registration throws and the first value
    // stays.
    if (!inserted)
      throw std::logic_error("state for type '" + demangled_type_name(typeid(T)) + "' is already being managed");
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    // The cast matches because manage stores a shared_ptr<T> under T's own index.
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace velmar::fw
