#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "py_ref.h"

namespace tarvex_py {

/// The Python exception that was current, taken out of the thread's error state and owned until
/// it is restored or dropped. Move-only; empty when no exception was set.
class FetchedError {
 public:
  /// Takes the current exception as it is, leaving none set.
  [[nodiscard]] static FetchedError fetch() noexcept;
  /// Takes the current exception as an exception object, its traceback attached to it.
  [[nodiscard]] static FetchedError fetch_normalized() noexcept;

  explicit operator bool() const noexcept { return static_cast<bool>(type_); }
  /// The exception object (borrowed); null when empty or not normalised.
  [[nodiscard]] PyObject* value() const noexcept { return value_.get(); }
  /// Hands the exception object over (null when empty); the rest is dropped.
  [[nodiscard]] OwnedRef take_value() && noexcept;
  /// Makes the exception current again; nothing happens when empty.
  void restore() && noexcept;
  /// "{class name}: {message}", for a fault text. Leaves no exception set.
  [[nodiscard]] std::string text() const;

 private:
  static FetchedError take(bool normalize) noexcept;

  OwnedRef type_;
  OwnedRef value_;
  OwnedRef traceback_;
};

/// Takes the current Python exception and describes it as "{class name}: {message}"; "no
/// exception set" when there is none. Clears it.
[[nodiscard]] std::string take_error_text();

/// The `__name__` of a type as text; nullopt with the Python exception set when it cannot be read.
[[nodiscard]] std::optional<std::string> type_name(PyObject* type);

/// The text of the downcast TypeError for `obj` not being an instance of `expected`:
/// "'{type}' object is not an instance of '{expected}'", or "'None' is not an instance of '{}'";
/// nullopt with the Python exception set when the type's name cannot be read.
[[nodiscard]] std::optional<std::string> downcast_message(PyObject* obj, std::string_view expected);

}  // namespace tarvex_py
