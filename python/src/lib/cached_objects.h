#pragma once

#include <Python.h>

#include <cstdint>

namespace tarvex_py {

/// The package's exception classes from `_tarvex.errors`, in the order the module adds them.
enum class PackageClass : uint8_t { ParseError, XmlError, PlanError, MergeError, ParserError };
inline constexpr PackageClass kPackageClasses[] = {
    PackageClass::ParseError, PackageClass::XmlError, PackageClass::PlanError,
    PackageClass::MergeError, PackageClass::ParserError};

/// The class name, for instance "ParseError".
[[nodiscard]] const char* package_class_name(PackageClass cls) noexcept;

/// The class object (borrowed; cached once per process). A class that cannot be loaded from
/// `_tarvex.errors` is a fault: "failed to import exception _tarvex.errors.{}: {}". Null with
/// ImportError set when loading the class comes back to ask for it (a circular import); the cell
/// is then still empty.
[[nodiscard]] PyObject* package_class(PackageClass cls);

/// The other process-wide Python objects the module keeps once made.
enum class CachedObject : uint8_t {
  FaultType,               // the exception type of internal faults, derived from BaseException
  SequenceClass,           // collections.abc.Sequence
  RecordBatchReaderClass,  // pyarrow.RecordBatchReader
  StreamMethodName,        // interned attribute names
  ExportToCName,
  ImportFromCName,
  ReadNextBatchName,
  ColumnName,
};

/// The object (borrowed), made the first time it is asked for. Null with the Python exception
/// set when it cannot be made: pyarrow that cannot be imported, or an interpreter out of memory.
/// A missing `collections.abc.Sequence` is a fault.
[[nodiscard]] PyObject* cached_object(CachedObject which);

}  // namespace tarvex_py
