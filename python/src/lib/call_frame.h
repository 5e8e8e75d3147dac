#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "fault.h"
#include "py_ref.h"

namespace tarvex_py {

namespace internal {

/// Raises the caught fault as the fault exception; always returns null.
PyObject* raise_fault(tarvex_core::Fault&& caught);
/// Raises a fault with the given text as the fault exception; always returns null.
PyObject* raise_fault_text(const char* what);
/// Prints that an allocation failed inside `entry` and ends the process.
[[noreturn]] void allocation_failed_in(const char* entry) noexcept;
/// Prints that a fault escaped the call frame of `entry` and ends the process.
[[noreturn]] void escaped_frame(const char* entry) noexcept;

template <class Body>
PyObject* run_guarded(Body& body) {
  try {
    return body().release();
  } catch (tarvex_core::Fault& broken) {
    return raise_fault(std::move(broken));
  } catch (const std::length_error&) {
    // A container outgrew its size type: the same fault as an overflowing length computation.
    try {
      tarvex_core::capacity_overflow();
    } catch (tarvex_core::Fault& broken) {
      return raise_fault(std::move(broken));
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& unexpected) {
    return raise_fault_text(unexpected.what());
  } catch (...) {
    return raise_fault_text(nullptr);
  }
}

}  // namespace internal

/// The one frame around every entry from the interpreter (the five functions and the exec step).
/// The body returns an `OwnedRef`; an empty one means its Python exception is set. A fault becomes
/// the fault exception and the result is null. An allocation failure, or a fault while raising,
/// ends the process with a message naming `entry`: nothing crosses into C as a C++ exception.
template <class Body>
PyObject* call_frame(const char* entry, Body&& body) noexcept {
  try {
    // Attaching is prohibited (for instance while a traverse function runs): the body must not run.
    if (t_attach_count < 0) return nullptr;
    ++t_attach_count;
    struct Detach {
      ~Detach() { --t_attach_count; }
    } detach;
    apply_deferred_releases();
    return internal::run_guarded(body);
  } catch (const std::bad_alloc&) {
    internal::allocation_failed_in(entry);
  } catch (...) {
    internal::escaped_frame(entry);
  }
}

}  // namespace tarvex_py
