/*
 * Makes the Python objects the module reuses and keeps one reference to each for the life of the
 * process. A request from either enum becomes an index into a single table, where the package
 * classes come first and the other objects follow. The row's cell calls its fill function while it
 * holds nothing and hands out a borrowed pointer. A fill reports failure in one of two ways: it
 * returns an empty reference with the Python exception set, or it throws a fault.
 */
#include "cached_objects.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "fault.h"
#include "gil.h"
#include "py_ref.h"
#include "python_error.h"

namespace tarvex_py {
namespace {

constexpr const char* kErrorsModule = "_tarvex.errors";

[[noreturn]] void class_import_failed(PackageClass cls, const std::string& why) {
  tarvex_core::fault(std::string("failed to import exception ") + kErrorsModule + "." +
                     package_class_name(cls) + ": " + why);
}

OwnedRef load_package_class(PackageClass cls) {
  // Taken before the import, since the import can run Python code that asks for this same class. A
  // count that has moved afterwards shows that a cell refused such a request in the meantime.
  const uint64_t refused = OnceCell::reentries_refused();
  OwnedRef module = OwnedRef::steal(PyImport_ImportModule(kErrorsModule));
  if (!module) {
    // The import came back to ask for this class (it loaded this module afresh, which adds the
    // classes): the ImportError passes on as the interpreter's own for a circular import.
    if (OnceCell::reentries_refused() != refused && PyErr_ExceptionMatches(PyExc_ImportError)) {
      return {};
    }
    class_import_failed(cls, take_error_text());
  }
  // The lookup uses the same name as the failure text, so a fault names the attribute that was
  // missing.
  OwnedRef value = OwnedRef::steal(PyObject_GetAttrString(module.get(), package_class_name(cls)));
  if (!value) class_import_failed(cls, take_error_text());
  if (!PyType_Check(value.get())) {
    std::optional<std::string> message = downcast_message(value.get(), "type");
    class_import_failed(cls, message ? "TypeError: " + *message : take_error_text());
  }
  return value;
}

// `Entry::fill` takes no arguments, so the class is fixed as a template argument and each class
// gets a function of its own.
template <PackageClass kClass>
OwnedRef fill_package_class() {
  return load_package_class(kClass);
}

// With `BaseException` as the base, a Python `except Exception` does not swallow an internal
// fault. The part of the name before the dot becomes the type's `__module__`.
OwnedRef make_fault_type() {
  return OwnedRef::steal(PyErr_NewExceptionWithDoc(
      "_tarvex.InternalFault",
      "An internal fault of the _tarvex module: a broken invariant, never bad input.",
      PyExc_BaseException, nullptr));
}

OwnedRef load_sequence_class() {
  OwnedRef module = OwnedRef::steal(PyImport_ImportModule("collections.abc"));
  if (!module) tarvex_core::fault("failed to import collections.abc: " + take_error_text());
  OwnedRef sequence = OwnedRef::steal(PyObject_GetAttrString(module.get(), "Sequence"));
  if (!sequence) {
    tarvex_core::fault("failed to import collections.abc.Sequence: " + take_error_text());
  }
  return sequence;
}

// Failures here stay ordinary Python exceptions and not faults, because pyarrow may simply not be
// installed; each early return leaves the exception set for the caller to pass on.
OwnedRef load_record_batch_reader_class() {
  OwnedRef module_name = OwnedRef::steal(PyUnicode_FromString("pyarrow"));
  if (!module_name) return {};
  OwnedRef module = OwnedRef::steal(PyImport_Import(module_name.get()));
  if (!module) return {};
  OwnedRef cls = OwnedRef::steal(PyObject_GetAttrString(module.get(), "RecordBatchReader"));
  if (!cls) return {};
  if (!PyType_Check(cls.get())) {
    std::optional<std::string> message = downcast_message(cls.get(), "PyType");
    if (message) PyErr_SetString(PyExc_TypeError, message->c_str());
    return {};
  }
  return cls;
}

template <const char* kText>
OwnedRef intern() {
  return OwnedRef::steal(PyUnicode_InternFromString(kText));
}

// Named arrays, because a string literal cannot be a template argument of `intern`.
constexpr char kStreamMethod[] = "__arrow_c_stream__";
constexpr char kExportToC[] = "_export_to_c";
constexpr char kImportFromC[] = "_import_from_c";
constexpr char kReadNextBatch[] = "read_next_batch";
constexpr char kColumn[] = "column";

struct Entry {
  const char* what;  // named in the ImportError of a fill that comes back to its own cell
  OwnedRef (*fill)();
};

// clang-format off
// One row per cell: the five package classes in the order of `PackageClass`, then the objects
// of `CachedObject` in its order.
constexpr Entry kEntries[] = {
    {"_tarvex.errors.ParseError",  fill_package_class<PackageClass::ParseError>},
    {"_tarvex.errors.XmlError",    fill_package_class<PackageClass::XmlError>},
    {"_tarvex.errors.PlanError",   fill_package_class<PackageClass::PlanError>},
    {"_tarvex.errors.MergeError",  fill_package_class<PackageClass::MergeError>},
    {"_tarvex.errors.ParserError", fill_package_class<PackageClass::ParserError>},
    {"_tarvex.InternalFault",      make_fault_type},
    {"collections.abc.Sequence",   load_sequence_class},
    {"pyarrow.RecordBatchReader",  load_record_batch_reader_class},
    {kStreamMethod,                intern<kStreamMethod>},
    {kExportToC,                   intern<kExportToC>},
    {kImportFromC,                 intern<kImportFromC>},
    {kReadNextBatch,               intern<kReadNextBatch>},
    {kColumn,                      intern<kColumn>},
};
// clang-format on
constexpr size_t kFirstCachedObject = std::size(kPackageClasses);
// Here 5 + 7 + 1 = 13 rows. Only the count is checked: two swapped rows still compile and would
// hand out the wrong object. An enumerator added after `ColumnName` has to take its place in this
// sum.
static_assert(std::size(kEntries) ==
                  kFirstCachedObject + static_cast<size_t>(CachedObject::ColumnName) + 1,
              "one row per cell");

// Expands to one cell per row, each built in place in the array, so the cells need no copy or
// move.
template <size_t... kIndex>
auto* make_cells(std::index_sequence<kIndex...>) {
  return new std::array<OnceCell, sizeof...(kIndex)>{OnceCell(kEntries[kIndex].what)...};
}

PyObject* cell_value(size_t index) {
  // Process-wide and never freed, so that no destructor runs after the interpreter is gone.
  static auto* cells = make_cells(std::make_index_sequence<std::size(kEntries)>());
  return (*cells)[index].get(kEntries[index].fill);
}

}  // namespace

const char* package_class_name(PackageClass cls) noexcept {
  switch (cls) {
    case PackageClass::ParseError:
      return "ParseError";
    case PackageClass::XmlError:
      return "XmlError";
    case PackageClass::PlanError:
      return "PlanError";
    case PackageClass::MergeError:
      return "MergeError";
    case PackageClass::ParserError:
      return "ParserError";
  }
  // Reached only by a value outside the enumerators. With no `default` in the switch, a compiler
  // can warn about an enumerator that has no case.
  return "ParserError";
}

PyObject* package_class(PackageClass cls) { return cell_value(static_cast<size_t>(cls)); }

// For example, `SequenceClass` is 1, so its index is 5 + 1 = 6, the `collections.abc.Sequence`
// row.
PyObject* cached_object(CachedObject which) {
  return cell_value(kFirstCachedObject + static_cast<size_t>(which));
}

}  // namespace tarvex_py
