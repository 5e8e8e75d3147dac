#pragma once

// The column kinds as one axis: a table with one entry per kind (its tags and how a text parses
// as it), a dispatch from a builder to its typed column, and one from a declared kind to the
// column type it makes. A new kind gets its entry here, its column in column_builder.h and its
// finish in column_finish.cc; everything else reaches it through these.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "columnar/column_builder.h"
#include "columnar/field_type.h"
#include "columnar/scalar_parse/scalar_parse.h"
#include "fault.h"

namespace tarvex_core {

namespace internal {

/// A double truncated toward zero into the 64-bit range; NaN is 0.
[[nodiscard]] inline int64_t saturating_i64(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

/// An Int64, Float64, Date32 or Timestamp value as a number of type `T` (a float into an integer
/// toward zero, saturating, NaN as 0); none for other values.
template <class T>
[[nodiscard]] std::optional<T> number_of(const CellValue& value) noexcept {
  switch (value.tag()) {
    case CellValue::Tag::Int64:
      return static_cast<T>(value.as_int64());
    case CellValue::Tag::Float64:
      if constexpr (std::is_same_v<T, int64_t>) {
        return saturating_i64(value.as_float64());
      } else {
        return value.as_float64();
      }
    case CellValue::Tag::Date32:
      return static_cast<T>(value.as_date32());
    case CellValue::Tag::Timestamp:
      return static_cast<T>(value.as_timestamp());
    default:
      return std::nullopt;
  }
}

}  // namespace internal

/// One kind's entry. Every entry names its `kColumn` and `kField` tags and whether its cells are
/// texts (`kText`: String and Dictionary, which take every text as it is). The other kinds name
/// the `Value` a cell stores and a `parser` (made from the column, or from a declared type before
/// any column exists) whose call on a text gives the value, or none when the text gives a null
/// cell: the one test that appends, runs of text rows, both filters and strict typing share. Their
/// `from_value` converts a value that is not a `Str` (see `append_value`).
template <class Column>
struct KindTraits;

/// The entry of a kind whose cells are texts.
template <ColumnKind column, FieldKind field>
struct TextKind {
  static constexpr ColumnKind kColumn = column;
  static constexpr FieldKind kField = field;
  static constexpr bool kText = true;
};

/// The entry of a fixed-width kind whose parse needs nothing from the column: `parse` reads it.
template <ColumnKind column, FieldKind field, class V, std::optional<V> (*parse)(std::string_view)>
struct PlainKind {
  static constexpr ColumnKind kColumn = column;
  static constexpr FieldKind kField = field;
  static constexpr bool kText = false;
  using Value = V;
  struct Parser {
    std::optional<V> operator()(std::string_view text) const noexcept { return parse(text); }
  };
  /// The same parser for a column and for a declared type.
  template <class From>
  static Parser parser(const From&) noexcept {
    return {};
  }
};

namespace internal {

/// 1 or 0 for exactly "true" or "false"; none for any other text.
[[nodiscard]] inline std::optional<uint8_t> parse_bool_value(std::string_view text) noexcept {
  const uint8_t value = parse_bool_exact(text);
  if (value > 1) return std::nullopt;
  return value;
}

}  // namespace internal

template <>
struct KindTraits<StrColumn> : TextKind<ColumnKind::Str, FieldKind::String> {};

template <>
struct KindTraits<DictionaryColumn> : TextKind<ColumnKind::Dictionary, FieldKind::Dictionary> {};

template <>
struct KindTraits<Int64Column>
    : PlainKind<ColumnKind::Int64, FieldKind::Int64, int64_t, parse_i64> {
  static std::optional<int64_t> from_value(const CellValue& value) noexcept {
    return internal::number_of<int64_t>(value);
  }
};

template <>
struct KindTraits<Float64Column>
    : PlainKind<ColumnKind::Float64, FieldKind::Float64, double, parse_f64> {
  static std::optional<double> from_value(const CellValue& value) noexcept {
    return internal::number_of<double>(value);
  }
};

/// A boolean cell stores 1 or 0.
template <>
struct KindTraits<BoolColumn>
    : PlainKind<ColumnKind::Bool, FieldKind::Boolean, uint8_t, internal::parse_bool_value> {
  static std::optional<uint8_t> from_value(const CellValue& value) noexcept {
    if (value.tag() == CellValue::Tag::Bool) return value.as_bool() ? 1 : 0;
    return std::nullopt;
  }
};

template <>
struct KindTraits<Date32Column>
    : PlainKind<ColumnKind::Date32, FieldKind::Date32, int32_t, parse_date32> {
  static std::optional<int32_t> from_value(const CellValue& value) noexcept {
    if (value.tag() == CellValue::Tag::Date32) return value.as_date32();
    return std::nullopt;
  }
};

/// A column parses with the format it prepared once; a declared type with its format as text.
template <>
struct KindTraits<TimestampColumn> {
  static constexpr ColumnKind kColumn = ColumnKind::Timestamp;
  static constexpr FieldKind kField = FieldKind::Timestamp;
  static constexpr bool kText = false;
  using Value = int64_t;
  struct PreparedParser {
    TimeUnit unit;
    const TimestampFormat* format;
    std::optional<int64_t> operator()(std::string_view text) const noexcept {
      return parse_timestamp(text, unit, *format);
    }
  };
  struct DeclaredParser {
    TimeUnit unit;
    std::optional<std::string_view> format;
    std::optional<int64_t> operator()(std::string_view text) const noexcept {
      return parse_timestamp(text, unit, format);
    }
  };
  static PreparedParser parser(const TimestampColumn& column) noexcept {
    return {column.unit, &column.prepared_format};
  }
  static DeclaredParser parser(const FieldType& type) noexcept {
    std::optional<std::string_view> format;
    if (type.format) format = *type.format;
    return {type.unit, format};
  }
  /// A count as it is: no unit conversion.
  static std::optional<int64_t> from_value(const CellValue& value) noexcept {
    if (value.tag() == CellValue::Tag::Timestamp) return value.as_timestamp();
    return std::nullopt;
  }
};

template <>
struct KindTraits<Decimal128Column> {
  static constexpr ColumnKind kColumn = ColumnKind::Decimal128;
  static constexpr FieldKind kField = FieldKind::Decimal128;
  static constexpr bool kText = false;
  using Value = i128;
  struct Parser {
    uint8_t scale;
    std::optional<i128> operator()(std::string_view text) const noexcept {
      return parse_decimal128(text, scale);
    }
  };
  static Parser parser(const Decimal128Column& column) noexcept { return {column.scale}; }
  static Parser parser(const FieldType& type) noexcept { return {type.scale}; }
  static std::optional<i128> from_value(const CellValue&) noexcept { return std::nullopt; }
};

/// The column type of kind `kind`: the alternative of `ColumnBuilder::Kinds` at its tag.
template <ColumnKind kind>
using ColumnOf = std::variant_alternative_t<static_cast<std::size_t>(kind), ColumnBuilder::Kinds>;

namespace internal {

template <class Column>
constexpr bool kind_in_place() noexcept {
  constexpr ColumnKind kind = KindTraits<Column>::kColumn;
  return std::is_same_v<ColumnOf<kind>, Column>;
}
template <class... Columns>
constexpr bool every_kind_in_place(std::variant<Columns...>*) noexcept {
  return (kind_in_place<Columns>() && ...);
}
static_assert(every_kind_in_place(static_cast<ColumnBuilder::Kinds*>(nullptr)),
              "each column kind's tag must be its place in ColumnBuilder::Kinds");

}  // namespace internal

/// Calls `f` with the builder's typed column (`StrColumn&`, `Int64Column&`, ...) and returns what
/// it returns. The one switch over the kinds: a jump, then the kind's own code.
template <class Builder, class F>
  requires std::is_same_v<std::remove_const_t<Builder>, ColumnBuilder>
decltype(auto) visit_column(Builder& builder, F&& f) {
  auto& column = builder.column();
  switch (builder.kind()) {
    case ColumnKind::Str:
      return f(*std::get_if<ColumnOf<ColumnKind::Str>>(&column));
    case ColumnKind::Int64:
      return f(*std::get_if<ColumnOf<ColumnKind::Int64>>(&column));
    case ColumnKind::Float64:
      return f(*std::get_if<ColumnOf<ColumnKind::Float64>>(&column));
    case ColumnKind::Bool:
      return f(*std::get_if<ColumnOf<ColumnKind::Bool>>(&column));
    case ColumnKind::Date32:
      return f(*std::get_if<ColumnOf<ColumnKind::Date32>>(&column));
    case ColumnKind::Timestamp:
      return f(*std::get_if<ColumnOf<ColumnKind::Timestamp>>(&column));
    case ColumnKind::Decimal128:
      return f(*std::get_if<ColumnOf<ColumnKind::Decimal128>>(&column));
    case ColumnKind::Dictionary:
      break;
  }
  return f(*std::get_if<ColumnOf<ColumnKind::Dictionary>>(&column));
}

/// Calls `f` with `std::type_identity<Column>` for the column type that a declared kind makes.
template <class F>
decltype(auto) visit_field_kind(FieldKind kind, F&& f) {
  switch (kind) {
    case FieldKind::String:
      return f(std::type_identity<StrColumn>{});
    case FieldKind::Int64:
      return f(std::type_identity<Int64Column>{});
    case FieldKind::Float64:
      return f(std::type_identity<Float64Column>{});
    case FieldKind::Boolean:
      return f(std::type_identity<BoolColumn>{});
    case FieldKind::Dictionary:
      return f(std::type_identity<DictionaryColumn>{});
    case FieldKind::Date32:
      return f(std::type_identity<Date32Column>{});
    case FieldKind::Timestamp:
      return f(std::type_identity<TimestampColumn>{});
    case FieldKind::Decimal128:
      return f(std::type_identity<Decimal128Column>{});
  }
  fault("unknown field kind " + std::to_string(static_cast<int>(kind)));
}

/// Whether the text gives a value, not a null cell, in a column of the declared type: every text
/// for the text kinds, else what the kind's parser says.
[[nodiscard]] inline bool text_parses_as(std::string_view text, const FieldType& type) {
  return visit_field_kind(type.kind, [&]<class Column>(std::type_identity<Column>) {
    using Traits = KindTraits<Column>;
    if constexpr (Traits::kText) {
      return true;
    } else {
      return Traits::parser(type)(text).has_value();
    }
  });
}

/// The value a cell value makes in a column of a fixed-width kind, `parse` reading a `Str`; none
/// is a null cell.
template <class Column, class Parser>
[[nodiscard]] std::optional<typename KindTraits<Column>::Value> stored_value_of(
    const CellValue& value, const Parser& parse) noexcept {
  if (value.is_str()) return parse(value.text());
  return KindTraits<Column>::from_value(value);
}

/// The validity of a column's cells.
template <class Column>
[[nodiscard]] auto& validity_of(Column& column) noexcept {
  using Plain = std::remove_const_t<Column>;
  if constexpr (std::is_same_v<Plain, StrColumn>) {
    return column.validity;
  } else if constexpr (std::is_same_v<Plain, DictionaryColumn>) {
    return column.keys.validity;
  } else {
    return column.buffer.validity;
  }
}

}  // namespace tarvex_core
