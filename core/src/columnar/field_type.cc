/*
 * Writes field types as debug text: most kinds are a fixed word, a timestamp adds its unit and
 * optional format, and a decimal adds its scale.
 */
#include "columnar/field_type.h"

#include <string>

#include "quoted_text.h"

namespace tarvex_core {

std::string_view time_unit_name(TimeUnit unit) noexcept {
  switch (unit) {
    case TimeUnit::Second:
      return "Second";
    case TimeUnit::Millisecond:
      return "Millisecond";
    case TimeUnit::Microsecond:
      return "Microsecond";
    case TimeUnit::Nanosecond:
      return "Nanosecond";
  }
  // A unit that matches no case, such as a stray integer cast to the enum, reads as Microsecond.
  return "Microsecond";
}

std::string field_type_debug(const FieldType& type) {
  switch (type.kind) {
    case FieldKind::String:
      return "String";
    case FieldKind::Int64:
      return "Int64";
    case FieldKind::Float64:
      return "Float64";
    case FieldKind::Boolean:
      return "Boolean";
    case FieldKind::Dictionary:
      return "Dictionary";
    case FieldKind::Date32:
      return "Date32";
    case FieldKind::Timestamp: {
      std::string text = "Timestamp(";
      text += time_unit_name(type.unit);
      text += ", ";
      if (type.format) {
        text += "Some(";
        append_quoted(text, *type.format);
        text += ')';
      } else {
        // Gives Timestamp(Second, None) for unit Second, distinct from an empty format, which
        // still prints inside Some.
        text += "None";
      }
      text += ')';
      return text;
    }
    case FieldKind::Decimal128:
      return "Decimal128(" + std::to_string(type.scale) + ")";
  }
  return "String";
}

}  // namespace tarvex_core
