#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "call_frame.h"
#include "convert.h"
#include "engine_mode.h"
#include "errors.h"
#include "fault.h"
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

constexpr const char* kParameters[] = {"file_size", "memory",       "threads",
                                       "schema",    "has_parallel", "has_columnar"};
constexpr Signature kSignature{"resolve_engine", kParameters, 1};
constexpr const char* kMemoryTypeMessage = "memory must be a string (e.g. '64MiB') or int (bytes)";

// None counts as not given for memory, threads and schema.
bool given(PyObject* slot) { return slot != nullptr && slot != Py_None; }

std::optional<bool> flag_argument(PyObject* slot, const char* name) {
  if (slot == nullptr) return true;
  return argument(to_bool(slot), name);
}

// The budget in bytes: an unsigned 64-bit int as it is, a str through the memory-text grammar.
std::optional<uint64_t> parse_memory(PyObject* memory) {
  if (std::optional<uint64_t> bytes = to_u64(memory)) return bytes;
  PyErr_Clear();  // not an unsigned 64-bit int: a text, or the type error below
  std::optional<std::string> text;
  if (PyUnicode_Check(memory)) {
    text = to_text(memory);
    if (!text) PyErr_Clear();  // a str that has no UTF-8 form is no memory text either
  }
  if (!text) {
    (void)new_value_error(kMemoryTypeMessage).raise();
    return std::nullopt;
  }
  tarvex_core::MemoryText parsed = tarvex_core::parse_memory_text(*text);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    (void)new_value_error(std::move(*message)).raise();
    return std::nullopt;
  }
  return std::get<uint64_t>(parsed);
}

OwnedRef resolve_engine(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 6> slots{};
  if (!bind_arguments(kSignature, args, nargs, kwnames, slots)) return {};

  tarvex_core::EngineOptions options;
  std::optional<uint64_t> file_size = argument(to_u64(slots[0]), "file_size");
  if (!file_size) return {};
  options.file_size = *file_size;
  if (given(slots[2])) {
    options.threads = argument(to_u64(slots[2]), "threads");
    if (!options.threads) return {};
  }
  if (given(slots[3])) {
    options.schema = argument(to_text_list(slots[3]), "schema");
    if (!options.schema) return {};
  }
  std::optional<bool> has_parallel = flag_argument(slots[4], "has_parallel");
  if (!has_parallel) return {};
  options.has_parallel = *has_parallel;
  std::optional<bool> has_columnar = flag_argument(slots[5], "has_columnar");
  if (!has_columnar) return {};
  options.has_columnar = *has_columnar;

  if (given(slots[1])) {
    options.memory = parse_memory(slots[1]);
    if (!options.memory) return {};
  }
  // Refused only now, so that a bad memory text is reported first.
  if (options.threads == uint64_t{0}) return new_value_error("threads must be >= 1").raise();

  const std::string_view mode = tarvex_core::engine_mode_text(tarvex_core::resolve_engine(options));
  OwnedRef text = OwnedRef::steal(
      PyUnicode_FromStringAndSize(mode.data(), static_cast<Py_ssize_t>(mode.size())));
  if (!text) tarvex_core::fault("failed to create a str: " + take_error_text());
  return text;
}

}  // namespace

PyObject* resolve_engine_entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return call_frame("resolve_engine", [&] { return resolve_engine(args, nargs, kwnames); });
}

}  // namespace tarvex_py
