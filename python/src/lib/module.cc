/*
 * Builds the `_tarvex` extension module by multi-phase initialization: the init function hands the
 * interpreter a static module definition, and the exec slot later fills the module object made
 * from it. Filling adds the package classes, then a function object for each method table entry,
 * then the build sha, and lists each added name in `__all__`. An empty `OwnedRef` means a Python
 * exception is set; it ends the filling at once and reaches the interpreter as -1. The stage
 * profile functions have their bodies here, while the table's other entries point to functions
 * defined elsewhere.
 */
#include <Python.h>

#include <array>
#include <cstdint>

#include "cached_objects.h"
#include "call_frame.h"
#include "errors.h"
#include "fault.h"
#include "functions.h"
#include "py_ref.h"

#ifndef TARVEX_BUILD_SHA
#error "TARVEX_BUILD_SHA must be defined by the build"
#endif

namespace tarvex_py {
namespace {

constexpr const char* kStageNames[] = {"split", "validate", "parse", "export", "merge"};

// One row of the profile; the field order is also the order of the tuple that Python gets.
struct StageTiming {
  const char* stage;
  uint64_t total_nanos;
  uint64_t calls;
};

// Callers use the result unchecked: a failed creation goes to `fault` instead of coming back as an
// empty reference.
OwnedRef new_str(const char* text) {
  OwnedRef str = OwnedRef::steal(PyUnicode_FromString(text));
  if (!str) tarvex_core::fault("failed to create a str: " + take_error_text());
  return str;
}

OwnedRef new_u64(uint64_t value) {
  OwnedRef number = OwnedRef::steal(PyLong_FromUnsignedLongLong(value));
  if (!number) tarvex_core::fault("failed to create an int: " + take_error_text());
  return number;
}

OwnedRef stage_profile() {
  // Stage timing is not collected: every stage reads zero.
  std::array<StageTiming, std::size(kStageNames)> timings{};
  for (size_t i = 0; i < timings.size(); ++i) timings[i] = {kStageNames[i], 0, 0};

  // PyList_New leaves its slots null, so each one must be filled before the list reaches Python
  // code.
  OwnedRef list = OwnedRef::steal(PyList_New(static_cast<Py_ssize_t>(timings.size())));
  if (!list) tarvex_core::fault("failed to create a list: " + take_error_text());
  for (size_t i = 0; i < timings.size(); ++i) {
    OwnedRef tuple = OwnedRef::steal(PyTuple_New(3));
    if (!tuple) tarvex_core::fault("failed to create a tuple: " + take_error_text());
    // PyTuple_SetItem and PyList_SetItem steal the reference they are given, hence `release()`;
    // passing `get()` would have the object released twice. The first row comes out as ("split",
    // 0, 0).
    PyTuple_SetItem(tuple.get(), 0, new_str(timings[i].stage).release());
    PyTuple_SetItem(tuple.get(), 1, new_u64(timings[i].total_nanos).release());
    PyTuple_SetItem(tuple.get(), 2, new_u64(timings[i].calls).release());
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), tuple.release());
  }
  return list;
}

PyObject* stage_profile_entry(PyObject* /*self*/, PyObject* /*unused*/) {
  return call_frame("stage_profile", [] { return stage_profile(); });
}

// Named arrays rather than literals, because a string literal cannot be a template argument. The
// method table uses the same arrays, so the Python name and the frame name cannot drift apart.
constexpr char kResetStageProfile[] = "reset_stage_profile";
constexpr char kDisableStageProfile[] = "disable_stage_profile";

// reset_stage_profile and disable_stage_profile share this body: there are no counters to clear
// or stop. Each enters the frame under the name it was called by.
template <const char* kName>
PyObject* stage_profile_noop_entry(PyObject* /*self*/, PyObject* /*unused*/) {
  return call_frame(kName, [] { return OwnedRef::none(); });
}

// Goes through `void (*)()` because the entries have differing signatures. The interpreter picks
// the real signature from the METH_ flags, so the flags of a table row must match its entry; the
// compiler cannot check this after the cast.
template <class Entry>
PyCFunction as_cfunction(Entry entry) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// The doc members: the text signature line, "--", an empty line and the doc text, which the
// interpreter splits into `__text_signature__` and `__doc__`.
constexpr char kCastStringsDoc[] = "_cast_strings(table, field_type)\n--\n\n";
constexpr char kStageProfileDoc[] =
    "stage_profile()\n--\n\n`[(stage, total_nanos, calls), ...]` for the last timed read.";
constexpr char kResetStageProfileDoc[] =
    "reset_stage_profile()\n--\n\nStart stage timing for the next read (clears previous "
    "counters).";
constexpr char kDisableStageProfileDoc[] = "disable_stage_profile()\n--\n\nStop stage timing.";
constexpr char kResolveEngineDoc[] =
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

// Created into function objects by the exec step, in the order they are added.
PyMethodDef method_table[] = {
    {"resolve_engine", as_cfunction(resolve_engine_entry),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, kResolveEngineDoc},
    {kResetStageProfile, as_cfunction(stage_profile_noop_entry<kResetStageProfile>),
     METH_NOARGS | METH_STATIC, kResetStageProfileDoc},
    {kDisableStageProfile, as_cfunction(stage_profile_noop_entry<kDisableStageProfile>),
     METH_NOARGS | METH_STATIC, kDisableStageProfileDoc},
    {"stage_profile", as_cfunction(stage_profile_entry), METH_NOARGS | METH_STATIC,
     kStageProfileDoc},
    {"_cast_strings", as_cfunction(cast_strings_entry), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     kCastStringsDoc},
};

// Appends `name` to the module's `__all__` (made when missing) and sets the attribute.
OwnedRef add_attribute(PyObject* module, PyObject* name, PyObject* value) {
  OwnedRef all = OwnedRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute leads to a fresh list; any other lookup error is passed on to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
    PyErr_Clear();
    all = OwnedRef::steal(PyList_New(0));
    if (!all) return {};
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return {};
  }
  if (!PyList_Check(all.get())) return raise_downcast_error(all.get(), "list");
  // The name is appended before the attribute is set, and without a duplicate check: adding one
  // name twice lists it twice.
  if (PyList_Append(all.get(), name) < 0) {
    tarvex_core::fault("could not append __name__ to __all__: " + take_error_text());
  }
  if (PyObject_SetAttr(module, name, value) < 0) return {};
  // None merely signals success, since an empty reference would mean an exception.
  return OwnedRef::none();
}

OwnedRef add_attribute(PyObject* module, const char* name, PyObject* value) {
  OwnedRef key = OwnedRef::steal(PyUnicode_FromString(name));
  if (!key) return {};
  return add_attribute(module, key.get(), value);
}

OwnedRef fill_module(PyObject* module) {
  if (!PyModule_Check(module)) return raise_downcast_error(module, "module");

  for (PackageClass cls : kPackageClasses) {
    // Held as a plain pointer and not released here; setting the attribute makes the module take
    // its own reference.
    PyObject* value = package_class(cls);
    if (value == nullptr) return {};  // its import came back to this module: ImportError is set
    if (!add_attribute(module, package_class_name(cls), value)) return {};
  }

  OwnedRef module_name = OwnedRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return {};
  for (PyMethodDef& def : method_table) {
    // PyCMethod_New keeps a pointer to `def`, so the table must outlive the function objects,
    // which its static storage ensures. The functions are made one by one because
    // PyModule_AddFunctions refuses rows flagged METH_STATIC.
    OwnedRef function = OwnedRef::steal(PyCMethod_New(&def, module, module_name.get(), nullptr));
    if (!function) return {};
    OwnedRef name = OwnedRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return {};
    if (!PyUnicode_Check(name.get())) return raise_downcast_error(name.get(), "str");
    if (!add_attribute(module, name.get(), function.get())) return {};
  }

  OwnedRef sha = OwnedRef::steal(PyUnicode_FromString(TARVEX_BUILD_SHA));
  if (!sha) return {};
  return add_attribute(module, "__build_sha__", sha.get());
}

int exec_module(PyObject* module) {
  // The frame matters for cleanup too: references dropped while the thread is not attached are
  // queued rather than released.
  PyObject* done = call_frame("_tarvex", [module] { return fill_module(module); });
  if (done == nullptr) return -1;
  // The frame handed over a new reference to None. It is dropped by hand because the frame has
  // ended, where an `OwnedRef` might queue it.
  Py_DECREF(done);
  return 0;
}

// The zero entry ends the array; new slots go before it.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_tarvex",     // m_name
    "",            // m_doc
    0,             // m_size: no per-module state
    nullptr,       // m_methods: added by the exec step
    module_slots,  // m_slots
    nullptr,       // m_traverse
    nullptr,       // m_clear
    nullptr,       // m_free
};

}  // namespace
}  // namespace tarvex_py

// The importer looks for "PyInit_" plus the module name, so `_tarvex` gives the double underscore.
// No module exists yet at this point; errors in filling it show up in the exec step.
extern "C" PyMODINIT_FUNC PyInit__tarvex(void) { return PyModuleDef_Init(&tarvex_py::module_def); }
