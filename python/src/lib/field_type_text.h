#pragma once

#include <string_view>

#include "columnar/field_type.h"
#include "result.h"

namespace tarvex_py {

/// Reads a type spec: one of the keywords "string", "int64", "float64", "bool", "boolean",
/// "dictionary", "date32", "timestamp", "decimal128", the bracket form
/// "timestamp[unit]" / "timestamp[unit,format=...]" / "timestamp[format=...]", or the parenthesis
/// form "decimal128(scale)". Bytes are compared exactly: nothing is trimmed or folded. A refused
/// spec gives its one message ("unknown field type: int"), which the caller raises as PlanError.
/// Pure: no state, no Python.
[[nodiscard]] tarvex_core::OrRefusal<tarvex_core::FieldType> parse_field_type(
    std::string_view spec);

}  // namespace tarvex_py
