/*
 * Refuses a fill that asks for its own cell with an ImportError, and counts such refusals.
 */
#include "gil.h"

#include <string>

namespace tarvex_py {
namespace {

// Kept per thread, so it needs no lock and other threads' refusals do not show.
thread_local uint64_t t_reentries_refused = 0;

}  // namespace

uint64_t OnceCell::reentries_refused() noexcept { return t_reentries_refused; }

PyObject* OnceCell::refuse_reentry() const {
  ++t_reentries_refused;
  const std::string message = std::string("cannot import ") + what_ +
                              " while it is being imported (most likely due to a circular import)";
  PyErr_SetString(PyExc_ImportError, message.c_str());
  return nullptr;
}

}  // namespace tarvex_py
