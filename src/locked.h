#pragma once
// A value behind its own mutex, in a form that can be handed to the managed-state registry.

#include <mutex>
#include <utility>

namespace quillpost {

/// Holds a value that several threads share; every access goes through lock().
template <class T>
class Locked {
 public:
  /// Holds the value and the lock together for as long as it lives.
  class Guard {
   public:
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  /// Moves the value only; used while the state is registered, before any thread shares it.
  Locked(Locked&& other) noexcept : value_(std::move(other.value_)) {}
  Locked& operator=(Locked&&) = delete;

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace quillpost
