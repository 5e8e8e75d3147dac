// parse_decimal128 at every scale against a digit-by-digit reading of the rule, and
// format_decimal128 read back to its value. Decimal columns have precision 38, so a magnitude of
// 10^38 or more is refused even where 128 bits would hold it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/scalar_parse/scalar_parse.h"
#include "fuzz_input.h"

namespace {

using tarvex_core::i128;
using tarvex_core::u128;
using tarvex_fuzz::shown;

constexpr i128 kMax = static_cast<i128>(~u128{0} >> 1);
constexpr i128 kPrecisionLimit = [] {  // 10^38
  i128 power = 1;
  for (int i = 0; i < 38; ++i) power *= 10;
  return power;
}();

// value * 10 + digit, or none past the signed 128-bit range.
std::optional<i128> push_digit(i128 value, int digit) {
  if (value > (kMax - digit) / 10) return std::nullopt;
  return value * 10 + digit;
}

std::optional<i128> reference_decimal(std::string_view text, uint8_t scale) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (integer.empty() && fraction.empty()) return std::nullopt;
  for (const std::string_view part : {integer, fraction}) {
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  std::optional<i128> value = 0;
  for (const char c : integer) {
    if (!(value = push_digit(*value, c - '0'))) return std::nullopt;
  }
  // The integer part scaled, then the fraction's first `scale` digits padded with zeros; digits
  // past the scale are dropped (truncation toward zero).
  for (uint8_t i = 0; i < scale; ++i) {
    const int digit = i < fraction.size() ? fraction[i] - '0' : 0;
    if (!(value = push_digit(*value, digit))) return std::nullopt;
  }
  if (*value >= kPrecisionLimit) return std::nullopt;
  return negative ? -*value : *value;
}

std::string decimal_text(i128 value) {
  const bool negative = value < 0;
  u128 magnitude = negative ? -static_cast<u128>(value) : static_cast<u128>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

std::string described(std::optional<i128> value) { return value ? decimal_text(*value) : "none"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tarvex_fuzz::FuzzInput input(data, size);
  const auto scale = static_cast<uint8_t>(input.below(39));
  const auto value = static_cast<i128>((u128{input.bits(8)} << 64) | input.bits(8));

  if (value > -kPrecisionLimit && value < kPrecisionLimit) {
    const std::string written = tarvex_core::format_decimal128(value, scale);
    const std::optional<i128> back = tarvex_core::parse_decimal128(written, scale);
    TARVEX_FUZZ_EXPECT(back == value, written + " at scale " + std::to_string(scale) + " gave " +
                                          described(back) + ", want " + decimal_text(value));
  }

  const std::string_view text = input.rest();
  const std::optional<i128> parsed = tarvex_core::parse_decimal128(text, scale);
  TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(parsed.has_value(), text);
  const std::optional<i128> want = reference_decimal(tarvex_core::trim_white_space(text), scale);
  TARVEX_FUZZ_EXPECT(parsed == want, shown(text) + " at scale " + std::to_string(scale) + " gave " +
                                         described(parsed) + ", want " + described(want));
  return 0;
}
