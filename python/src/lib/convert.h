#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex_py {

/// The parameters of a function that takes arguments: all positional-or-keyword, the first
/// `required` of them required.
struct Signature {
  const char* function;                     // "resolve_engine"
  std::span<const char* const> parameters;  // in order
  size_t required;
};

/// Binds a METH_FASTCALL | METH_KEYWORDS call into `slots` (one per parameter, borrowed, null for
/// a parameter not given). False with TypeError set for a surplus, unexpected, repeated or missing
/// argument, with the interpreter's wording ("resolve_engine() missing 1 required ...").
[[nodiscard]] bool bind_arguments(const Signature& signature, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots);

// Conversions. Each returns nullopt with the Python exception set when the object does not
// convert; the caller adds the parameter's note with `note_argument`.

/// An int (True and False are 1 and 0) or an object with `__index__`, from 0 to 2^64 - 1.
[[nodiscard]] std::optional<uint64_t> to_u64(PyObject* obj);
/// A str, copied as UTF-8.
[[nodiscard]] std::optional<std::string> to_text(PyObject* obj);
/// Exactly True or False, or a numpy boolean scalar read through its `__bool__`.
[[nodiscard]] std::optional<bool> to_bool(PyObject* obj);
/// A sequence (not a str) of str.
[[nodiscard]] std::optional<std::vector<std::string>> to_text_list(PyObject* obj);

/// Adds the note "while processing '{name}'" to the pending exception (through its `add_note`;
/// without it, before 3.11, the exception is left as it is).
void note_argument(std::string_view name);

/// The conversion's result, with the parameter's note added on failure.
template <class T>
[[nodiscard]] std::optional<T> argument(std::optional<T> converted, std::string_view name) {
  if (!converted) note_argument(name);
  return converted;
}

}  // namespace tarvex_py
