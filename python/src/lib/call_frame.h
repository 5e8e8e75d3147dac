#pragma once

#include <Python.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "fault.h"
#include "py_ref.h"

namespace tarvex_py {

/// Lets go of the interpreter lock for the life of the scope. Nothing inside may touch a Python
/// object: the thread's attach count reads 0 meanwhile, so an `OwnedRef` dropped inside is queued.
/// Leaving restores the count, takes the lock back and applies the queued releases.
class GilReleased {
 public:
  GilReleased() noexcept : saved_count_(std::exchange(t_attach_count, 0)) {
    state_ = PyEval_SaveThread();
  }
  ~GilReleased() {
    t_attach_count = saved_count_;
    PyEval_RestoreThread(state_);
    apply_deferred_releases();
  }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  friend class GilRetaken;
  int64_t saved_count_;
  PyThreadState* state_;
};

/// Inside a `GilReleased` scope: holds the lock again for the life of this inner scope.
class GilRetaken {
 public:
  explicit GilRetaken(GilReleased& outer) noexcept : outer_(outer) {
    PyEval_RestoreThread(outer_.state_);
    t_attach_count = outer_.saved_count_;
    apply_deferred_releases();
  }
  ~GilRetaken() {
    t_attach_count = 0;
    outer_.state_ = PyEval_SaveThread();
  }
  GilRetaken(const GilRetaken&) = delete;
  GilRetaken& operator=(const GilRetaken&) = delete;

 private:
  GilReleased& outer_;
};

/// A process-wide cell that holds one strong reference, filled at most once and never emptied.
/// Waiting for another thread's fill is never done while holding the interpreter lock; the
/// filling thread takes the lock back before it runs the fill. Cells live for the whole process.
class OnceCell {
 public:
  /// The stored object (borrowed), filling it first with `fill()` (which returns an `OwnedRef`)
  /// when still empty. A fill that returns empty leaves the cell empty and its exception set; this
  /// then returns null. A fault thrown by the fill passes through, the cell left empty.
  template <class Fill>
  PyObject* get(Fill&& fill) {
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    GilReleased released;
    std::lock_guard lock(mutex_);
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    GilRetaken held(released);
    OwnedRef filled = std::forward<Fill>(fill)();
    if (!filled) return nullptr;
    PyObject* value = filled.release();
    value_.store(value, std::memory_order_release);
    return value;
  }

  /// The stored object, or null while the cell is empty.
  PyObject* peek() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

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
