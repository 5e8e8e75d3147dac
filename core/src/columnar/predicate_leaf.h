#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/cell_value.h"
#include "columnar/column_builder.h"
#include "columnar/column_kinds.h"
#include "columnar/field_type.h"
#include "columnar/scalar_parse/scalar_parse.h"
#include "plan/predicate/predicate.h"

namespace tarvex_core {

// What a filter leaf answers, in one place for both evaluations: the column-wise filter reads a
// field's cell from its column, the row-wise filter converts a buffered value into the cell its
// column would store, and both hand that cell to `leaf_matches`.

/// The typed value of one column cell, read in place: a `Str` views the column's own bytes (a
/// Dictionary cell views the text interned under its key) and is valid until the column's next
/// change. Timestamps carry their column's unit, decimals their column's scale.
class ValueRef {
 public:
  enum class Kind : uint8_t { Str, Int64, Float64, Bool, Date32, Timestamp, Decimal128 };

  static ValueRef str(std::string_view text) noexcept {
    ValueRef value(Kind::Str);
    value.text_ = text;
    return value;
  }
  static ValueRef int64(int64_t v) noexcept { return with_int(Kind::Int64, v); }
  static ValueRef float64(double v) noexcept {
    ValueRef value(Kind::Float64);
    value.float_ = v;
    return value;
  }
  static ValueRef boolean(bool v) noexcept { return with_int(Kind::Bool, v ? 1 : 0); }
  static ValueRef date32(int32_t days) noexcept { return with_int(Kind::Date32, days); }
  static ValueRef timestamp(TimeUnit unit, int64_t count) noexcept {
    ValueRef value = with_int(Kind::Timestamp, count);
    value.unit_ = unit;
    return value;
  }
  static ValueRef decimal128(uint8_t scale, i128 unscaled) noexcept {
    ValueRef value(Kind::Decimal128);
    value.decimal_ = unscaled;
    value.scale_ = scale;
    return value;
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  [[nodiscard]] int64_t as_int64() const noexcept { return int_; }
  [[nodiscard]] double as_float64() const noexcept { return float_; }
  [[nodiscard]] bool as_bool() const noexcept { return int_ != 0; }
  [[nodiscard]] int32_t as_date32() const noexcept { return static_cast<int32_t>(int_); }
  [[nodiscard]] int64_t as_timestamp() const noexcept { return int_; }
  [[nodiscard]] i128 as_decimal128() const noexcept { return decimal_; }
  [[nodiscard]] TimeUnit unit() const noexcept { return unit_; }
  [[nodiscard]] uint8_t scale() const noexcept { return scale_; }

 private:
  explicit ValueRef(Kind kind) noexcept : kind_(kind) {}
  static ValueRef with_int(Kind kind, int64_t v) noexcept {
    ValueRef value(kind);
    value.int_ = v;
    return value;
  }

  Kind kind_;
  TimeUnit unit_ = TimeUnit::Microsecond;
  uint8_t scale_ = 0;
  int64_t int_ = 0;
  double float_ = 0.0;
  i128 decimal_ = 0;
  std::string_view text_;
};

/// The typed value of a cell that a column of a fixed-width kind stores as `v`; `unit` and
/// `scale` are those of the column's type.
template <class Column>
[[nodiscard]] ValueRef fixed_value_ref(typename KindTraits<Column>::Value v, TimeUnit unit,
                                       uint8_t scale) noexcept {
  if constexpr (std::is_same_v<Column, Int64Column>) {
    return ValueRef::int64(v);
  } else if constexpr (std::is_same_v<Column, Float64Column>) {
    return ValueRef::float64(v);
  } else if constexpr (std::is_same_v<Column, BoolColumn>) {
    return ValueRef::boolean(v != 0);
  } else if constexpr (std::is_same_v<Column, Date32Column>) {
    return ValueRef::date32(v);
  } else if constexpr (std::is_same_v<Column, TimestampColumn>) {
    return ValueRef::timestamp(unit, v);
  } else {
    static_assert(std::is_same_v<Column, Decimal128Column>);
    return ValueRef::decimal128(scale, v);
  }
}

/// A field's cell as a leaf reads it: the kind of the field's column and the value there. No
/// value stands for a null cell and for a field without a column alike; every leaf treats the
/// two the same way.
struct LeafCell {
  ColumnKind column = ColumnKind::Str;
  std::optional<ValueRef> value;
};

/// The answer of `leaf` (any kind but `And`, `Or` and `Not`) over its field's cell, and for a
/// `FieldCompare` the cell of `other_field` as `other`. The text kinds read the cell's text form
/// (`text_form`); `FieldCompare`, `TypedCompare`, `ArithCompare` and `TypeIs` read the typed value.
/// Reports no error; an inner node is a fault.
[[nodiscard]] bool leaf_matches(const Predicate& leaf, const LeafCell& cell,
                                const LeafCell& other = {});

/// The text form of a value: the text itself, decimal integers, the shortest float text, "true"
/// or "false", and dates, timestamps and decimals in their formats.
[[nodiscard]] std::string text_form(const ValueRef& value);

/// Whether `left` compares with `right` as `op` says. Values of different kinds, timestamps of
/// different units and a NaN match no operator, `Ne` included; an Int64 meets a Float64 as a
/// double, and decimals of any two scales compare exactly.
[[nodiscard]] bool compare_values(const ValueRef& left, CompareOp op,
                                  const ValueRef& right) noexcept;

/// `literal` converted to the kind of `like`: a text stays a text; integers, day counts and
/// timestamp counts (in the unit of `like`) in plain integer syntax; floats by `parse_f64`;
/// booleans from true/True/TRUE and false/False/FALSE; a decimal by `parse_decimal128` at the
/// literal's own scale, so that no digit is lost. None when the literal does not convert. The
/// payload of `like` plays no part.
[[nodiscard]] std::optional<ValueRef> coerce_literal(const ValueRef& like,
                                                     std::string_view literal) noexcept;

/// The exact order of a / 10^scale_a against b / 10^scale_b (scales 0 to 38), without any
/// multiplication, so nothing overflows.
[[nodiscard]] std::strong_ordering compare_decimal128(i128 a, uint8_t scale_a, i128 b,
                                                      uint8_t scale_b) noexcept;

/// The kind of column a declared type makes.
[[nodiscard]] ColumnKind column_kind_of(FieldKind kind) noexcept;

/// Whether cells of columns of these two types can compare at all: two text kinds (String and
/// Dictionary alike), Int64 and Float64 in any mix, Timestamps of one unit, Decimal128s of any
/// scales, or two columns of one other kind.
[[nodiscard]] bool column_types_compare(const FieldType& a, const FieldType& b) noexcept;

/// A value as a column of a given type stores it: what `append_value` makes of it, read back as
/// the column-wise filter reads the cell (`value_at`). A text in a String column that is not
/// UTF-8 reads as a null cell, as `str_value_at` reads it. Borrows the value's text, owns any text
/// the conversion writes (a number into a text column); cheap to move.
class StoredValue {
 public:
  StoredValue(const CellValue& value, const FieldType& column_type);

  /// The cell as a leaf reads it; its text views this or the value it was made from.
  [[nodiscard]] LeafCell cell() const noexcept;
  [[nodiscard]] bool is_null() const noexcept { return !value_.has_value(); }

 private:
  ColumnKind column_;
  std::optional<ValueRef> value_;  // a Str made by the conversion is kept in `written_` instead
  std::string written_;
  bool is_written_ = false;
};

namespace internal {

/// The text converted by the Unicode default full case mapping (root locale).
[[nodiscard]] std::string lower_case(std::string_view text);
[[nodiscard]] std::string upper_case(std::string_view text);
/// Every non-overlapping `from`, left to right, replaced by `to`; an empty `from` matches
/// before every character and at the end.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from,
                                      std::string_view to);
/// The text without White_Space at the ends that `trim` names.
[[nodiscard]] std::string_view trim_text(std::string_view text, TrimKind trim) noexcept;
/// The number of Unicode scalar values in a UTF-8 text.
[[nodiscard]] uint64_t char_count(std::string_view text) noexcept;
/// A decimal as the double nearest to its exact value (correctly rounded, in one step).
[[nodiscard]] double decimal_to_double(i128 unscaled, uint8_t scale);

}  // namespace internal

}  // namespace tarvex_core
