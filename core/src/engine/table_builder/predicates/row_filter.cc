#include "engine/table_builder/predicates/row_filter.h"

#include <compare>
#include <type_traits>
#include <variant>

#include "columnar/scalar_parse/scalar_parse.h"
#include "engine/table_builder/predicates/projection.h"
#include "fault.h"

namespace tarvex_core {

namespace {

constexpr Tristate tristate(bool value) noexcept {
  return value ? Tristate::True : Tristate::False;
}

// A predicate field as the buffered row sees it.
struct FieldInRow {
  std::string_view lookup_name;         // the output name, or the field itself when dropped
  const FieldType* declared = nullptr;  // the declared type of the lookup name
  const CellValue* value = nullptr;     // the buffered value of the field's column
};

FieldInRow find_field(const BufferedRowView& row, std::string_view field) {
  const TableBuilderOptions& options = row.options;
  const std::optional<std::string_view> output = output_name(options, field);
  FieldInRow found;
  found.lookup_name = output ? *output : field;
  if (!options.declared_types.empty())
    found.declared = options.declared_types.find(found.lookup_name);
  if (output && row.pending_row != nullptr) {
    if (const uint64_t* column = row.name_index.find(*output)) {
      found.value = row.pending_row->buffered_value(*column);
    }
  }
  return found;
}

// The type a column of the field would get: declared, else Dictionary when listed, else String.
const FieldType& field_kind(const TableBuilderOptions& options, const FieldInRow& field) {
  static const FieldType kString = FieldType::string();
  static const FieldType kDictionary = FieldType::dictionary();
  if (field.declared != nullptr) return *field.declared;
  if (!options.dictionary_fields.empty() && options.dictionary_fields.contains(field.lookup_name)) {
    return kDictionary;
  }
  return kString;
}

std::optional<std::string> canonical_text(const FieldType* declared, const CellValue& value) {
  using Tag = CellValue::Tag;
  const Tag tag = value.tag();
  const FieldKind kind = declared == nullptr ? FieldKind::String : declared->kind;
  switch (kind) {
    case FieldKind::String:
    case FieldKind::Dictionary:
      switch (tag) {
        case Tag::Str:
          return std::string(value.text());
        case Tag::Int64:
          return i64_text(value.as_int64());
        case Tag::Float64:
          return f64_text(value.as_float64());
        case Tag::Bool:
          return bool_text(value.as_bool());
        case Tag::Date32:
        case Tag::Timestamp:
        case Tag::Null:
          return cell_value_debug(value);
      }
      return std::nullopt;
    case FieldKind::Int64:
      if (tag == Tag::Str) {
        if (const std::optional<int64_t> v = parse_i64(value.text())) return i64_text(*v);
        return std::nullopt;
      }
      if (tag == Tag::Int64) return i64_text(value.as_int64());
      return std::nullopt;
    case FieldKind::Float64:
      if (tag == Tag::Str) {
        if (const std::optional<double> v = parse_f64(value.text())) return f64_text(*v);
        return std::nullopt;
      }
      if (tag == Tag::Int64) return i64_text(value.as_int64());
      if (tag == Tag::Float64) return f64_text(value.as_float64());
      return std::nullopt;
    case FieldKind::Boolean:
      if (tag == Tag::Str) {
        const uint8_t v = parse_bool_exact(value.text());
        if (v == 2) return std::nullopt;
        return bool_text(v == 1);
      }
      if (tag == Tag::Bool) return bool_text(value.as_bool());
      return std::nullopt;
    case FieldKind::Date32:
      if (tag == Tag::Str) {
        if (const std::optional<int32_t> v = parse_date32(value.text())) return format_date32(*v);
        return std::nullopt;
      }
      if (tag == Tag::Date32) return format_date32(value.as_date32());
      return std::nullopt;
    case FieldKind::Timestamp:
      if (tag == Tag::Str) {
        std::optional<std::string_view> format;
        if (declared->format) format = *declared->format;
        if (const std::optional<int64_t> v =
                parse_timestamp(value.text(), declared->unit, format)) {
          return format_timestamp(*v, declared->unit);
        }
        return std::nullopt;
      }
      if (tag == Tag::Timestamp) return format_timestamp(value.as_timestamp(), declared->unit);
      return std::nullopt;
    case FieldKind::Decimal128:
      if (tag == Tag::Str) {
        if (const std::optional<i128> v = parse_decimal128(value.text(), declared->scale)) {
          return format_decimal128(*v, declared->scale);
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// A view of a cell: a text borrowed from it, any other value copied.
CellValue view_of(const CellValue& value) {
  if (value.is_str()) return CellValue::borrowed(value.text());
  return value.to_owned();
}

std::optional<CellValue> coerce_declared(const FieldType* declared, const CellValue& value) {
  if (declared == nullptr) return view_of(value);
  switch (declared->kind) {
    case FieldKind::String:
    case FieldKind::Dictionary:
      return view_of(value);
    case FieldKind::Decimal128:
      return std::nullopt;
    default:
      break;
  }
  if (!value.is_str()) return view_of(value);
  const std::string_view text = value.text();
  switch (declared->kind) {
    case FieldKind::Int64:
      if (const std::optional<int64_t> v = parse_i64(text)) return CellValue::int64(*v);
      return std::nullopt;
    case FieldKind::Float64:
      if (const std::optional<double> v = parse_f64(text)) return CellValue::float64(*v);
      return std::nullopt;
    case FieldKind::Boolean: {
      const uint8_t v = parse_bool_exact(text);
      if (v == 2) return std::nullopt;
      return CellValue::boolean(v == 1);
    }
    case FieldKind::Date32:
      if (const std::optional<int32_t> v = parse_date32(text)) return CellValue::date32(*v);
      return std::nullopt;
    case FieldKind::Timestamp: {
      std::optional<std::string_view> format;
      if (declared->format) format = *declared->format;
      if (const std::optional<int64_t> v = parse_timestamp(text, declared->unit, format)) {
        return CellValue::timestamp(*v);
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

template <class T>
std::strong_ordering order_ints(T a, T b) noexcept {
  return a < b ? std::strong_ordering::less
               : (b < a ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// The ordering of two buffered values, or none for a pair that does not compare.
std::optional<std::partial_ordering> order_cells(const CellValue& left, const CellValue& right) {
  using Tag = CellValue::Tag;
  const Tag l = left.tag();
  const Tag r = right.tag();
  if (l == Tag::Int64 && r == Tag::Float64) {
    return static_cast<double>(left.as_int64()) <=> right.as_float64();
  }
  if (l == Tag::Float64 && r == Tag::Int64) {
    return left.as_float64() <=> static_cast<double>(right.as_int64());
  }
  if (l != r) return std::nullopt;
  switch (l) {
    case Tag::Str:
      return text_order(left.text(), right.text());
    case Tag::Int64:
      return order_ints(left.as_int64(), right.as_int64());
    case Tag::Float64:
      return left.as_float64() <=> right.as_float64();
    case Tag::Bool:
      return order_ints(left.as_bool(), right.as_bool());
    case Tag::Date32:
      return order_ints(left.as_date32(), right.as_date32());
    case Tag::Timestamp:
      return order_ints(left.as_timestamp(), right.as_timestamp());
    case Tag::Null:
      return std::nullopt;
  }
  return std::nullopt;
}

bool is_number_kind(FieldKind kind) noexcept {
  return kind == FieldKind::Int64 || kind == FieldKind::Float64;
}

bool compatible_kinds(const FieldType& a, const FieldType& b) noexcept {
  if (is_number_kind(a.kind) && is_number_kind(b.kind)) return true;
  if (a.kind == FieldKind::Timestamp && b.kind == FieldKind::Timestamp) return a.unit == b.unit;
  return a.kind == b.kind;
}

Tristate field_compare(const Predicate::FieldCompare& node, const BufferedRowView& row) {
  const FieldInRow left = find_field(row, node.field);
  const FieldInRow right = find_field(row, node.other_field);
  const FieldType& left_kind = field_kind(row.options, left);
  const FieldType& right_kind = field_kind(row.options, right);
  if (!compatible_kinds(left_kind, right_kind)) return Tristate::False;
  if (left_kind.kind == FieldKind::Decimal128) {
    const std::optional<std::string> left_text = field_text(row, node.field);
    const std::optional<std::string> right_text = field_text(row, node.other_field);
    if (!left_text || !right_text) return Tristate::Unknown;
    const std::optional<i128> a = parse_decimal128(*left_text, left_kind.scale);
    const std::optional<i128> b = parse_decimal128(*right_text, right_kind.scale);
    if (!a || !b) return Tristate::Unknown;
    return tristate(
        ordering_matches(node.op, compare_decimal128(*a, left_kind.scale, *b, right_kind.scale)));
  }
  if (left.value == nullptr || right.value == nullptr) return Tristate::Unknown;
  const std::optional<CellValue> a = coerce_pending_value(row.options, node.field, *left.value);
  const std::optional<CellValue> b =
      coerce_pending_value(row.options, node.other_field, *right.value);
  if (!a || !b) return Tristate::Unknown;
  const std::optional<std::partial_ordering> ordering = order_cells(*a, *b);
  return tristate(ordering && ordering_matches(node.op, *ordering));
}

Tristate typed_compare(const Predicate::TypedCompare& node, const BufferedRowView& row) {
  const FieldInRow field = find_field(row, node.field);
  if (field.value == nullptr) return Tristate::Unknown;
  const FieldKind kind = field.declared == nullptr ? FieldKind::String : field.declared->kind;
  const CellValue& raw = *field.value;
  CellValue value;
  CellValue literal;
  switch (kind) {
    case FieldKind::Int64:
    case FieldKind::Float64:
    case FieldKind::Boolean: {
      std::optional<CellValue> converted = coerce_declared(field.declared, raw);
      if (!converted) return Tristate::Unknown;
      value = *std::move(converted);
      std::optional<CellValue> converted_literal =
          coerce_declared(field.declared, CellValue::borrowed(node.literal));
      if (!converted_literal) return Tristate::Unknown;
      literal = *std::move(converted_literal);
      break;
    }
    default:
      // No date, timestamp or decimal is parsed here: the raw text meets the literal text.
      value = view_of(raw);
      literal = CellValue::borrowed(node.literal);
      break;
  }
  if (value.tag() == CellValue::Tag::Date32 || value.tag() == CellValue::Tag::Timestamp) {
    return Tristate::False;
  }
  const std::optional<std::partial_ordering> ordering = order_cells(value, literal);
  return tristate(ordering && ordering_matches(node.op, *ordering));
}

Tristate type_is(const Predicate::TypeIs& node, const BufferedRowView& row) {
  const FieldInRow field = find_field(row, node.field);
  if (field.value == nullptr) return Tristate::False;
  const FieldType& kind = field_kind(row.options, field);
  if (kind == node.target_type) return Tristate::True;
  const CellValue& value = *field.value;
  switch (node.target_type.kind) {
    case FieldKind::String:
    case FieldKind::Dictionary:
      return Tristate::True;
    case FieldKind::Int64:
      return tristate(value.is_str() && parse_i64(value.text()).has_value());
    case FieldKind::Float64:
      return tristate(value.is_str() && parse_f64(value.text()).has_value());
    case FieldKind::Boolean:
      return tristate(value.is_str() && is_bool_like(value.text()));
    case FieldKind::Date32:
    case FieldKind::Timestamp:
    case FieldKind::Decimal128:
      return Tristate::False;
  }
  return Tristate::False;
}

// What a text leaf answers while its field has no text.
Tristate absent_text_partial(PredicateKind kind) noexcept {
  switch (kind) {
    case PredicateKind::In:
      return Tristate::False;
    case PredicateKind::NotIn:
    case PredicateKind::IsEmpty:
    case PredicateKind::IsMissing:
      return Tristate::True;
    default:
      return Tristate::Unknown;
  }
}

Tristate both(Tristate a, Tristate b, bool is_or) noexcept {
  const Tristate settles = is_or ? Tristate::True : Tristate::False;
  if (a == settles || b == settles) return settles;
  if (a == Tristate::Unknown || b == Tristate::Unknown) return Tristate::Unknown;
  return is_or ? Tristate::False : Tristate::True;
}

}  // namespace

std::optional<std::string> field_text(const BufferedRowView& row, std::string_view field) {
  if (row.pending_row == nullptr) return std::nullopt;
  const FieldInRow found = find_field(row, field);
  if (found.value == nullptr) return std::nullopt;
  return canonical_text(found.declared, *found.value);
}

std::optional<CellValue> coerce_pending_value(const TableBuilderOptions& options,
                                              std::string_view field, const CellValue& value) {
  const std::optional<std::string_view> output = output_name(options, field);
  const std::string_view lookup = output ? *output : field;
  const FieldType* declared =
      options.declared_types.empty() ? nullptr : options.declared_types.find(lookup);
  return coerce_declared(declared, value);
}

Tristate eval_partial(const Predicate& node, const BufferedRowView& row) {
  switch (node.kind()) {
    case PredicateKind::Const:
      return tristate(node.as<Predicate::Const>()->constant);
    case PredicateKind::And: {
      const auto& inner = *node.as<Predicate::And>();
      const Tristate left = eval_partial(*inner.left, row);
      return both(left, eval_partial(*inner.right, row), /*is_or=*/false);
    }
    case PredicateKind::Or: {
      const auto& inner = *node.as<Predicate::Or>();
      const Tristate left = eval_partial(*inner.left, row);
      return both(left, eval_partial(*inner.right, row), /*is_or=*/true);
    }
    case PredicateKind::Not:
      switch (eval_partial(*node.as<Predicate::Not>()->child, row)) {
        case Tristate::True:
          return Tristate::False;
        case Tristate::False:
          return Tristate::True;
        case Tristate::Unknown:
          return Tristate::Unknown;
      }
      return Tristate::Unknown;
    case PredicateKind::FieldCompare:
      return field_compare(*node.as<Predicate::FieldCompare>(), row);
    case PredicateKind::TypedCompare:
      return typed_compare(*node.as<Predicate::TypedCompare>(), row);
    case PredicateKind::TypeIs:
      return type_is(*node.as<Predicate::TypeIs>(), row);
    case PredicateKind::ArithCompare: {
      const auto& arith = *node.as<Predicate::ArithCompare>();
      const std::optional<std::string> text = field_text(row, arith.field);
      if (!text) return Tristate::Unknown;
      const std::optional<double> value = parse_f64(*text);
      if (!value) return Tristate::False;
      return tristate(internal::arith_matches(arith, *value));
    }
    default:
      break;
  }
  const std::optional<std::string> text = field_text(row, node.field());
  if (!text) return absent_text_partial(node.kind());
  return tristate(internal::text_leaf_matches(node, *text));
}

Tristate eval_row_filter(const Predicate& node, const BufferedRowView& row) {
  switch (node.kind()) {
    case PredicateKind::TextNe: {
      const auto& leaf = *node.as<Predicate::TextNe>();
      const std::optional<std::string> text = field_text(row, leaf.field);
      return tristate(!text || *text != leaf.literal);
    }
    case PredicateKind::TextEq: {
      const auto& leaf = *node.as<Predicate::TextEq>();
      const std::optional<std::string> text = field_text(row, leaf.field);
      return tristate(text && *text == leaf.literal);
    }
    case PredicateKind::Const:
      return tristate(node.as<Predicate::Const>()->constant);
    case PredicateKind::And: {
      const auto& inner = *node.as<Predicate::And>();
      const Tristate left = eval_row_filter(*inner.left, row);
      const Tristate right = eval_row_filter(*inner.right, row);
      return tristate(left == Tristate::True && right == Tristate::True);
    }
    case PredicateKind::Or: {
      const auto& inner = *node.as<Predicate::Or>();
      const Tristate left = eval_row_filter(*inner.left, row);
      const Tristate right = eval_row_filter(*inner.right, row);
      return tristate(left == Tristate::True || right == Tristate::True);
    }
    case PredicateKind::Not:
      return tristate(eval_row_filter(*node.as<Predicate::Not>()->child, row) != Tristate::True);
    default:
      return tristate(eval_partial(node, row) == Tristate::True);
  }
}

}  // namespace tarvex_core
