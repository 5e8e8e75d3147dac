#pragma once

#include <Python.h>

namespace tarvex_py {

/// `_cast_strings(table, field_type)`: METH_FASTCALL | METH_KEYWORDS entry.
PyObject* cast_strings_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames);

/// `resolve_engine(file_size, memory=None, threads=None, schema=None, has_parallel=True,
/// has_columnar=True)`: METH_FASTCALL | METH_KEYWORDS entry.
PyObject* resolve_engine_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);

}  // namespace tarvex_py
