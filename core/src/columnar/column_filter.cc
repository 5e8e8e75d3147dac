#include "columnar/column_filter.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "engine/table_builder/predicates/projection.h"
#include "fault.h"

namespace tarvex_core {

namespace {

// The text interned under `key` in a dictionary column.
std::string_view interned_text(const DictionaryColumn& column, uint32_t key) {
  if (uint64_t{key} + 1 >= column.dictionary_offsets.size()) {
    fault("a dictionary key points past the dictionary");
  }
  const auto start = static_cast<uint32_t>(column.dictionary_offsets[key]);
  const auto end = static_cast<uint32_t>(column.dictionary_offsets[key + 1]);
  if (start > end || end > column.dictionary_text.size()) {
    fault("a dictionary's offsets do not fit its text");
  }
  return {reinterpret_cast<const char*>(column.dictionary_text.data()) + start, end - start};
}

template <class T>
bool holds_cell(const ValueBuffer<T>& buffer, uint64_t row) noexcept {
  return row < buffer.validity.bit_len && buffer.validity.is_valid(row);
}

// The column of a predicate field: its `rename_map` entry (once), else the name, in the index.
std::optional<uint64_t> column_of(std::span<const ColumnBuilder> columns,
                                  const ColumnNameIndex& name_index,
                                  const TableBuilderOptions& options, std::string_view field) {
  const uint64_t* found = name_index.find(renamed(options, field));
  if (found == nullptr) return std::nullopt;
  if (*found >= columns.size()) fault("a name-index entry points past the column list");
  return *found;
}

std::string text_form(const ValueRef& value) {
  switch (value.kind()) {
    case ValueRef::Kind::Str:
      return std::string(value.text());
    case ValueRef::Kind::Int64:
      return i64_text(value.as_int64());
    case ValueRef::Kind::Float64:
      return f64_text(value.as_float64());
    case ValueRef::Kind::Bool:
      return bool_text(value.as_bool());
    case ValueRef::Kind::Date32:
      return format_date32(value.as_date32());
    case ValueRef::Kind::Timestamp:
      return format_timestamp(value.as_timestamp(), value.unit());
    case ValueRef::Kind::Decimal128:
      return format_decimal128(value.as_decimal128(), value.scale());
  }
  return {};
}

std::partial_ordering order_doubles(double a, double b) noexcept { return a <=> b; }

template <class T>
std::strong_ordering order_ints(T a, T b) noexcept {
  if (a < b) return std::strong_ordering::less;
  if (b < a) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// The ordering of two values, or none for a pair that does not compare.
std::optional<std::partial_ordering> order_values(const ValueRef& left,
                                                  const ValueRef& right) noexcept {
  using Kind = ValueRef::Kind;
  const Kind l = left.kind();
  const Kind r = right.kind();
  if (l == Kind::Int64 && r == Kind::Float64) {
    return order_doubles(static_cast<double>(left.as_int64()), right.as_float64());
  }
  if (l == Kind::Float64 && r == Kind::Int64) {
    return order_doubles(left.as_float64(), static_cast<double>(right.as_int64()));
  }
  if (l != r) return std::nullopt;
  switch (l) {
    case Kind::Str:
      return text_order(left.text(), right.text());
    case Kind::Int64:
      return order_ints(left.as_int64(), right.as_int64());
    case Kind::Float64:
      return order_doubles(left.as_float64(), right.as_float64());
    case Kind::Bool:
      return order_ints(left.as_bool(), right.as_bool());
    case Kind::Date32:
      return order_ints(left.as_date32(), right.as_date32());
    case Kind::Timestamp:
      if (left.unit() != right.unit()) return std::nullopt;
      return order_ints(left.as_timestamp(), right.as_timestamp());
    case Kind::Decimal128:
      return compare_decimal128(left.as_decimal128(), left.scale(), right.as_decimal128(),
                                right.scale());
  }
  return std::nullopt;
}

// The decimal digits of a magnitude, most significant first, without leading zeros ("0" for 0).
std::string_view decimal_digits(u128 magnitude, char (&buffer)[40]) noexcept {
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

// The answer of a text leaf whose field has no column or a null cell.
bool absent_text_result(PredicateKind kind) noexcept {
  switch (kind) {
    case PredicateKind::TextNe:
    case PredicateKind::NotIn:
    case PredicateKind::IsEmpty:
    case PredicateKind::IsMissing:
      return true;
    default:
      return false;
  }
}

bool float_is_integral_i64(double v) noexcept {
  // 2^63 itself passes, as does -2^63; NaN and the infinities fail the first test.
  return std::isfinite(v) && std::trunc(v) == v && std::fabs(v) <= 9223372036854775808.0;
}

// `TypeIs` over the cell at `row` of a column of any kind; a null cell gives false.
bool column_type_is(const ColumnBuilder& column, uint64_t row, const FieldType& target) {
  const FieldKind want = target.kind;
  if (const StrColumn* str = column.get_if<StrColumn>()) {
    const std::optional<std::string_view> text = str_value_at(*str, row);
    if (!text) return false;
    switch (want) {
      case FieldKind::String:
      case FieldKind::Dictionary:
        return true;
      case FieldKind::Int64:
        return parse_i64(*text).has_value();
      case FieldKind::Float64:
        return parse_f64(*text).has_value();
      case FieldKind::Boolean:
        return is_bool_like(*text);
      case FieldKind::Date32:
        return parse_date32(*text).has_value();
      case FieldKind::Timestamp:
        return parse_i64(*text).has_value() || parse_date32(*text).has_value();
      case FieldKind::Decimal128:
        return is_numeric(*text);
    }
    return false;
  }
  const std::optional<ValueRef> value = value_at(column, row);
  if (!value) return false;
  switch (column.kind()) {
    case ColumnKind::Int64:
      if (want == FieldKind::Boolean) return value->as_int64() == 0 || value->as_int64() == 1;
      return want == FieldKind::String || want == FieldKind::Int64 || want == FieldKind::Float64;
    case ColumnKind::Float64: {
      const double v = value->as_float64();
      if (want == FieldKind::Int64) return float_is_integral_i64(v);
      if (want == FieldKind::Boolean) return v == 0.0 || v == 1.0;
      return want == FieldKind::String || want == FieldKind::Float64;
    }
    case ColumnKind::Bool:
      return want == FieldKind::String || want == FieldKind::Int64 || want == FieldKind::Float64 ||
             want == FieldKind::Boolean;
    case ColumnKind::Date32:
      return want == FieldKind::String || want == FieldKind::Int64 || want == FieldKind::Date32;
    case ColumnKind::Timestamp:
      if (want == FieldKind::Timestamp) return target.unit == value->unit();
      return want == FieldKind::String || want == FieldKind::Int64;
    case ColumnKind::Decimal128:
      return want == FieldKind::String || want == FieldKind::Int64 || want == FieldKind::Float64 ||
             want == FieldKind::Decimal128;
    case ColumnKind::Dictionary:
      return want == FieldKind::String || want == FieldKind::Dictionary;
    case ColumnKind::Str:
      break;
  }
  return false;
}

// A cell's value as the number `ArithCompare` works on; none for kinds that are no number.
std::optional<double> arith_value(const ValueRef& value) noexcept {
  switch (value.kind()) {
    case ValueRef::Kind::Str:
      return parse_f64(value.text());
    case ValueRef::Kind::Int64:
      return static_cast<double>(value.as_int64());
    case ValueRef::Kind::Float64:
      return value.as_float64();
    case ValueRef::Kind::Decimal128:
      return static_cast<double>(value.as_decimal128()) / std::pow(10.0, value.scale());
    case ValueRef::Kind::Bool:
    case ValueRef::Kind::Date32:
    case ValueRef::Kind::Timestamp:
      return std::nullopt;
  }
  return std::nullopt;
}

struct Columns {
  std::span<const ColumnBuilder> columns;
  const ColumnNameIndex& name_index;
  uint64_t row;
  const TableBuilderOptions& options;

  std::optional<ValueRef> value(std::string_view field) const {
    const std::optional<uint64_t> column = column_of(columns, name_index, options, field);
    if (!column) return std::nullopt;
    return value_at(columns[*column], row);
  }
};

bool eval_leaf(const Predicate& leaf, const Columns& in) {
  switch (leaf.kind()) {
    case PredicateKind::Const:
      return leaf.as<Predicate::Const>()->constant;
    case PredicateKind::FieldCompare: {
      const auto& node = *leaf.as<Predicate::FieldCompare>();
      const std::optional<ValueRef> left = in.value(node.field);
      if (!left) return false;
      const std::optional<ValueRef> right = in.value(node.other_field);
      if (!right) return false;
      return compare_values(*left, node.op, *right);
    }
    case PredicateKind::TypedCompare: {
      const auto& node = *leaf.as<Predicate::TypedCompare>();
      const std::optional<ValueRef> value = in.value(node.field);
      if (!value) return false;
      const std::optional<ValueRef> literal = coerce_literal(*value, node.literal);
      if (!literal) return false;
      return compare_values(*value, node.op, *literal);
    }
    case PredicateKind::ArithCompare: {
      const auto& node = *leaf.as<Predicate::ArithCompare>();
      const std::optional<ValueRef> value = in.value(node.field);
      if (!value) return false;
      const std::optional<double> number = arith_value(*value);
      if (!number) return false;
      return internal::arith_matches(node, *number);
    }
    case PredicateKind::TypeIs: {
      const auto& node = *leaf.as<Predicate::TypeIs>();
      const std::optional<uint64_t> column =
          column_of(in.columns, in.name_index, in.options, node.field);
      if (!column) return false;
      return column_type_is(in.columns[*column], in.row, node.target_type);
    }
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not:
      fault("an inner filter node was evaluated as a leaf");
    default:
      break;
  }
  const std::optional<std::string> text =
      cell_text(in.columns, in.name_index, leaf.field(), in.options, in.row);
  if (!text) return absent_text_result(leaf.kind());
  return internal::text_leaf_matches(leaf, *text);
}

bool eval_tree(const Predicate* node, const Columns& in) {
  bool negated = false;
  for (;;) {
    switch (node->kind()) {
      case PredicateKind::Not:
        negated = !negated;
        node = node->as<Predicate::Not>()->child.get();
        continue;
      case PredicateKind::And:
      case PredicateKind::Or: {
        const bool is_or = node->kind() == PredicateKind::Or;
        const Predicate* left;
        const Predicate* right;
        if (is_or) {
          left = node->as<Predicate::Or>()->left.get();
          right = node->as<Predicate::Or>()->right.get();
        } else {
          left = node->as<Predicate::And>()->left.get();
          right = node->as<Predicate::And>()->right.get();
        }
        const bool right_first = earliest_column(*right, in.name_index, in.options) <
                                 earliest_column(*left, in.name_index, in.options);
        const Predicate* first = right_first ? right : left;
        const Predicate* second = right_first ? left : right;
        const bool first_result = eval_tree(first, in);
        // Or is settled by a true child, And by a false one; otherwise the other child decides.
        if (first_result == is_or) return first_result != negated;
        node = second;
        continue;
      }
      default:
        return eval_leaf(*node, in) != negated;
    }
  }
}

}  // namespace

bool eval_predicate_columnar(const Predicate& root, std::span<const ColumnBuilder> columns,
                             const ColumnNameIndex& name_index, uint64_t row,
                             const TableBuilderOptions& options) {
  return eval_tree(&root, Columns{columns, name_index, row, options});
}

std::optional<std::string> cell_text(std::span<const ColumnBuilder> columns,
                                     const ColumnNameIndex& name_index, std::string_view field,
                                     const TableBuilderOptions& options, uint64_t row) {
  const std::optional<uint64_t> column = column_of(columns, name_index, options, field);
  if (!column) return std::nullopt;
  const std::optional<ValueRef> value = value_at(columns[*column], row);
  if (!value) return std::nullopt;
  return text_form(*value);
}

std::optional<ValueRef> value_at(const ColumnBuilder& column, uint64_t row) {
  return std::visit(
      [row](const auto& c) -> std::optional<ValueRef> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, StrColumn>) {
          const std::optional<std::string_view> text = str_value_at(c, row);
          if (!text) return std::nullopt;
          return ValueRef::str(*text);
        } else if constexpr (std::is_same_v<T, DictionaryColumn>) {
          if (!holds_cell(c.keys, row)) return std::nullopt;
          return ValueRef::str(interned_text(c, c.keys.values[row]));
        } else {
          if (!holds_cell(c.buffer, row)) return std::nullopt;
          const auto v = c.buffer.values[row];
          if constexpr (std::is_same_v<T, Int64Column>) {
            return ValueRef::int64(v);
          } else if constexpr (std::is_same_v<T, Float64Column>) {
            return ValueRef::float64(v);
          } else if constexpr (std::is_same_v<T, BoolColumn>) {
            return ValueRef::boolean(v != 0);
          } else if constexpr (std::is_same_v<T, Date32Column>) {
            return ValueRef::date32(v);
          } else if constexpr (std::is_same_v<T, TimestampColumn>) {
            return ValueRef::timestamp(c.unit, v);
          } else {
            static_assert(std::is_same_v<T, Decimal128Column>);
            return ValueRef::decimal128(c.scale, v);
          }
        }
      },
      column.column());
}

uint64_t earliest_column(const Predicate& node, const ColumnNameIndex& name_index,
                         const TableBuilderOptions& options) noexcept {
  const auto position = [&](std::string_view field) -> uint64_t {
    const uint64_t* found = name_index.find(renamed(options, field));
    return found == nullptr ? kNoFilterColumn : *found;
  };
  return std::visit(
      [&](const auto& payload) -> uint64_t {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
          return std::min(earliest_column(*payload.left, name_index, options),
                          earliest_column(*payload.right, name_index, options));
        } else if constexpr (std::is_same_v<T, Predicate::Not>) {
          return earliest_column(*payload.child, name_index, options);
        } else if constexpr (std::is_same_v<T, Predicate::Const>) {
          return kNoFilterColumn;
        } else if constexpr (std::is_same_v<T, Predicate::FieldCompare>) {
          return std::min(position(payload.field), position(payload.other_field));
        } else {
          return position(payload.field);
        }
      },
      node.node());
}

bool compare_values(const ValueRef& left, CompareOp op, const ValueRef& right) noexcept {
  const std::optional<std::partial_ordering> ordering = order_values(left, right);
  return ordering && ordering_matches(op, *ordering);
}

std::optional<ValueRef> coerce_literal(const ValueRef& like, std::string_view literal) noexcept {
  switch (like.kind()) {
    case ValueRef::Kind::Str:
      return ValueRef::str(literal);
    case ValueRef::Kind::Int64:
      if (const std::optional<int64_t> v = parse_i64(literal)) return ValueRef::int64(*v);
      return std::nullopt;
    case ValueRef::Kind::Float64:
      if (const std::optional<double> v = parse_f64(literal)) return ValueRef::float64(*v);
      return std::nullopt;
    case ValueRef::Kind::Bool:
      if (literal == "true" || literal == "True" || literal == "TRUE")
        return ValueRef::boolean(true);
      if (literal == "false" || literal == "False" || literal == "FALSE") {
        return ValueRef::boolean(false);
      }
      return std::nullopt;
    case ValueRef::Kind::Date32: {
      const std::optional<int64_t> v = parse_i64(literal);
      if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
      return ValueRef::date32(static_cast<int32_t>(*v));
    }
    case ValueRef::Kind::Timestamp:
      if (const std::optional<int64_t> v = parse_i64(literal)) {
        return ValueRef::timestamp(like.unit(), *v);
      }
      return std::nullopt;
    case ValueRef::Kind::Decimal128:
      if (const std::optional<i128> v = parse_decimal128(literal, like.scale())) {
        return ValueRef::decimal128(like.scale(), *v);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::strong_ordering compare_decimal128(i128 a, uint8_t scale_a, i128 b, uint8_t scale_b) noexcept {
  if (a == 0 || b == 0 || scale_a == scale_b) return order_ints(a, b);
  const bool a_negative = a < 0;
  const bool b_negative = b < 0;
  if (a_negative != b_negative) {
    return a_negative ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Magnitudes as digit strings aligned on the decimal point: the longer integer part is the
  // greater, else the first differing digit decides, missing trailing digits counting as 0.
  char a_buffer[40];
  char b_buffer[40];
  const std::string_view a_digits =
      decimal_digits(a_negative ? u128(0) - static_cast<u128>(a) : static_cast<u128>(a), a_buffer);
  const std::string_view b_digits =
      decimal_digits(b_negative ? u128(0) - static_cast<u128>(b) : static_cast<u128>(b), b_buffer);
  const unsigned widest = std::max(scale_a, scale_b);
  const std::size_t a_length = a_digits.size() + widest - scale_a;
  const std::size_t b_length = b_digits.size() + widest - scale_b;
  std::strong_ordering magnitude = order_ints(a_length, b_length);
  if (magnitude == std::strong_ordering::equal) {
    for (std::size_t i = 0; i < a_length; ++i) {
      const char da = i < a_digits.size() ? a_digits[i] : '0';
      const char db = i < b_digits.size() ? b_digits[i] : '0';
      if (da != db) {
        magnitude = da < db ? std::strong_ordering::less : std::strong_ordering::greater;
        break;
      }
    }
  }
  if (!a_negative) return magnitude;
  return 0 <=> magnitude;
}

namespace internal {

bool text_leaf_matches(const Predicate& leaf, std::string_view text) {
  return std::visit(
      [text](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Predicate::TextNe>) {
          return text != node.literal;
        } else if constexpr (std::is_same_v<T, Predicate::TextEq>) {
          return text == node.literal;
        } else if constexpr (std::is_same_v<T, Predicate::StartsWith>) {
          return text.starts_with(node.literal);
        } else if constexpr (std::is_same_v<T, Predicate::EndsWith>) {
          return text.ends_with(node.literal);
        } else if constexpr (std::is_same_v<T, Predicate::In>) {
          return std::find(node.items.begin(), node.items.end(), text) != node.items.end();
        } else if constexpr (std::is_same_v<T, Predicate::NotIn>) {
          return std::find(node.items.begin(), node.items.end(), text) == node.items.end();
        } else if constexpr (std::is_same_v<T, Predicate::IsEmpty>) {
          return text.empty();
        } else if constexpr (std::is_same_v<T, Predicate::TrimCompare>) {
          return ordering_matches(node.op, text_order(trim_text(text, node.trim), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::LowerCompare>) {
          return ordering_matches(node.op, text_order(lower_case(text), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::UpperCompare>) {
          return ordering_matches(node.op, text_order(upper_case(text), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::ReplaceCompare>) {
          return ordering_matches(node.op,
                                  text_order(replace_all(text, node.from, node.to), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::CharLenCompare>) {
          const std::optional<double> literal = parse_f64(node.literal);
          if (!literal) return false;
          return ordering_matches(node.op, static_cast<double>(char_count(text)) <=> *literal);
        } else if constexpr (std::is_same_v<T, Predicate::Contains>) {
          return text.find(node.literal) != std::string_view::npos;
        } else if constexpr (std::is_same_v<T, Predicate::IsMissing>) {
          return false;
        } else if constexpr (std::is_same_v<T, Predicate::RegexMatch>) {
          return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *node.regex);
        } else {
          fault("a filter node that reads no text was evaluated as a text test");
        }
      },
      leaf.node());
}

bool arith_matches(const Predicate::ArithCompare& node, double value) noexcept {
  double result = 0.0;
  switch (node.arith) {
    case ArithOp::Add:
      result = value + node.operand;
      break;
    case ArithOp::Sub:
      result = value - node.operand;
      break;
    case ArithOp::Mul:
      result = value * node.operand;
      break;
    case ArithOp::Div:
      if (node.operand == 0.0) return false;  // positive and negative zero alike
      result = value / node.operand;
      break;
  }
  const std::optional<double> literal = parse_f64(node.literal);
  if (!literal) return false;
  return ordering_matches(node.op, result <=> *literal);
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string upper_case(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    for (const char byte : text) {
      // `to` goes before every character, that is before each byte that starts one.
      if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) out += to;
      out += byte;
    }
    out += to;
    return out;
  }
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out += to;
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string_view trim_text(std::string_view text, TrimKind trim) noexcept {
  const std::string_view both = trim_white_space(text);
  if (both.empty()) return {};  // all White_Space: either end alone removes it all
  const auto head = static_cast<std::size_t>(both.data() - text.data());
  switch (trim) {
    case TrimKind::Both:
      return both;
    case TrimKind::Start:
      return text.substr(head);
    case TrimKind::End:
      return text.substr(0, head + both.size());
  }
  return both;
}

uint64_t char_count(std::string_view text) noexcept {
  uint64_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

}  // namespace internal

}  // namespace tarvex_core
