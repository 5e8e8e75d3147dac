#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <variant>

#include "cached_objects.h"
#include "core_error.h"
#include "py_ref.h"
#include "python_error.h"

namespace tarvex_py {

/// An exception not raised yet: its class and its message, turned into an exception object only
/// by `raise()`. The interpreter's classes are the borrowed static objects (`PyExc_TypeError`).
class PendingError {
 public:
  using Message = std::variant<std::string, const char*>;

  PendingError(PyObject* builtin_class, Message message)
      : class_(builtin_class), message_(std::move(message)) {}
  PendingError(PackageClass package_class, std::string message)
      : class_(package_class), message_(std::move(message)) {}

  /// Sets the Python exception, the message its single argument; returns empty. A class that is
  /// not an exception class raises TypeError "exceptions must derive from BaseException" instead.
  [[nodiscard]] OwnedRef raise() &&;
  /// Raises this error with the exception set now (which it takes) as its `__cause__`; returns
  /// empty. Without a current exception it is the same as `raise()`.
  [[nodiscard]] OwnedRef raise_from_current() &&;

  [[nodiscard]] std::string_view message() const noexcept;

 private:
  std::variant<PyObject*, PackageClass> class_;
  Message message_;
};

[[nodiscard]] PendingError new_parse_error(std::string message);
[[nodiscard]] PendingError new_plan_error(std::string message);
[[nodiscard]] PendingError new_merge_error(std::string message);
[[nodiscard]] PendingError new_parser_error(std::string message);
[[nodiscard]] PendingError new_type_error(PendingError::Message message);
[[nodiscard]] PendingError new_value_error(PendingError::Message message);
[[nodiscard]] PendingError new_exception(std::string message);
[[nodiscard]] PendingError new_memory_error(std::string message);
[[nodiscard]] PendingError new_os_error(std::string message);

/// The pending error for a core error, by kind: ParseError, OSError, PlanError, MemoryError,
/// MergeError, Exception ("Arrow error: ..."), ParserError (parser and lifetime errors).
[[nodiscard]] PendingError pending_core_error(const tarvex_core::CoreError& error);
/// Raises a core error as `pending_core_error` maps it; returns empty.
[[nodiscard]] OwnedRef raise_core_error(const tarvex_core::CoreError& error);

/// The downcast TypeError for `obj` not being an instance of `expected`:
/// "'{type}' object is not an instance of '{expected}'", or "'None' is not an instance of '{}'".
[[nodiscard]] OwnedRef raise_downcast_error(PyObject* obj, std::string_view expected);

}  // namespace tarvex_py
