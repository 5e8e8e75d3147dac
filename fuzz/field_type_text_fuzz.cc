// The type-text grammar: a text that reads as a field type, written back as a type text, reads as
// the same type; a field type written out reads back as itself; a refused text gets one of the
// grammar's messages, filled as it says.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "columnar/field_type.h"
#include "field_type_text.h"
#include "fuzz_input.h"

namespace {

using tarvex_core::FieldKind;
using tarvex_core::FieldType;
using tarvex_core::TimeUnit;
using tarvex_fuzz::FuzzInput;
using tarvex_fuzz::shown;

// A type text for `type`, picking among the spellings the grammar has for it.
std::string type_text(const FieldType& type, FuzzInput& input) {
  // The input is read only where a kind has several spellings. Once it is dry, flag() is false and
  // below() is 0, which settles on "boolean", "timestamp[]" and an unpadded scale.
  switch (type.kind) {
    case FieldKind::String:
      return "string";
    case FieldKind::Int64:
      return "int64";
    case FieldKind::Float64:
      return "float64";
    case FieldKind::Boolean:
      return input.flag() ? "bool" : "boolean";
    case FieldKind::Dictionary:
      return "dictionary";
    case FieldKind::Date32:
      return "date32";
    case FieldKind::Timestamp: {
      std::string unit;
      switch (type.unit) {
        case TimeUnit::Second:
          unit = "s";
          break;
        case TimeUnit::Millisecond:
          unit = "ms";
          break;
        case TimeUnit::Microsecond: {
          // Microseconds may be left out, written "us", or written with the micro sign in UTF-8.
          // The "s" is no hex digit, so it ends the \xB5 escape.
          constexpr std::string_view kSpellings[] = {"", "us", "\xC2\xB5s"};
          unit = kSpellings[input.below(3)];
          break;
        }
        case TimeUnit::Nanosecond:
          unit = "ns";
          break;
      }
      if (!type.format)
        return unit.empty() && input.flag() ? "timestamp" : "timestamp[" + unit + "]";
      // The format goes in unescaped, so one holding a comma or "]" must still read back whole.
      // With no unit the text is "timestamp[,format=...]".
      return "timestamp[" + unit + ",format=" + *type.format + "]";
    }
    case FieldKind::Decimal128:
      // The bare word stands for scale 18, so it may be chosen for that scale alone.
      if (type.scale == 18 && input.flag()) return "decimal128";
      // A plus sign and up to two leading zeros leave the number unchanged: scale 7 may be written
      // "decimal128(+007)".
      return "decimal128(" + std::string(input.flag() ? "+" : "") +
             std::string(input.below(3), '0') + std::to_string(type.scale) + ")";
  }
  return "string";
}

// The casts need the eight kinds and four units to be numbered from 0 without gaps.
FieldType type_from(FuzzInput& input) {
  const auto kind = static_cast<FieldKind>(input.below(8));
  if (kind == FieldKind::Timestamp) {
    const auto unit = static_cast<TimeUnit>(input.below(4));
    const std::string_view format = input.text(32);
    // An empty format becomes no format, since a parsed type is required below never to hold an
    // empty one.
    if (format.empty()) return FieldType::timestamp(unit);
    return FieldType::timestamp(unit, std::string(format));
  }
  if (kind == FieldKind::Decimal128)
    return FieldType::decimal128(static_cast<uint8_t>(input.below(39)));
  return FieldType::of(kind);
}

// Needs a spec that the parser refused; the start of the spec decides which messages are allowed.
void check_message(std::string_view spec, const std::string& message) {
  // Equal total length keeps form and fill from overlapping or leaving a gap, so the message is
  // exactly one followed by the other.
  const auto fills = [&](std::string_view form, std::string_view fill) {
    return message.size() == form.size() + fill.size() && message.starts_with(form) &&
           message.ends_with(fill);
  };
  if (spec.starts_with("timestamp")) {
    TARVEX_FUZZ_EXPECT(fills("invalid timestamp spec: ", spec), shown(spec) + ": " + message);
    return;
  }
  // The parenthesis is part of the prefix, so "decimal128x" is an unknown type, whereas
  // "timestampx" was already taken above as a bad timestamp.
  if (!spec.starts_with("decimal128(")) {
    TARVEX_FUZZ_EXPECT(fills("unknown field type: ", spec), shown(spec) + ": " + message);
    return;
  }
  bool known = fills("invalid decimal128 spec: ", spec);
  for (const std::string_view error :
       {"cannot parse integer from empty string", "invalid digit found in string",
        "number too large to fit in target type"}) {
    known = known || fills("invalid decimal128 scale: ", error);
  }
  // Scales past 255 should fall under "number too large" instead, so this message can name only 39
  // to 255.
  for (int scale = 39; scale <= 255; ++scale) {
    known = known || message == "decimal128 scale exceeds 38: " + std::to_string(scale);
  }
  TARVEX_FUZZ_EXPECT(known, shown(spec) + ": " + message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  // The made type takes its bytes first; whatever is left serves as the raw spec.
  const FieldType made = type_from(input);
  const std::string made_text = type_text(made, input);
  const tarvex_core::OrRefusal<tarvex_core::FieldType> made_back =
      tarvex_py::parse_field_type(made_text);
  TARVEX_FUZZ_EXPECT(
      std::holds_alternative<FieldType>(made_back) && std::get<FieldType>(made_back) == made,
      shown(made_text) + " for " + tarvex_core::field_type_debug(made));

  const std::string_view spec = input.rest();
  const tarvex_core::OrRefusal<tarvex_core::FieldType> parsed = tarvex_py::parse_field_type(spec);
  if (const auto* message = std::get_if<std::string>(&parsed)) {
    check_message(spec, *message);
    return 0;
  }
  const FieldType& type = std::get<FieldType>(parsed);
  TARVEX_FUZZ_EXPECT(type.kind != FieldKind::Decimal128 || type.scale <= 38, shown(spec));
  TARVEX_FUZZ_EXPECT(!type.format || !type.format->empty(), shown(spec));
  // rest() has emptied the input, so this always uses the dry spellings: a spec of "timestamp[us]"
  // is written back as "timestamp[]", which must still mean microseconds.
  const std::string written = type_text(type, input);
  const tarvex_core::OrRefusal<tarvex_core::FieldType> back = tarvex_py::parse_field_type(written);
  TARVEX_FUZZ_EXPECT(std::holds_alternative<FieldType>(back) && std::get<FieldType>(back) == type,
                     shown(spec) + " written as " + shown(written));
  return 0;
}
