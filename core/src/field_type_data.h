#pragma once

// The plain data of a declared column type, below both the columns that are built to it and the
// predicates that test against it; what is done with a type lives in "columnar/field_type.h".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarvex_core {

/// The unit of a timestamp, in the order of the Arrow format's Timestamp unit.
enum class TimeUnit : uint8_t { Second = 0, Millisecond = 1, Microsecond = 2, Nanosecond = 3 };

/// The kind of a declared column type, in tag order.
enum class FieldKind : uint8_t {
  String = 0,
  Int64 = 1,
  Float64 = 2,
  Boolean = 3,
  Dictionary = 4,
  Date32 = 5,
  Timestamp = 6,
  Decimal128 = 7,
};

/// A column's declared type. Copies are deep: a copy owns its own format text. `unit` and
/// `format` mean something only for Timestamp, `scale` (0 to 38) only for Decimal128.
struct FieldType {
  FieldKind kind = FieldKind::String;
  TimeUnit unit = TimeUnit::Microsecond;
  std::optional<std::string> format;
  uint8_t scale = 0;

  static FieldType string() { return of(FieldKind::String); }
  static FieldType int64() { return of(FieldKind::Int64); }
  static FieldType float64() { return of(FieldKind::Float64); }
  static FieldType boolean() { return of(FieldKind::Boolean); }
  static FieldType dictionary() { return of(FieldKind::Dictionary); }
  static FieldType date32() { return of(FieldKind::Date32); }
  static FieldType timestamp(TimeUnit unit = TimeUnit::Microsecond,
                             std::optional<std::string> format = std::nullopt) {
    FieldType type = of(FieldKind::Timestamp);
    type.unit = unit;
    type.format = std::move(format);
    return type;
  }
  static FieldType decimal128(uint8_t scale) {
    FieldType type = of(FieldKind::Decimal128);
    type.scale = scale;
    return type;
  }

  static FieldType of(FieldKind kind) {
    FieldType type;
    type.kind = kind;
    return type;
  }

  friend bool operator==(const FieldType& a, const FieldType& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == FieldKind::Timestamp) return a.unit == b.unit && a.format == b.format;
    if (a.kind == FieldKind::Decimal128) return a.scale == b.scale;
    return true;
  }
};

}  // namespace tarvex_core
