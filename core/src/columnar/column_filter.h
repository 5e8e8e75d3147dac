#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "columnar/column_builder.h"
#include "columnar/field_type.h"
#include "columnar/scalar_parse/scalar_parse.h"
#include "engine/table_builder/table_builder_options.h"
#include "hash_map.h"
#include "plan/predicate/predicate.h"

namespace tarvex_core {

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

/// Output name to position in the builder's column list.
using ColumnNameIndex = HashMap<std::string, uint64_t>;

/// Position `earliest_column` gives a subtree that refers to no column.
inline constexpr uint64_t kNoFilterColumn = ~uint64_t{0};

/// Decides whether the row at `row`, already in every column, passes the filter `root`; true
/// keeps it. A field is looked up under its `rename_map` entry (applied once), else its own
/// name, in `name_index`; a field without a column reads like a null cell. `And` and `Or`
/// short-circuit, the child whose fields come first in the column list going first. Reports no
/// error; a name-index entry beyond `columns` is a fault.
[[nodiscard]] bool eval_predicate_columnar(const Predicate& root,
                                           std::span<const ColumnBuilder> columns,
                                           const ColumnNameIndex& name_index, uint64_t row,
                                           const TableBuilderOptions& options);

/// The text form of a field's cell at `row` (decimal integers, the shortest float text, "true"
/// or "false", dates, timestamps and decimals in their formats, the interned text of a
/// dictionary key); none when the field has no column or the cell is null or missing.
[[nodiscard]] std::optional<std::string> cell_text(std::span<const ColumnBuilder> columns,
                                                   const ColumnNameIndex& name_index,
                                                   std::string_view field,
                                                   const TableBuilderOptions& options,
                                                   uint64_t row);

/// The typed value of the cell at `row`; none for a null cell or a row at or beyond the cell
/// count. Str and Dictionary cells both give `Str`.
[[nodiscard]] std::optional<ValueRef> value_at(const ColumnBuilder& column, uint64_t row);

/// The smallest column position the subtree refers to (a `Const` and a field without a column
/// count as `kNoFilterColumn`).
[[nodiscard]] uint64_t earliest_column(const Predicate& node, const ColumnNameIndex& name_index,
                                       const TableBuilderOptions& options) noexcept;

/// Whether `left` compares with `right` as `op` says. Values of different kinds, timestamps of
/// different units and a NaN match no operator, `Ne` included; an Int64 meets a Float64 as a
/// double, and decimals of any two scales compare exactly.
[[nodiscard]] bool compare_values(const ValueRef& left, CompareOp op,
                                  const ValueRef& right) noexcept;

/// `literal` converted to the kind of `like` (with its unit or scale): a text stays a text;
/// integers, day counts and timestamp counts in plain integer syntax; floats by `parse_f64`;
/// booleans from true/True/TRUE and false/False/FALSE; decimals by `parse_decimal128` at the
/// scale. None when the literal does not convert. The payload of `like` plays no part.
[[nodiscard]] std::optional<ValueRef> coerce_literal(const ValueRef& like,
                                                     std::string_view literal) noexcept;

/// The exact order of a / 10^scale_a against b / 10^scale_b (scales 0 to 38), without any
/// multiplication, so nothing overflows.
[[nodiscard]] std::strong_ordering compare_decimal128(i128 a, uint8_t scale_a, i128 b,
                                                      uint8_t scale_b) noexcept;

namespace internal {

/// The answer of a leaf that reads its field's text (`TextNe`, `TextEq`, `StartsWith`,
/// `EndsWith`, `In`, `NotIn`, `IsEmpty`, `TrimCompare`, `LowerCompare`, `UpperCompare`,
/// `ReplaceCompare`, `CharLenCompare`, `Contains`, `IsMissing`, `RegexMatch`) for a present text.
/// Both evaluations share it; any other kind is a fault.
[[nodiscard]] bool text_leaf_matches(const Predicate& leaf, std::string_view text);

/// Applies the `ArithCompare` node to a number: (value `arith` `operand`) against `literal` read
/// by `parse_f64`. A division by zero and a literal that is no number give false.
[[nodiscard]] bool arith_matches(const Predicate::ArithCompare& node, double value) noexcept;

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

}  // namespace internal

}  // namespace tarvex_core
