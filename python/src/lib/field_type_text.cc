/*
 * Turns the text of a field type into the type or into a refusal message, both carried by one
 * variant. Whole keywords are tried first, then the prefix picks the timestamp or the decimal
 * parser, and what is left is unknown. Because the bare keywords are already dealt with, the
 * timestamp parser sees only specs longer than its prefix. The scale parser words its own errors,
 * and the decimal parser puts the context in front.
 */
#include "field_type_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex_py {
namespace {

using tarvex_core::FieldKind;
using tarvex_core::FieldType;
using tarvex_core::TimeUnit;

constexpr std::string_view kTimestamp = "timestamp";
constexpr std::string_view kDecimalOpen = "decimal128(";
constexpr std::string_view kFormatKey = "format=";
constexpr uint8_t kDefaultDecimalScale = 18;
constexpr unsigned kMaxDecimalScale = 38;

std::string unknown_field_type(std::string_view spec) {
  return "unknown field type: " + std::string(spec);
}
std::string invalid_timestamp_spec(std::string_view spec) {
  return "invalid timestamp spec: " + std::string(spec);
}
std::string invalid_decimal_spec(std::string_view spec) {
  return "invalid decimal128 spec: " + std::string(spec);
}

// The nine keywords and the kinds they name, with their defaults: a timestamp in microseconds
// without a format, a decimal of scale 18.
struct Keyword {
  std::string_view text;
  FieldKind kind;
};
// clang-format off
constexpr Keyword kKeywords[] = {
    {"string", FieldKind::String},         {"int64", FieldKind::Int64},
    {"float64", FieldKind::Float64},       {"bool", FieldKind::Boolean},
    {"boolean", FieldKind::Boolean},       {"date32", FieldKind::Date32},
    {kTimestamp, FieldKind::Timestamp},    {"dictionary", FieldKind::Dictionary},
    {"decimal128", FieldKind::Decimal128},
};
// clang-format on

std::optional<FieldType> keyword_type(std::string_view spec) {
  for (const Keyword& keyword : kKeywords) {
    if (spec != keyword.text) continue;
    FieldType type = FieldType::of(keyword.kind);
    // The type is built from its kind alone, so the default scale is filled in here.
    if (keyword.kind == FieldKind::Decimal128) type.scale = kDefaultDecimalScale;
    return type;
  }
  return std::nullopt;
}

std::optional<TimeUnit> unit_of(std::string_view text) {
  // An empty unit counts as microseconds, so "timestamp[]" and "timestamp[,format=%Y]" are both
  // accepted.
  if (text.empty() || text == "us" || text == "\xC2\xB5s") return TimeUnit::Microsecond;
  if (text == "s") return TimeUnit::Second;
  if (text == "ms") return TimeUnit::Millisecond;
  if (text == "ns") return TimeUnit::Nanosecond;
  return std::nullopt;
}

// "timestamp[...]": the spec begins with "timestamp" and is longer than it.
tarvex_core::OrRefusal<FieldType> parse_timestamp_spec(std::string_view spec) {
  // The shortest accepted form is "timestamp[]", 11 bytes. The length test comes first because it
  // keeps the index in range and the subtraction below from wrapping around.
  if (spec.size() < kTimestamp.size() + 2 || spec[kTimestamp.size()] != '[' || spec.back() != ']') {
    return invalid_timestamp_spec(spec);
  }
  // "timestamp[ms]" has 13 bytes, so the inner text starts at 10 and is 13 - 9 - 2 = 2 long: "ms".
  const std::string_view inner =
      spec.substr(kTimestamp.size() + 1, spec.size() - kTimestamp.size() - 2);

  std::string_view unit_text;
  std::optional<std::string_view> format;
  // The first comma ends the unit; the format after "format=" runs to the closing bracket,
  // further commas and brackets included.
  if (const std::size_t comma = inner.find(','); comma != std::string_view::npos) {
    unit_text = inner.substr(0, comma);
    const std::string_view rest = inner.substr(comma + 1);
    // The key must follow the comma directly, so a space after the comma is refused, as is an
    // empty format.
    if (!rest.starts_with(kFormatKey) || rest.size() == kFormatKey.size()) {
      return invalid_timestamp_spec(spec);
    }
    format = rest.substr(kFormatKey.size());
  } else if (inner.starts_with(kFormatKey)) {
    if (inner.size() == kFormatKey.size()) return invalid_timestamp_spec(spec);
    unit_text = "us";
    format = inner.substr(kFormatKey.size());
  } else {
    unit_text = inner;
  }

  const std::optional<TimeUnit> unit = unit_of(unit_text);
  if (!unit) return invalid_timestamp_spec(spec);
  if (!format) return FieldType::timestamp(*unit);
  return FieldType::timestamp(*unit, std::string(*format));
}

// An unsigned 8-bit decimal number, with the messages of the usual unsigned-integer parse.
tarvex_core::OrRefusal<uint8_t> parse_u8(std::string_view text) {
  constexpr std::string_view kEmpty = "cannot parse integer from empty string";
  constexpr std::string_view kInvalidDigit = "invalid digit found in string";
  constexpr std::string_view kTooLarge = "number too large to fit in target type";
  if (text.empty()) return std::string(kEmpty);
  // A lone sign is caught before the plus is stripped; otherwise "+" would leave no digits and be
  // read as 0.
  if (text == "+" || text == "-") return std::string(kInvalidDigit);
  // Only one plus is dropped. A minus stays and fails the digit test, so "+5" gives 5 and "-1" an
  // invalid digit.
  if (text.front() == '+') text.remove_prefix(1);
  unsigned value = 0;
  for (const char c : text) {
    // The digit test comes before the overflow test: the first offending byte decides.
    if (c < '0' || c > '9') return std::string(kInvalidDigit);
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the value at 255 * 10 + 9 = 2559 at most, so text of any
    // length cannot overflow it. "256" stops at 25 * 10 + 6.
    if (value > UINT8_MAX) return std::string(kTooLarge);
  }
  return static_cast<uint8_t>(value);
}

// "decimal128(...)": the spec begins with "decimal128(".
tarvex_core::OrRefusal<FieldType> parse_decimal_spec(std::string_view spec) {
  // Demands at least one byte after the opening parenthesis. "decimal128()" passes with an empty
  // scale, which the number parser then refuses.
  if (spec.size() <= kDecimalOpen.size() || spec.back() != ')') return invalid_decimal_spec(spec);
  const std::string_view scale_text =
      spec.substr(kDecimalOpen.size(), spec.size() - kDecimalOpen.size() - 1);
  const tarvex_core::OrRefusal<uint8_t> scale = parse_u8(scale_text);
  if (const auto* error = std::get_if<std::string>(&scale)) {
    return "invalid decimal128 scale: " + *error;
  }
  const uint8_t value = std::get<uint8_t>(scale);
  // Scales 39 to 255 fit the byte and are refused here; 300 is already refused above as too large
  // for the type.
  if (value > kMaxDecimalScale) return "decimal128 scale exceeds 38: " + std::to_string(value);
  return FieldType::decimal128(value);
}

}  // namespace

tarvex_core::OrRefusal<FieldType> parse_field_type(std::string_view spec) {
  if (std::optional<FieldType> type = keyword_type(spec)) return *std::move(type);
  // The prefix alone decides the wording: "timestamps" is an invalid timestamp spec, while
  // "decimal128x" lacks the parenthesis and is reported as unknown.
  if (spec.starts_with(kTimestamp)) return parse_timestamp_spec(spec);
  if (spec.starts_with(kDecimalOpen)) return parse_decimal_spec(spec);
  return unknown_field_type(spec);
}

}  // namespace tarvex_py
