#pragma once
// Managed state: one value per type, registered once and shared for the application's life.

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace quillpost::platform {

/// Ends the process at once with a message on standard error (a failed invariant).
[[noreturn]] void fail_invariant(const std::string& message);

/// The human-readable name of a type, for failure messages.
std::string type_name(const std::type_info& type);

class StateRegistry {
 public:
  /// Registers `value` under its type; a second registration of a type is a failed
  /// invariant: "state for type '{}' is already being managed".
  template <class T>
  void register_managed_state(T value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] =
        states_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    if (!inserted) {
      fail_invariant("state for type '" + type_name(typeid(T)) + "' is already being managed");
    }
  }

  /// The registered value; a type never registered is a failed invariant.
  template <class T>
  T& managed_state() const {
    T* found = managed_state_if_any<T>();
    if (!found) {
      fail_invariant("state not managed for the type '" + type_name(typeid(T)) +
                     "'; register it with register_managed_state");
    }
    return *found;
  }

  /// The registered value, or null.
  template <class T>
  T* managed_state_if_any() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quillpost::platform
