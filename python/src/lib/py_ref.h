#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>

namespace tarvex_py {

/// The number of active entries of this thread into the module: positive while the thread holds
/// the interpreter lock inside a call frame, 0 outside one and while the lock is let go, negative
/// while attaching is prohibited.
inline thread_local int64_t t_attach_count = 0;

/// Whether this thread may touch Python objects right now.
[[nodiscard]] inline bool is_attached() noexcept { return t_attach_count > 0; }

/// Queues one reference to be released by the next thread that enters with the lock held.
void defer_release(PyObject* obj) noexcept;

/// Releases every queued reference; the caller holds the interpreter lock.
void apply_deferred_releases() noexcept;

/// One strong reference to a Python object, or nothing. Move-only. An empty `OwnedRef` returned
/// from a function means a Python exception is set, and nothing else does. Dropped without the
/// lock (outside a call frame or inside `GilReleased`), the reference is queued instead.
class OwnedRef {
 public:
  OwnedRef() noexcept = default;
  /// Takes over a new reference (which may be null, when the call that made it failed).
  static OwnedRef steal(PyObject* obj) noexcept { return OwnedRef(obj); }
  /// Adds one to a borrowed reference.
  static OwnedRef from_borrowed(PyObject* obj) noexcept {
    Py_XINCREF(obj);
    return OwnedRef(obj);
  }
  /// A new reference to None.
  static OwnedRef none() noexcept { return from_borrowed(Py_None); }

  OwnedRef(OwnedRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    if (this != &other) {
      reset();
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  ~OwnedRef() { reset(); }

  [[nodiscard]] PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  /// Hands the reference on (to Python, or to a function that steals it).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  /// A second reference to the same object.
  [[nodiscard]] OwnedRef clone() const noexcept { return from_borrowed(obj_); }

  void reset() noexcept {
    PyObject* obj = std::exchange(obj_, nullptr);
    if (obj == nullptr) return;
    if (is_attached()) {
      Py_DECREF(obj);
    } else {
      defer_release(obj);
    }
  }

 private:
  explicit OwnedRef(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

}  // namespace tarvex_py
