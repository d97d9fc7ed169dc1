#pragma once
// A move-only owner of one GObject reference.

#include <glib-object.h>

#include <utility>

namespace quillpost::platform::linux_desktop {

/// Holds one reference of a GObject and drops it when destroyed.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  /// Takes over a reference the caller owns (a "transfer full" return).
  static GObjectPtr adopt(T* object) {
    GObjectPtr owner;
    owner.object_ = object;
    return owner;
  }
  /// Adds a reference of its own; a floating reference is sunk.
  static GObjectPtr share(T* object) {
    GObjectPtr owner;
    owner.object_ = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
    return owner;
  }

  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace quillpost::platform::linux_desktop
