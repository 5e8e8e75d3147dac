#include <array>
#include <optional>
#include <string>

#include "call_frame.h"
#include "convert.h"
#include "errors.h"
#include "functions.h"
#include "py_ref.h"

namespace tarvex_py {
namespace {

constexpr const char* kParameters[] = {"table", "field_type"};
constexpr Signature kSignature{"_cast_strings", kParameters, 2};

OwnedRef cast_strings(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 2> slots{};
  if (!bind_arguments(kSignature, args, nargs, kwnames, slots)) return {};
  PyObject* table = slots[0];
  (void)table;
  std::optional<std::string> field_type = argument(to_text(slots[1]), "field_type");
  if (!field_type) return {};
  return PendingError(PyExc_NotImplementedError, "_cast_strings is not implemented yet").raise();
}

}  // namespace

PyObject* cast_strings_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  return call_frame("_cast_strings", [&] { return cast_strings(args, nargs, kwnames); });
}

}  // namespace tarvex_py
