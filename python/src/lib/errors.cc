#include "errors.h"

#include <string>

#include "call_frame.h"
#include "fault.h"

namespace tarvex_py {
namespace {

constexpr const char* kErrorsModule = "_tarvex.errors";

OnceCell& package_cell(PackageClass cls) {
  static auto* cells = new OnceCell[std::size(kPackageClasses)];  // process-wide, never freed
  return cells[static_cast<size_t>(cls)];
}

[[noreturn]] void class_import_failed(PackageClass cls, const std::string& why) {
  tarvex_core::fault(std::string("failed to import exception ") + kErrorsModule + "." +
                     package_class_name(cls) + ": " + why);
}

OwnedRef load_package_class(PackageClass cls) {
  OwnedRef module = OwnedRef::steal(PyImport_ImportModule(kErrorsModule));
  if (!module) class_import_failed(cls, take_error_text());
  OwnedRef value = OwnedRef::steal(PyObject_GetAttrString(module.get(), package_class_name(cls)));
  if (!value) class_import_failed(cls, take_error_text());
  if (!PyType_Check(value.get())) {
    (void)raise_downcast_error(value.get(), "type");
    class_import_failed(cls, take_error_text());
  }
  return value;
}

OwnedRef message_str(std::string_view text) {
  // Messages quote user input; text that is not UTF-8 is shown with replacement characters.
  return OwnedRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

}  // namespace

const char* package_class_name(PackageClass cls) noexcept {
  switch (cls) {
    case PackageClass::ParseError:
      return "ParseError";
    case PackageClass::XmlError:
      return "XmlError";
    case PackageClass::PlanError:
      return "PlanError";
    case PackageClass::MergeError:
      return "MergeError";
    case PackageClass::ParserError:
      return "ParserError";
  }
  return "ParserError";
}

PyObject* package_class(PackageClass cls) {
  PyObject* loaded = package_cell(cls).get([cls] { return load_package_class(cls); });
  if (loaded == nullptr) tarvex_core::fault("exception class cell left empty without a fault");
  return loaded;
}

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
  }
  OwnedRef text = message_str(message());
  message_ = std::string();  // the owned text is released once the str exists
  if (!text) return {};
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
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return std::move(*this).raise();
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  OwnedRef cause = OwnedRef::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);

  (void)std::move(*this).raise();
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && cause) {
    PyException_SetCause(value, cause.release());  // steals the cause
  }
  PyErr_Restore(type, value, traceback);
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
  tarvex_core::fault("core error of an unknown kind");
}

OwnedRef raise_core_error(const tarvex_core::CoreError& error) {
  return pending_core_error(error).raise();
}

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
  return std::string(data, static_cast<size_t>(size));
}

OwnedRef raise_downcast_error(PyObject* obj, std::string_view expected) {
  std::string message;
  if (obj == Py_None) {
    message = "'None' is not an instance of '" + std::string(expected) + "'";
  } else {
    std::optional<std::string> name = type_name(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    if (!name) return {};
    message = "'" + *name + "' object is not an instance of '" + std::string(expected) + "'";
  }
  return new_type_error(std::move(message)).raise();
}

std::string take_error_text() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return "no exception set";
  PyErr_NormalizeException(&type, &value, &traceback);
  OwnedRef owned_type = OwnedRef::steal(type);
  OwnedRef owned_value = OwnedRef::steal(value);
  OwnedRef owned_traceback = OwnedRef::steal(traceback);

  std::string name = type_name(owned_type.get()).value_or("<unknown exception>");
  PyErr_Clear();
  std::string text = "<exception str() failed>";
  if (owned_value) {
    OwnedRef str = OwnedRef::steal(PyObject_Str(owned_value.get()));
    Py_ssize_t size = 0;
    const char* data = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
    if (data != nullptr) text.assign(data, static_cast<size_t>(size));
    PyErr_Clear();
  }
  return name + ": " + text;
}

PyObject* fault_exception_type() {
  static auto* cell = new OnceCell;  // process-wide, never freed
  return cell->get([] {
    return OwnedRef::steal(PyErr_NewExceptionWithDoc(
        "_tarvex.InternalFault",
        "An internal fault of the _tarvex module: a broken invariant, never bad input.",
        PyExc_BaseException, nullptr));
  });
}

}  // namespace tarvex_py
