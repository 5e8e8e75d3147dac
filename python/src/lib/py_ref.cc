#include "py_ref.h"

#include <mutex>
#include <vector>

namespace tarvex_py {
namespace {

// Process-wide; leaked on purpose so that no destructor runs after the interpreter is gone.
std::mutex& deferred_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<PyObject*>& deferred_queue() {
  static auto* queue = new std::vector<PyObject*>;
  return *queue;
}

}  // namespace

void defer_release(PyObject* obj) noexcept {
  std::lock_guard lock(deferred_mutex());
  try {
    deferred_queue().push_back(obj);
  } catch (...) {
    // Out of memory: the object leaks rather than being released without the lock.
  }
}

void apply_deferred_releases() noexcept {
  std::vector<PyObject*> taken;
  {
    std::lock_guard lock(deferred_mutex());
    if (deferred_queue().empty()) return;
    taken.swap(deferred_queue());
  }
  for (PyObject* obj : taken) Py_DECREF(obj);
}

}  // namespace tarvex_py
