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

constexpr std::array<uint64_t, 19> kPowersOfTen64 = [] {
  std::array<uint64_t, 19> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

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

  // One pass over the digits: the integer part's value (wrapping past 19 digits, then unused),
  // and the value of the fraction digits the scale keeps.
  const char* const integer = p;
  uint64_t integer_value = 0;
  for (uint64_t eight = 0; last - p >= 8 && internal::read_eight_digits(p, eight); p += 8) {
    integer_value = integer_value * 100'000'000 + eight;
  }
  for (; p != last && is_digit(*p); ++p) integer_value = integer_value * 10 + (*p - '0');
  const char* const integer_end = p;
  const char* fraction = last;
  size_t taken = 0;
  uint64_t fraction_value = 0;
  if (p != last) {
    if (*p != '.') return std::nullopt;
    fraction = ++p;
    const char* const kept_end =
        static_cast<size_t>(last - p) < scale ? last : p + static_cast<ptrdiff_t>(scale);
    for (; p != kept_end && is_digit(*p); ++p) fraction_value = fraction_value * 10 + (*p - '0');
    taken = static_cast<size_t>(p - fraction);
    while (p != last && is_digit(*p)) ++p;
    if (p != last) return std::nullopt;
  }
  if (integer == integer_end && fraction == last) return std::nullopt;

  // Up to 18 digits with the scale, the value is exact in 64 bits, and so is every step to it.
  const auto integer_length = static_cast<size_t>(integer_end - integer);
  if (integer_length + scale <= 18) {
    const uint64_t value =
        integer_value * kPowersOfTen64[scale] + fraction_value * kPowersOfTen64[scale - taken];
    const auto signed_value = static_cast<i128>(value);
    return negative ? -signed_value : signed_value;
  }

  // A value of 10^38 or more does not fit precision 38: the significant integer digits and the
  // scale together may not exceed 38. Within that bound no step below can overflow.
  const char* significant = integer;
  while (significant != integer_end && *significant == '0') ++significant;
  const auto integer_digits = static_cast<size_t>(integer_end - significant);
  if (integer_digits + scale > kMaxDigits) return std::nullopt;

  u128 value = read_digits(significant, integer_digits) * kPowersOfTen[scale];
  if (taken > 0) value += read_digits(fraction, taken) * kPowersOfTen[scale - taken];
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
