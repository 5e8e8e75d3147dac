/*
 * Holds an exception as a class and a message, and sets it in the interpreter only on request. The
 * factories pair a message with a builtin class or one of the package's own, and core errors are
 * mapped to a factory by their kind. Raising resolves the class, builds the str and sets the
 * exception. The raising functions return an empty reference, which a caller can pass on as its
 * own failure result.
 */
#include "errors.h"

#include <optional>
#include <string>
#include <utility>

#include "fault.h"

namespace tarvex_py {
namespace {

OwnedRef message_str(std::string_view text) {
  // Messages quote user input; text that is not UTF-8 is shown with replacement characters.
  return OwnedRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

}  // namespace

// The view borrows the stored text, so the str must be built before the message is reset in
// `raise()`. A null fixed message reads as empty text.
std::string_view PendingError::message() const noexcept {
  if (const auto* owned = std::get_if<std::string>(&message_)) return *owned;
  const char* fixed = std::get<const char*>(message_);
  return fixed != nullptr ? std::string_view(fixed) : std::string_view();
}

OwnedRef PendingError::raise() && {
  PyObject* cls = nullptr;
  if (const auto* builtin = std::get_if<PyObject*>(&class_)) {
    cls = *builtin;
  } else {
    cls = package_class(std::get<PackageClass>(class_));
    if (cls == nullptr) return {};  // its loading came back to ask for it: ImportError is set
  }
  OwnedRef text = message_str(message());
  message_ = std::string();  // the owned text is released once the str exists
  // The failed str creation has set its own exception, which stands in place of the intended one.
  if (!text) return {};
  // The type test has to come first: the cast to a type object is valid only once it has passed.
  if (!PyType_Check(cls) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls),
                        reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return {};
  }
  PyErr_SetObject(cls, text.get());
  return {};
}

OwnedRef PendingError::raise_from_current() && {
  // Taking the current exception leaves none pending while the new one is built, and normalizing
  // yields an instance that can serve as a cause.
  FetchedError cause = FetchedError::fetch_normalized();
  if (!cause) return std::move(*this).raise();
  (void)std::move(*this).raise();
  // Fetches whatever was actually set: if the class or the str could not be had, that other
  // exception receives the cause instead.
  FetchedError raised = FetchedError::fetch_normalized();
  if (raised.value() != nullptr) {
    OwnedRef cause_value = std::move(cause).take_value();
    if (cause_value) PyException_SetCause(raised.value(), cause_value.release());  // steals it
  }
  // Fetching cleared the thread's exception, so it must be put back for the caller to see.
  std::move(raised).restore();
  return {};
}

PendingError new_parse_error(std::string message) {
  return {PackageClass::ParseError, std::move(message)};
}
PendingError new_plan_error(std::string message) {
  return {PackageClass::PlanError, std::move(message)};
}
PendingError new_merge_error(std::string message) {
  return {PackageClass::MergeError, std::move(message)};
}
PendingError new_parser_error(std::string message) {
  return {PackageClass::ParserError, std::move(message)};
}
PendingError new_type_error(PendingError::Message message) {
  return {PyExc_TypeError, std::move(message)};
}
PendingError new_value_error(PendingError::Message message) {
  return {PyExc_ValueError, std::move(message)};
}
PendingError new_exception(std::string message) { return {PyExc_Exception, std::move(message)}; }
PendingError new_memory_error(std::string message) {
  return {PyExc_MemoryError, std::move(message)};
}
PendingError new_os_error(std::string message) { return {PyExc_OSError, std::move(message)}; }

PendingError pending_core_error(const tarvex_core::CoreError& error) {
  using tarvex_core::ErrorKind;
  switch (error.kind()) {
    case ErrorKind::InvalidUtf8:
      return new_parse_error(error.display());
    case ErrorKind::Io:
      return new_os_error(error.text());
    case ErrorKind::Plan:
      return new_plan_error(error.text());
    case ErrorKind::MemoryBudget:
      return new_memory_error(error.display());
    case ErrorKind::Merge:
      return new_merge_error(error.text());
    case ErrorKind::Arrow:
      return new_exception(error.display());
    case ErrorKind::Parser:
      return new_parser_error(error.text());
    case ErrorKind::Lifetime:
      return new_parser_error(error.display());
  }
  // Each listed kind returns, so only a value outside them gets here. Leaving out a default case
  // lets the compiler warn about a kind that is added but not mapped.
  tarvex_core::fault("core error of an unknown kind");
}

OwnedRef raise_core_error(const tarvex_core::CoreError& error) {
  return pending_core_error(error).raise();
}

OwnedRef raise_downcast_error(PyObject* obj, std::string_view expected) {
  std::optional<std::string> message = downcast_message(obj, expected);
  // Without a message there is nothing to raise here, and the result is just as empty as after a
  // raise.
  if (!message) return {};
  return new_type_error(*std::move(message)).raise();
}

}  // namespace tarvex_py
