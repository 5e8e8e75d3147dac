/*
 * Turns caught C++ failures into a pending Python exception, or ends the process with a message.
 * Both raising functions meet in `raise_fault`, whose null result a caller can return straight to
 * the interpreter. The two that abort write to stderr without touching Python.
 */
#include "call_frame.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cached_objects.h"
#include "py_ref.h"

namespace tarvex_py::internal {
namespace {

constexpr const char* kFaultWithoutText = "internal fault without a message";

}  // namespace

PyObject* raise_fault(tarvex_core::Fault&& caught) {
  std::string message = tarvex_core::fault_message(std::move(caught)).value_or(kFaultWithoutText);
  PyObject* type = cached_object(CachedObject::FaultType);
  if (type == nullptr) return nullptr;  // its own exception (out of memory) is set instead
  // "replace" substitutes bytes that are not UTF-8, so a malformed message cannot raise a decoding
  // error in place of the fault.
  OwnedRef text = OwnedRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return nullptr;
  PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise_fault_text(const char* what) {
  // Exceptions other than `Fault` were not reported where they were thrown: report them here.
  try {
    if (what != nullptr) tarvex_core::fault(what);
    // Reached only when `what` is null, since the call above throws; `raise_fault` then supplies
    // the fallback text if the fault carries none.
    tarvex_core::fault_with(tarvex_core::Fault::Opaque{});
  } catch (tarvex_core::Fault& broken) {
    return raise_fault(std::move(broken));
  }
}

void allocation_failed_in(const char* entry) noexcept {
  std::fprintf(stderr, "memory allocation failed in _tarvex.%s; ending the process\n", entry);
  std::fflush(stderr);
  std::abort();
}

void escaped_frame(const char* entry) noexcept {
  std::fprintf(stderr,
               "a fault escaped the call frame of _tarvex.%s (entry from the interpreter); "
               "ending the process\n",
               entry);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarvex_py::internal
