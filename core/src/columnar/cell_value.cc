/*
 * Renders a cell value as debug text, its kind followed by the value in brackets, such as
 * Int64(5), or plain Null. The cell's tag picks the accessor that is read. Texts go through
 * append_quoted and doubles through float_debug, which lays out the shortest round-trip digits
 * itself; the other kinds print their stored integer or boolean.
 */
#include "columnar/cell_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "quoted_text.h"

namespace tarvex_core {
namespace {

// The shortest text that reads back as `value`, with at least one digit after the point, in
// exponent form when the magnitude is below 1e-4 or at least 1e16.
std::string float_debug(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // A comparison with 0 can't tell -0.0 from 0.0, so the sign bit decides.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  char buf[64];
  // Scientific form gives the shortest digits and their decimal exponent: "d.ddde[+-]xx".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string text;
  if (sci.front() == '-') {
    text += '-';
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  // atoi accepts the sign and leading zeros, so e-05 gives -5.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  const double magnitude = std::fabs(value);
  if (magnitude < 1e-4 || magnitude >= 1e16) {
    text += digits[0];
    if (digits.size() > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += 'e';
    text += std::to_string(exponent);
    return text;
  }
  if (exponent < 0) {
    text += "0.";
    // 0.00123 has digits 123 and exponent -3, so two zeros go in first.
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text += digits;
    return text;
  }
  // 1500 has digits 15 and exponent 3, so it is filled to four places as 1500.0; 12.5 has digits
  // 125 and is split after two.
  const size_t int_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= int_digits) {
    text += digits;
    text.append(int_digits - digits.size(), '0');
    text += ".0";
  } else {
    text.append(digits, 0, int_digits);
    text += '.';
    text.append(digits, int_digits);
  }
  return text;
}

}  // namespace

std::string cell_value_debug(const CellValue& cell) {
  switch (cell.tag()) {
    case CellValue::Tag::Str: {
      std::string text = "Str(";
      append_quoted(text, cell.text());
      text += ')';
      return text;
    }
    case CellValue::Tag::Int64:
      return "Int64(" + std::to_string(cell.as_int64()) + ")";
    case CellValue::Tag::Float64:
      return "Float64(" + float_debug(cell.as_float64()) + ")";
    case CellValue::Tag::Bool:
      return cell.as_bool() ? "Bool(true)" : "Bool(false)";
    case CellValue::Tag::Date32:
      return "Date32(" + std::to_string(cell.as_date32()) + ")";
    case CellValue::Tag::Timestamp:
      return "Timestamp(" + std::to_string(cell.as_timestamp()) + ")";
    case CellValue::Tag::Null:
      return "Null";
  }
  return "Null";
}

}  // namespace tarvex_core
