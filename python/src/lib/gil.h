#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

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
  /// `what` names the object in the ImportError of a fill that re-enters itself.
  explicit OnceCell(const char* what) noexcept : what_(what) {}
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  /// The stored object (borrowed), filling it first with `fill()` (which returns an `OwnedRef`)
  /// when still empty. A fill that returns empty leaves the cell empty and its exception set; this
  /// then returns null. A fault thrown by the fill passes through, the cell left empty. A fill
  /// that asks for its own cell (an import that comes back to it) is refused with ImportError
  /// instead of waiting for itself.
  template <class Fill>
  PyObject* get(Fill&& fill) {
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    // Only this thread ever stores its own id here, so the test needs no lock.
    if (filler_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      return refuse_reentry();
    }
    GilReleased released;
    std::lock_guard lock(mutex_);
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    GilRetaken held(released);
    filler_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    struct FillEnds {
      std::atomic<std::thread::id>& filler;
      ~FillEnds() { filler.store(std::thread::id(), std::memory_order_relaxed); }
    } fill_ends{filler_};
    OwnedRef filled = std::forward<Fill>(fill)();
    if (!filled) return nullptr;
    PyObject* value = filled.release();
    value_.store(value, std::memory_order_release);
    return value;
  }

  /// How many re-entries of any cell this thread has refused: a fill compares the count before
  /// and after a step to tell its own refusal from other failures of that step.
  [[nodiscard]] static uint64_t reentries_refused() noexcept;

 private:
  /// Sets the ImportError for a fill that re-entered this cell; returns null.
  PyObject* refuse_reentry() const;

  const char* what_;
  std::atomic<PyObject*> value_{nullptr};
  std::atomic<std::thread::id> filler_{};
  std::mutex mutex_;
};

}  // namespace tarvex_py
