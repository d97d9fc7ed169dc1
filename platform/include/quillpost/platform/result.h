#pragma once
// A value or an error text: the return form of every fallible platform call.

#include <string>
#include <utility>
#include <variant>

namespace quillpost::platform {

/// Marks an error text when building a failed Result.
struct Error {
  std::string text;
};

inline Error error(std::string text) {
  return Error{std::move(text)};
}

/// Holds either a value of T or an error text. Result<void> carries only success or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error failure) : data_(std::in_place_index<1>, std::move(failure.text)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, std::string> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error failure) : failed_(true), error_(std::move(failure.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace quillpost::platform
