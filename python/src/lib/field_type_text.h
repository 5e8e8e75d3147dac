#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "columnar/field_type.h"

namespace tarvex_py {

/// The declared type a type spec names, or the one message that refuses the spec.
using ParsedFieldType = std::variant<tarvex_core::FieldType, std::string>;

/// Reads a type spec: one of the keywords "string", "int64", "float64", "bool", "boolean",
/// "dictionary", "date32", "timestamp", "decimal128", the bracket form
/// "timestamp[unit]" / "timestamp[unit,format=...]" / "timestamp[format=...]", or the parenthesis
/// form "decimal128(scale)". Bytes are compared exactly: nothing is trimmed or folded. A refused
/// spec gives its message ("unknown field type: int"), which the caller raises as PlanError. Pure:
/// no state, no Python.
[[nodiscard]] ParsedFieldType parse_field_type(std::string_view spec);

}  // namespace tarvex_py
