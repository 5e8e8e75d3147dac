#include <array>
#include <cstdint>
#include <iterator>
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

namespace {

enum Parameter : uint8_t { kFileSize, kMemory, kThreads, kSchema, kHasParallel, kHasColumnar };
// In the order of `Parameter`.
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
  tarvex_core::OrRefusal<uint64_t> parsed = tarvex_core::parse_memory_text(*text);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    (void)new_value_error(std::move(*message)).raise();
    return std::nullopt;
  }
  return std::get<uint64_t>(parsed);
}

OwnedRef resolve_engine(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, std::size(kParameters)> slots{};
  if (!bind_arguments(kSignature, args, nargs, kwnames, slots)) return {};

  tarvex_core::EngineOptions options;
  std::optional<uint64_t> file_size = argument(to_u64(slots[kFileSize]), "file_size");
  if (!file_size) return {};
  options.file_size = *file_size;
  if (given(slots[kThreads])) {
    options.threads = argument(to_u64(slots[kThreads]), "threads");
    if (!options.threads) return {};
  }
  if (given(slots[kSchema])) {
    options.schema = argument(to_text_list(slots[kSchema]), "schema");
    if (!options.schema) return {};
  }
  std::optional<bool> has_parallel = flag_argument(slots[kHasParallel], "has_parallel");
  if (!has_parallel) return {};
  options.has_parallel = *has_parallel;
  std::optional<bool> has_columnar = flag_argument(slots[kHasColumnar], "has_columnar");
  if (!has_columnar) return {};
  options.has_columnar = *has_columnar;

  if (given(slots[kMemory])) {
    options.memory = parse_memory(slots[kMemory]);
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
