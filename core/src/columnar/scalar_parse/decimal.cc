#include <array>

#include "columnar/scalar_parse/internal.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

// Every Decimal128 column has precision 38, so 38 digits in all is the most a value may have.
constexpr size_t kMaxDigits = 38;

constexpr std::array<u128, kMaxDigits + 1> kPowersOfTen = [] {
  std::array<u128, kMaxDigits + 1> powers{};
  u128 power = 1;
  for (u128& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

constexpr uint64_t kTenToThe19 = 10'000'000'000'000'000'000ULL;

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of `count` ASCII digits (at most 38), read 19 at a time in 64-bit arithmetic.
u128 read_digits(const char* p, size_t count) noexcept {
  u128 value = 0;
  while (count != 0) {
    const size_t chunk = count < 19 ? count : 19;
    uint64_t part = 0;
    for (size_t i = 0; i < chunk; ++i) part = part * 10 + static_cast<unsigned>(p[i] - '0');
    value = value * static_cast<uint64_t>(kPowersOfTen[chunk]) + part;
    p += chunk;
    count -= chunk;
  }
  return value;
}

// Writes the decimal digits of `value` backwards ending at `end`; returns where they start.
char* write_digits(u128 value, char* end) noexcept {
  do {
    uint64_t part = static_cast<uint64_t>(value % kTenToThe19);
    value /= kTenToThe19;
    if (value != 0) {
      for (int i = 0; i < 19; ++i, part /= 10) *--end = static_cast<char>('0' + part % 10);
    } else {
      do *--end = static_cast<char>('0' + part % 10);
      while ((part /= 10) != 0);
    }
  } while (value != 0);
  return end;
}

}  // namespace

std::optional<i128> parse_decimal128(std::string_view text, uint8_t scale) noexcept {
  if (scale > kMaxDigits) return std::nullopt;
  text = internal::trim_white_space_inline(text);
  const char* p = text.data();
  const char* const last = p + text.size();
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';

  const char* const integer = p;
  while (p != last && is_digit(*p)) ++p;
  const char* const integer_end = p;
  const char* fraction = last;
  if (p != last) {
    if (*p != '.') return std::nullopt;
    fraction = ++p;
    while (p != last && is_digit(*p)) ++p;
    if (p != last) return std::nullopt;
  }
  if (integer == integer_end && fraction == last) return std::nullopt;

  // A value of 10^38 or more does not fit precision 38: the significant integer digits and the
  // scale together may not exceed 38. Within that bound no step below can overflow.
  const char* significant = integer;
  while (significant != integer_end && *significant == '0') ++significant;
  const auto integer_digits = static_cast<size_t>(integer_end - significant);
  if (integer_digits + scale > kMaxDigits) return std::nullopt;

  u128 value = read_digits(significant, integer_digits) * kPowersOfTen[scale];
  const auto fraction_length = static_cast<size_t>(last - fraction);
  if (scale > 0 && fraction_length > 0) {
    const size_t taken = fraction_length < scale ? fraction_length : scale;
    value += read_digits(fraction, taken) * kPowersOfTen[scale - taken];
  }
  const auto signed_value = static_cast<i128>(value);
  return negative ? -signed_value : signed_value;
}

std::string format_decimal128(i128 value, uint8_t scale) {
  const bool negative = value < 0;
  const u128 magnitude = negative ? u128(0) - static_cast<u128>(value) : static_cast<u128>(value);
  char digits_buffer[40];
  char* const digits_end = digits_buffer + sizeof digits_buffer;
  const char* digits = write_digits(magnitude, digits_end);
  auto length = static_cast<size_t>(digits_end - digits);

  std::string text;
  const size_t padded = length > scale ? length : size_t{scale} + 1;
  text.reserve(padded + 2);
  if (negative) text.push_back('-');
  if (scale == 0) {
    text.append(digits, length);
    return text;
  }
  const size_t zeros = padded - length;
  const size_t integer_digits = padded - scale;
  // The integer part: padding zeros first, then the leading digits of the magnitude.
  const size_t integer_zeros = zeros < integer_digits ? zeros : integer_digits;
  text.append(integer_zeros, '0');
  text.append(digits, integer_digits - integer_zeros);
  text.push_back('.');
  text.append(zeros - integer_zeros, '0');
  text.append(digits + (integer_digits - integer_zeros), length - (integer_digits - integer_zeros));
  return text;
}

}  // namespace tarvex_core
