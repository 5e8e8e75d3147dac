/*
 * Decides whether one filter leaf holds for a cell. leaf_matches first settles the leaves that
 * work on typed values; the rest are text tests, run on the cell's own text or on the text that
 * text_form writes for another kind. A missing value gives false except for constants and a few
 * text tests, and a literal that cannot be read as its test needs gives false as well. StoredValue
 * prepares the input for a value not yet in a column: it turns the value into what a column of a
 * given type would hand back.
 */
#include "columnar/predicate_leaf.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "fault.h"

namespace tarvex_core {

namespace {

// NaN on either side gives unordered, which is still an ordering and differs from the empty result
// for kinds that do not compare.
std::partial_ordering order_doubles(double a, double b) noexcept { return a <=> b; }

// Serves 64-bit and 128-bit integers, lengths and booleans alike; false orders before true.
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
  // Mixed numbers compare as doubles, so an integer beyond 2^53 is rounded first: 9007199254740993
  // compares equal to 9007199254740992.0.
  if (l == Kind::Int64 && r == Kind::Float64) {
    return order_doubles(static_cast<double>(left.as_int64()), right.as_float64());
  }
  if (l == Kind::Float64 && r == Kind::Int64) {
    return order_doubles(left.as_float64(), static_cast<double>(right.as_int64()));
  }
  // Int64 with Float64 is the one mixed pair that compares; a Date32 against an Int64, for
  // instance, has no ordering.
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
      // Units are not converted: 1 second and 1000 milliseconds do not compare, rather than
      // comparing equal.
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
  // Digits are written from the back of the caller's buffer, and the result is a view into it, so
  // the buffer must outlive the view. 40 characters are enough for the 39 digits of the largest
  // 128-bit magnitude.
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

// A decimal literal at its own scale: as many fraction digits as it writes, trailing zeros
// aside. None beyond the 38 digits a decimal holds.
std::optional<ValueRef> decimal_literal(std::string_view literal) noexcept {
  const std::string_view text = trim_white_space(literal);
  std::size_t scale = 0;
  if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
    // For "1.500" the point is at 1 and the scale starts at 3; the two zeros at the end bring it
    // down to 1. "7.00" ends at scale 0.
    scale = text.size() - point - 1;
    while (scale > 0 && text[point + scale] == '0') --scale;
  }
  // Has to precede the narrowing to uint8_t, where a scale of 257 would turn into 1 and pass.
  if (scale > 38) return std::nullopt;
  const auto digits = static_cast<uint8_t>(scale);
  const std::optional<i128> value = parse_decimal128(text, digits);
  if (!value) return std::nullopt;
  return ValueRef::decimal128(digits, *value);
}

// The answer of a text leaf whose field has no column or a null cell.
bool absent_text_result(PredicateKind kind) noexcept {
  // A missing text counts as different from any literal, outside any list, and empty. IsMissing
  // gets its true answer here alone, since text_matches gives false for it.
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

// Whether a double is an integer that an Int64 holds: -2^63 <= v < 2^63; NaN and the
// infinities fail.
bool float_is_integral_i64(double v) noexcept {
  // The upper bound is strict because 2^63 is itself a double but does not fit an Int64. An
  // infinity equals its own truncation and is stopped by the bounds; NaN already fails the
  // equality.
  return std::trunc(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0;
}

// `TypeIs` over a present cell of a column of the given kind.
bool cell_type_is(ColumnKind column, const ValueRef& value, const FieldType& target) {
  const FieldKind want = target.kind;
  switch (column) {
    case ColumnKind::Str:
      // A text passes as the kinds parse it, except that booleans and decimals are looser here
      // than in a column: the boolean words of `is_bool_like`, any number.
      if (want == FieldKind::Boolean) return is_bool_like(value.text());
      if (want == FieldKind::Decimal128) return is_numeric(value.text());
      return text_parses_as(value.text(), target);
    case ColumnKind::Int64:
      // Only 0 and 1 pass as booleans; for the other kinds the column's kind decides without
      // looking at the number.
      if (want == FieldKind::Boolean) return value.as_int64() == 0 || value.as_int64() == 1;
      return want == FieldKind::String || want == FieldKind::Int64 || want == FieldKind::Float64;
    case ColumnKind::Float64: {
      const double v = value.as_float64();
      // Here the value matters: 3.0 passes as Int64 and 3.5 does not.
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
      // A timestamp target must have the cell's unit; its format plays no part.
      if (want == FieldKind::Timestamp) return target.unit == value.unit();
      return want == FieldKind::String || want == FieldKind::Int64;
    case ColumnKind::Decimal128:
      return want == FieldKind::String || want == FieldKind::Int64 || want == FieldKind::Float64 ||
             want == FieldKind::Decimal128;
    // Unlike in a Str column, the text is not parsed: a dictionary cell that spells a number still
    // passes only as String or Dictionary.
    case ColumnKind::Dictionary:
      return want == FieldKind::String || want == FieldKind::Dictionary;
  }
  return false;
}

// A cell's value as the number `ArithCompare` works on; none for kinds that are no number.
std::optional<double> arith_value(const ValueRef& value) {
  // Integers beyond 2^53 round on the way to double. A text that does not parse gives none, which
  // makes the whole leaf false, as for the kinds that are no number.
  switch (value.kind()) {
    case ValueRef::Kind::Str:
      return parse_f64(value.text());
    case ValueRef::Kind::Int64:
      return static_cast<double>(value.as_int64());
    case ValueRef::Kind::Float64:
      return value.as_float64();
    case ValueRef::Kind::Decimal128:
      return internal::decimal_to_double(value.as_decimal128(), value.scale());
    case ValueRef::Kind::Bool:
    case ValueRef::Kind::Date32:
    case ValueRef::Kind::Timestamp:
      return std::nullopt;
  }
  return std::nullopt;
}

// (value `arith` `operand`) against `literal` read by `parse_f64`; a division by zero and a
// literal that is no number give false.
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
      // The quotient would be an infinity or NaN, and an infinity could still satisfy the
      // comparison: 5 / 0 is greater than 3.
      if (node.operand == 0.0) return false;  // positive and negative zero alike
      result = value / node.operand;
      break;
  }
  const std::optional<double> literal = parse_f64(node.literal);
  if (!literal) return false;
  return ordering_matches(node.op, result <=> *literal);
}

// The answer of a leaf that reads its field's text, for a present text.
bool text_matches(const Predicate& leaf, std::string_view text) {
  // The visitor picks its branch by node type at compile time. A node type without a branch here
  // still compiles and faults when evaluated, so a new text test needs its own branch as well as a
  // decision in absent_text_result.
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
          // With an empty list In is false for every text and NotIn is true.
          return std::find(node.items.begin(), node.items.end(), text) == node.items.end();
        } else if constexpr (std::is_same_v<T, Predicate::IsEmpty>) {
          return text.empty();
        } else if constexpr (std::is_same_v<T, Predicate::TrimCompare>) {
          // The trimming applies to the cell's text alone; the literal is compared as written,
          // with whatever spaces it has.
          return ordering_matches(node.op,
                                  text_order(internal::trim_text(text, node.trim), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::LowerCompare>) {
          // The literal is not lowered: a cell "ABC" equals the literal "abc" but not "ABC".
          return ordering_matches(node.op, text_order(internal::lower_case(text), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::UpperCompare>) {
          return ordering_matches(node.op, text_order(internal::upper_case(text), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::ReplaceCompare>) {
          return ordering_matches(
              node.op, text_order(internal::replace_all(text, node.from, node.to), node.literal));
        } else if constexpr (std::is_same_v<T, Predicate::CharLenCompare>) {
          // The literal is read as a number, so it may have a fraction: a text of 3 characters is
          // above "2.5". The length is in characters, not bytes.
          const std::optional<double> literal = parse_f64(node.literal);
          if (!literal) return false;
          return ordering_matches(node.op,
                                  static_cast<double>(internal::char_count(text)) <=> *literal);
        } else if constexpr (std::is_same_v<T, Predicate::Contains>) {
          return text.find(node.literal) != std::string_view::npos;
        } else if constexpr (std::is_same_v<T, Predicate::IsMissing>) {
          return false;
        } else if constexpr (std::is_same_v<T, Predicate::RegexMatch>) {
          // The pattern may match anywhere in the text unless it anchors itself. node.regex is
          // dereferenced unchecked, so it must be set.
          return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *node.regex);
        } else {
          fault("a filter node that reads no text was evaluated as a text test");
        }
      },
      leaf.node());
}

// The typed value a value makes in a column of a fixed-width kind; none for a null cell.
std::optional<ValueRef> stored_fixed(const CellValue& value, const FieldType& type) {
  // visit_field_kind hands the lambda a column type chosen from the run-time kind, so the lambda
  // must compile for text columns too; callers keep those out, and the fault guards that rule. The
  // explicit optional types give all the returns one type.
  return visit_field_kind(type.kind, [&]<class Column>(std::type_identity<Column>) {
    using Traits = KindTraits<Column>;
    if constexpr (Traits::kText) {
      fault("a text column was converted as a fixed-width one");
      return std::optional<ValueRef>();
    } else {
      const auto v = stored_value_of<Column>(value, Traits::parser(type));
      // A value the column's kind cannot take ends up like a null: no value.
      if (!v) return std::optional<ValueRef>();
      return std::optional<ValueRef>(fixed_value_ref<Column>(*v, type.unit, type.scale));
    }
  });
}

}  // namespace

// `other` is read by FieldCompare only; every other leaf works on `cell` alone or, for Const, on
// neither. Inner nodes must be combined by the caller and fault here.
bool leaf_matches(const Predicate& leaf, const LeafCell& cell, const LeafCell& other) {
  switch (leaf.kind()) {
    case PredicateKind::Const:
      return leaf.as<Predicate::Const>()->constant;
    case PredicateKind::FieldCompare:
      if (!cell.value || !other.value) return false;
      return compare_values(*cell.value, leaf.as<Predicate::FieldCompare>()->op, *other.value);
    case PredicateKind::TypedCompare: {
      if (!cell.value) return false;
      const auto& node = *leaf.as<Predicate::TypedCompare>();
      // The cell's kind decides how the literal is read: "10" is a number against an Int64 cell
      // and plain text against a Str cell.
      const std::optional<ValueRef> literal = coerce_literal(*cell.value, node.literal);
      return literal && compare_values(*cell.value, node.op, *literal);
    }
    case PredicateKind::ArithCompare: {
      if (!cell.value) return false;
      const std::optional<double> number = arith_value(*cell.value);
      return number && arith_matches(*leaf.as<Predicate::ArithCompare>(), *number);
    }
    case PredicateKind::TypeIs:
      if (!cell.value) return false;
      // The column kind is passed along with the value because a value's own kind has no
      // Dictionary, so it could not tell such a cell from a Str one.
      return cell_type_is(cell.column, *cell.value, leaf.as<Predicate::TypeIs>()->target_type);
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not:
      fault("an inner filter node was evaluated as a leaf");
    default:
      break;
  }
  // Must come before the text tests, which need a value to read.
  if (!cell.value) return absent_text_result(leaf.kind());
  // A text cell is tested in place. For other kinds the temporary string lives until the call
  // returns, long enough for the view that text_matches takes.
  if (cell.value->kind() == ValueRef::Kind::Str) return text_matches(leaf, cell.value->text());
  return text_matches(leaf, text_form(*cell.value));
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

bool compare_values(const ValueRef& left, CompareOp op, const ValueRef& right) noexcept {
  // A pair without an ordering gives false for every operator, inequality included, so a "not
  // equal" between a Date32 and an Int64 is false.
  const std::optional<std::partial_ordering> ordering = order_values(left, right);
  return ordering && ordering_matches(op, *ordering);
}

// `like` supplies the kind and, for timestamps, the unit; its actual value is not used. An empty
// result means the literal cannot be read as that kind.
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
      // Three spellings of each word are accepted, without trimming: "1", "tRUE" and " true" give
      // none.
      if (literal == "true" || literal == "True" || literal == "TRUE") {
        return ValueRef::boolean(true);
      }
      if (literal == "false" || literal == "False" || literal == "FALSE") {
        return ValueRef::boolean(false);
      }
      return std::nullopt;
    case ValueRef::Kind::Date32: {
      const std::optional<int64_t> v = parse_i64(literal);
      // The literal is the stored day number, not a calendar date. The range check comes before
      // the cast, since 2147483648 does not fit 32 bits and would become another day.
      if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
      return ValueRef::date32(static_cast<int32_t>(*v));
    }
    case ValueRef::Kind::Timestamp:
      if (const std::optional<int64_t> v = parse_i64(literal)) {
        // Taking the cell's unit keeps the pair comparable: "1000" means 1000 seconds against a
        // cell in seconds and 1000 milliseconds against one in milliseconds.
        return ValueRef::timestamp(like.unit(), *v);
      }
      return std::nullopt;
    case ValueRef::Kind::Decimal128:
      // The literal keeps its own scale, whatever the cell's scale is; compare_decimal128 lines
      // the two up.
      return decimal_literal(literal);
  }
  return std::nullopt;
}

std::strong_ordering compare_decimal128(i128 a, uint8_t scale_a, i128 b, uint8_t scale_b) noexcept {
  // Zero is the same at any scale, so the raw integers decide. It must not reach the digit
  // comparison: 0 at scale 0 against 0.01 would get length 3 against 1 and come out greater.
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
  // Digit strings avoid multiplying one side up to the other's scale, which could overflow 128
  // bits. The negation is done unsigned because the most negative value has no positive
  // counterpart.
  const std::string_view a_digits =
      decimal_digits(a_negative ? u128(0) - static_cast<u128>(a) : static_cast<u128>(a), a_buffer);
  const std::string_view b_digits =
      decimal_digits(b_negative ? u128(0) - static_cast<u128>(b) : static_cast<u128>(b), b_buffer);
  const unsigned widest = std::max(scale_a, scale_b);
  // Each length is what the digits would have at the wider scale. 1.5 (15, scale 1) against 1.45
  // (145, scale 2) gives 3 and 3, so the digits decide: 5 beats 4 at the second. 0.5 against 0.05
  // gives 2 and 1, which settles it at once.
  const std::size_t a_length = a_digits.size() + widest - scale_a;
  const std::size_t b_length = b_digits.size() + widest - scale_b;
  std::strong_ordering magnitude = order_ints(a_length, b_length);
  if (magnitude == std::strong_ordering::equal) {
    // The lengths are equal here, so one bound serves both strings.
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
  // Both are negative, so the larger magnitude is the lesser value; comparing 0 with the ordering
  // reverses it.
  return 0 <=> magnitude;
}

ColumnKind column_kind_of(FieldKind kind) noexcept {
  return visit_field_kind(
      kind, []<class Column>(std::type_identity<Column>) { return KindTraits<Column>::kColumn; });
}

// Answers from the types alone what order_values decides for each pair of cells. Decimals of
// different scales pass because only the kinds are compared, and a timestamp's format is ignored.
bool column_types_compare(const FieldType& a, const FieldType& b) noexcept {
  const auto is_text = [](FieldKind k) {
    return k == FieldKind::String || k == FieldKind::Dictionary;
  };
  const auto is_number = [](FieldKind k) {
    return k == FieldKind::Int64 || k == FieldKind::Float64;
  };
  if (is_text(a.kind) && is_text(b.kind)) return true;
  if (is_number(a.kind) && is_number(b.kind)) return true;
  // Returns here in either case; the kind comparison below would accept timestamps of different
  // units.
  if (a.kind == FieldKind::Timestamp && b.kind == FieldKind::Timestamp) return a.unit == b.unit;
  return a.kind == b.kind;
}

// value_ stays empty for a null and for a value the column could not hold, so both are tested as a
// missing cell.
StoredValue::StoredValue(const CellValue& value, const FieldType& column_type)
    : column_(column_kind_of(column_type.kind)) {
  if (value.is_null()) return;
  if (column_ != ColumnKind::Str && column_ != ColumnKind::Dictionary) {
    value_ = stored_fixed(value, column_type);
    return;
  }
  if (value.is_str()) {
    // A text column hands back only UTF-8; a dictionary hands back what it interned.
    if (column_ == ColumnKind::Str && !internal::is_valid_utf8(value.text())) return;
    value_ = ValueRef::str(value.text());
    return;
  }
  // A value of another kind is stored in a text column as its written form; if it has none, the
  // cell stays missing.
  if (std::optional<std::string> text = internal::text_form(value)) {
    written_ = *std::move(text);
    is_written_ = true;
    // Marks a value as present, while cell() takes the text from written_ at each call. A copied
    // or moved object would thus answer from its own string.
    value_ = ValueRef::str({});
  }
}

LeafCell StoredValue::cell() const noexcept {
  if (is_written_) return LeafCell{column_, ValueRef::str(written_)};
  return LeafCell{column_, value_};
}

namespace internal {

std::string lower_case(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the process's locale: "I" becomes "i" even
  // under Turkish settings. Malformed UTF-8 was replaced by U+FFFD in the conversion above.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string upper_case(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Full case mapping may change the length: "ß" becomes "SS".
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern needs its own path, as the search loop below would find it at the same place
  // forever. "ab" with "-" gives "-a-b-", and an empty text gives `to` once.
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
    // The search resumes after the match in the source text, so matches do not overlap and
    // inserted text is not searched again: "aaa" with "aa" replaced by "b" gives "ba".
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string_view trim_text(std::string_view text, TrimKind trim) noexcept {
  const std::string_view both = trim_white_space(text);
  if (both.empty()) return {};  // all White_Space: either end alone removes it all
  // The offset is valid because the trimmed view lies inside `text`. For "  ab " it is 2: Start
  // keeps "ab " from there, and End keeps the first 2 + 2 bytes, "  ab".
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
  // Counts the bytes that are not UTF-8 continuation bytes, one per code point: "é" in two bytes
  // counts once, but a separate combining mark counts as a character of its own.
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

// Converting the integer first and then dividing by a power of ten could round twice, once the
// integer needs more than 53 bits.
double decimal_to_double(i128 unscaled, uint8_t scale) {
  // The exact decimal text read back by the correctly rounding float parser: one rounding only.
  const std::optional<double> value = parse_f64(format_decimal128(unscaled, scale));
  if (!value) fault("a decimal's own text did not read as a number");
  return *value;
}

}  // namespace internal

}  // namespace tarvex_core
