/*
 * Moves the thread's current Python exception into owned references and back, and turns exceptions
 * and types into plain text for messages. Both fetch variants go through `take`, which empties the
 * interpreter's error state; a set `type_` then marks that there is an error. The text helpers
 * call into Python, so they need the interpreter lock and can raise errors themselves.
 */
#include "python_error.h"

#include <string>
#include <utility>

namespace tarvex_py {

FetchedError FetchedError::fetch() noexcept { return take(false); }

FetchedError FetchedError::fetch_normalized() noexcept { return take(true); }

FetchedError FetchedError::take(bool normalize) noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (normalize && type != nullptr) {
    PyErr_NormalizeException(&type, &value, &traceback);
    // Normalizing does not attach the traceback to the exception object, so without this
    // `take_value` would lose it.
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  }
  FetchedError fetched;
  fetched.type_ = OwnedRef::steal(type);
  fetched.value_ = OwnedRef::steal(value);
  fetched.traceback_ = OwnedRef::steal(traceback);
  return fetched;
}

OwnedRef FetchedError::take_value() && noexcept {
  type_.reset();
  traceback_.reset();
  return std::move(value_);
}

void FetchedError::restore() && noexcept {
  // PyErr_Restore with a null type would clear whatever exception is current.
  if (!type_) return;
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

std::string FetchedError::text() const {
  if (!type_) return "no exception set";
  std::string name = type_name(type_.get()).value_or("<unknown exception>");
  // Drops a failed name lookup, as PyObject_Str must not run with an exception set.
  PyErr_Clear();
  std::string message = "<exception str() failed>";
  if (value_) {
    OwnedRef str = OwnedRef::steal(PyObject_Str(value_.get()));
    Py_ssize_t size = 0;
    const char* data = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
    if (data != nullptr) message.assign(data, static_cast<size_t>(size));
    // Covers a raising `__str__` as well as text with no UTF-8 form.
    PyErr_Clear();
  }
  return name + ": " + message;
}

std::string take_error_text() { return FetchedError::fetch_normalized().text(); }

std::optional<std::string> type_name(PyObject* type) {
  OwnedRef name = OwnedRef::steal(PyObject_GetAttrString(type, "__name__"));
  if (!name) return std::nullopt;
  if (!PyUnicode_Check(name.get())) {
    PyErr_SetString(PyExc_TypeError, "type name is not a str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (data == nullptr) return std::nullopt;
  // Copied because `data` points into `name`, which is released on return.
  return std::string(data, static_cast<size_t>(size));
}

std::optional<std::string> downcast_message(PyObject* obj, std::string_view expected) {
  // With "str" expected, the int 3 gives "'int' object is not an instance of 'str'".
  if (obj == Py_None) return "'None' is not an instance of '" + std::string(expected) + "'";
  std::optional<std::string> name = type_name(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  if (!name) return std::nullopt;
  return "'" + *name + "' object is not an instance of '" + std::string(expected) + "'";
}

}  // namespace tarvex_py
