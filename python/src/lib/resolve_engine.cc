#include <array>
#include <optional>
#include <string>
#include <vector>

#include "call_frame.h"
#include "convert.h"
#include "errors.h"
#include "functions.h"
#include "py_ref.h"

namespace tarvex_py {

const char kResolveEngineDoc[] =
    "resolve_engine(file_size, memory=None, threads=None, schema=None, has_parallel=True, "
    "has_columnar=True)\n"
    "--\n"
    "\n"
    "Resolve the best engine mode based on file characteristics and user options.\n"
    "\n"
    "This is the Python-callable version of `tarvex_core::resolve_engine`.\n"
    "Adapters can use this to implement `engine=\"auto\"` selection.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "file_size : int\n"
    "    Size of the input file in bytes.\n"
    "memory : str or int or None\n"
    "    Memory budget (e.g. \"64MiB\"). None = no budget (full table).\n"
    "threads : int or None\n"
    "    Number of threads for parallel processing. None = 1 (single-threaded).\n"
    "schema : list[str] or None\n"
    "    Explicit column names. Some = schema provided, None = discover.\n"
    "has_parallel : bool\n"
    "    Whether the adapter has parallel support.\n"
    "has_columnar : bool\n"
    "    Whether the adapter has columnar support.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "str\n"
    "    One of \"columnar\", \"parallel\", \"stream\", \"parallel_streaming\".";

namespace {

constexpr const char* kParameters[] = {"file_size",    "memory",      "threads",
                                       "schema",       "has_parallel", "has_columnar"};
constexpr Signature kSignature{"resolve_engine", kParameters, 1};

bool given(PyObject* slot) { return slot != nullptr && slot != Py_None; }

OwnedRef resolve_engine(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 6> slots{};
  if (!bind_arguments(kSignature, args, nargs, kwnames, slots)) return {};
  std::optional<uint64_t> file_size = argument(to_u64(slots[0]), "file_size");
  if (!file_size) return {};
  std::optional<uint64_t> threads;
  if (given(slots[2])) {
    threads = argument(to_u64(slots[2]), "threads");
    if (!threads) return {};
  }
  std::optional<std::vector<std::string>> schema;
  if (given(slots[3])) {
    schema = argument(to_text_list(slots[3]), "schema");
    if (!schema) return {};
  }
  bool has_parallel = true;
  if (slots[4] != nullptr) {
    std::optional<bool> flag = argument(to_bool(slots[4]), "has_parallel");
    if (!flag) return {};
    has_parallel = *flag;
  }
  bool has_columnar = true;
  if (slots[5] != nullptr) {
    std::optional<bool> flag = argument(to_bool(slots[5]), "has_columnar");
    if (!flag) return {};
    has_columnar = *flag;
  }
  (void)has_parallel;
  (void)has_columnar;
  return PendingError(PyExc_NotImplementedError, "resolve_engine is not implemented yet").raise();
}

}  // namespace

PyObject* resolve_engine_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return call_frame("resolve_engine", [&] { return resolve_engine(args, nargs, kwnames); });
}

}  // namespace tarvex_py
