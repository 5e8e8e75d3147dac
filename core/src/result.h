#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core_error.h"
#include "fault.h"

namespace tarvex_core {

/// A value, or the text that refuses the input it was read from, which the caller words into
/// its own error. The one shape of a reader's answer that is not yet a `CoreError`.
template <class T>
using OrRefusal = std::variant<T, std::string>;

/// Either a value or the `CoreError` that prevented it. Reading the wrong side is a fault.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit
  Result(CoreError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  explicit operator bool() const noexcept { return state_.index() == 0; }
  bool ok() const noexcept { return state_.index() == 0; }

  T& value() & { return std::get<0>(checked_value()); }
  const T& value() const& { return std::get<0>(const_cast<Result*>(this)->checked_value()); }
  T&& value() && { return std::get<0>(std::move(checked_value())); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }

  const CoreError& error() const& {
    if (ok()) fault("Result::error() read on a value");
    return std::get<1>(state_);
  }
  CoreError&& error() && {
    if (ok()) fault("Result::error() read on a value");
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, CoreError>& checked_value() {
    if (!ok()) fault("Result::value() read on an error: " + std::get<1>(state_).display());
    return state_;
  }
  std::variant<T, CoreError> state_;
};

}  // namespace tarvex_core

#define TARVEX_CONCAT_INNER(a, b) a##b
#define TARVEX_CONCAT(a, b) TARVEX_CONCAT_INNER(a, b)

#define TARVEX_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                 \
  if (!tmp) return std::move(tmp).error();           \
  lhs = std::move(tmp).value()

/// Declares or assigns `lhs` from a `Result` expression, or returns its error.
#define TARVEX_ASSIGN_OR_RETURN(lhs, expr) \
  TARVEX_ASSIGN_OR_RETURN_IMPL(TARVEX_CONCAT(tarvex_result_, __LINE__), lhs, expr)
