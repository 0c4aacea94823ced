/*
 * Holds either a T, at variant index 0, or an Error, at index 1. Result<void> keeps only an Error
 * and a flag. Both are [[nodiscard]] and test true on success.
 */
#pragma once
// A value or an Error: the stand-in for std::expected, which g++ 12 lacks.
#include <cassert>
#include <utility>
#include <variant>

#include "platform/error.h"

namespace platform {

template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit, so a function returning Result<T> can return a T or an Error directly.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the wrong side asserts in debug builds; without asserts std::get throws
  // std::bad_variant_access.
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(state_); }

  // Returns a copy: the value if ok, else fallback converted to T.
  template <typename U>
  T valueOr(U&& fallback) const& { return ok() ? value() : static_cast<T>(std::forward<U>(fallback)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // On success error_ stays default-constructed and means nothing.
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit on purpose

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(failed_); return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace platform
