/*
 * Turns day counts and timestamp counts into date text, and builds the table of year starts at
 * compile time. Both formatters check the day against the supported range before splitting it into
 * year, month and day, then write left to right into a stack buffer. A count outside that range
 * comes back as its plain integer text.
 */
#include <charconv>

#include "columnar/scalar_parse/internal.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {

namespace {

using internal::CivilDate;

// Needs a value below 100; returns the position after the digits, so calls chain.
char* write_two_digits(char* out, unsigned value) noexcept {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// "%Y-%m-%d": four zero-padded digits for years 0 to 9999, else a sign and at least four digits.
char* write_date(char* out, const CivilDate& date) noexcept {
  int64_t year = date.year;
  if (year < 0 || year > 9999) {
    *out++ = year < 0 ? '-' : '+';
    if (year < 0) year = -year;
  }
  char digits[8];
  char* const digits_end = digits + sizeof digits;
  char* first = std::to_chars(digits, digits_end, year).ptr;
  // The sign is already out, so padding counts digits alone: -44 gives "-0044", 12345 gives
  // "+12345".
  for (auto length = first - digits; length < 4; ++length) *out++ = '0';
  for (char* d = digits; d != first; ++d) *out++ = *d;
  *out++ = '-';
  out = write_two_digits(out, date.month);
  *out++ = '-';
  return write_two_digits(out, date.day);
}

constexpr int64_t floor_div(int64_t a, int64_t b) noexcept {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

constexpr std::array<int32_t, 10'000> internal::kYearStarts = [] {
  std::array<int32_t, 10'000> starts{};
  for (int64_t year = 0; year < 10'000; ++year) {
    // Doubling frees the lowest bit for the leap-year flag, so one entry answers both questions.
    starts[year] = static_cast<int32_t>(days_from_civil(year, 1, 1) * 2 + is_leap_year(year));
  }
  return starts;
}();

std::string format_date32(int32_t days) {
  if (days < internal::kMinDay || days > internal::kMaxDay) return i64_text(days);
  char buffer[16];
  char* end = write_date(buffer, internal::civil_from_days(days));
  return std::string(buffer, end);
}

std::string format_timestamp(int64_t value, TimeUnit unit) {
  int64_t per_second = 1;
  switch (unit) {
    case TimeUnit::Second:
      per_second = 1;
      break;
    case TimeUnit::Millisecond:
      per_second = 1'000;
      break;
    case TimeUnit::Microsecond:
      per_second = 1'000'000;
      break;
    case TimeUnit::Nanosecond:
      per_second = 1'000'000'000;
      break;
  }
  // Floor division without forming secs * per_second, which overflows near the lower limit.
  int64_t remainder = value % per_second;
  int64_t secs = value / per_second;
  // Division truncates toward zero, so a negative remainder borrows one second: -1 ms becomes
  // second -1 plus 999 ms, printed as 23:59:59.999 of the day before.
  if (remainder < 0) {
    remainder += per_second;
    --secs;
  }
  const int64_t nanos = remainder * (1'000'000'000 / per_second);
  const int64_t days = floor_div(secs, 86'400);
  if (days < internal::kMinDay || days > internal::kMaxDay) return i64_text(value);
  auto second_of_day = static_cast<unsigned>(secs - days * 86'400);

  char buffer[48];
  char* out = write_date(buffer, internal::civil_from_days(days));
  *out++ = ' ';
  out = write_two_digits(out, second_of_day / 3600);
  *out++ = ':';
  out = write_two_digits(out, second_of_day / 60 % 60);
  *out++ = ':';
  out = write_two_digits(out, second_of_day % 60);
  if (nanos != 0) {
    int digits = 9;
    int64_t fraction = nanos;
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 1,500,000 ns prints as ".001500".
    if (nanos % 1'000'000 == 0) {
      digits = 3;
      fraction = nanos / 1'000'000;
    } else if (nanos % 1'000 == 0) {
      digits = 6;
      fraction = nanos / 1'000;
    }
    *out++ = '.';
    // Filling from the right keeps the leading zeros.
    for (int i = digits - 1; i >= 0; --i, fraction /= 10)
      out[i] = static_cast<char>('0' + fraction % 10);
    out += digits;
  }
  return std::string(buffer, out);
}

}  // namespace tarvex_core
