#pragma once

// Inline bodies of the per-cell parsers: the shapes nearly every cell has are read here, in the
// caller's loop; everything else goes to the general parsers in the .cc files, which give the
// same answer for these shapes too.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "columnar/field_type.h"
#include "columnar/scalar_parse/internal.h"

namespace tarvex_core {
namespace internal {

[[nodiscard]] std::optional<int64_t> parse_i64_general(std::string_view text) noexcept;
/// `parse_i64_general` as a flag and a value.
[[nodiscard]] bool parse_i64_general_into(std::string_view text, int64_t& value) noexcept;
[[nodiscard]] std::optional<double> parse_f64_general(std::string_view text) noexcept;
[[nodiscard]] std::optional<int32_t> parse_date32_general(std::string_view text) noexcept;
[[nodiscard]] std::optional<int64_t> parse_timestamp_general(
    std::string_view text, TimeUnit unit, std::optional<std::string_view> format) noexcept;
[[nodiscard]] std::optional<int64_t> parse_timestamp_prepared(
    std::string_view text, TimeUnit unit, const TimestampFormat& format) noexcept;

inline constexpr int32_t kNanosPerSecond = 1'000'000'000;
inline constexpr int32_t kFractionScale[10] = {
    1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
inline constexpr double kExactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

[[nodiscard]] constexpr bool is_digit(char c) noexcept {
  return static_cast<unsigned char>(c - '0') < 10;
}

[[nodiscard]] inline unsigned digit_at(const char* p, int i) noexcept {
  return static_cast<unsigned char>(p[i]) - unsigned{'0'};
}

/// Fraction digits: the first nine make the nanoseconds, later ones are read and ignored.
inline bool read_fraction(const char*& p, const char* end, int32_t& nanos) noexcept {
  if (p == end || !is_digit(*p)) return false;
  int32_t value = 0;
  int count = 0;
  for (; p != end && is_digit(*p); ++p) {
    if (count < 9) {
      value = value * 10 + (*p - '0');
      ++count;
    }
  }
  nanos = value * kFractionScale[count];
  return true;
}

/// Eight ASCII digits held in a word (the first in its lowest byte) as a number; false when one
/// is not a digit.
[[nodiscard]] inline bool eight_digits_of(uint64_t x, uint64_t& out) noexcept {
  constexpr uint64_t kHigh = 0xF0F0'F0F0'F0F0'F0F0;
  constexpr uint64_t kThrees = 0x3030'3030'3030'3030;
  const bool digits =
      (((x & kHigh) ^ kThrees) | (((x + 0x0606'0606'0606'0606) & kHigh) ^ kThrees)) == 0;
  x -= kThrees;
  x = x * 10 + (x >> 8);  // each even byte now holds a two-digit number
  x = (((x & 0x0000'00FF'0000'00FF) * (100 + (uint64_t{1'000'000} << 32))) +
       (((x >> 16) & 0x0000'00FF'0000'00FF) * (1 + (uint64_t{10'000} << 32)))) >>
      32;
  out = x;
  return digits;
}

/// Eight bytes at `p` as a word, the first in its lowest byte.
[[nodiscard]] inline uint64_t load_word(const char* p) noexcept {
  uint64_t x = 0;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native != std::endian::little) x = __builtin_bswap64(x);
  return x;
}

/// Eight ASCII digits at `p` as a number, read as one word; false when one is not a digit.
[[nodiscard]] inline bool read_eight_digits(const char* p, uint64_t& out) noexcept {
  return eight_digits_of(load_word(p), out);
}

/// The first `count` (1 to 8) bytes of a word (the first in its lowest byte) as digits; false
/// when one is not a digit.
[[nodiscard]] inline bool leading_digits_of(uint64_t x, size_t count, uint64_t& out) noexcept {
  // Shifted to the top of the word, the digits are the last of eight; zeros come before them.
  const unsigned drop = static_cast<unsigned>(8 * (8 - count));
  const uint64_t zeros = drop == 0 ? 0 : 0x3030'3030'3030'3030 >> (64 - drop);
  return eight_digits_of(drop == 0 ? x : (x << drop) | zeros, out);
}

/// `count` (9 to 19) ASCII digits at `p` as a number, below 10^19, read in words that all lie
/// within the digits; false when one is not a digit.
[[nodiscard]] inline bool read_9_to_19_digits(const char* p, size_t count, uint64_t& out) noexcept {
  // The last eight digits, eight before them when there are more than sixteen, and the first
  // one to eight.
  const char* const end = p + count;
  const size_t first = count > 16 ? count - 16 : count - 8;
  uint64_t high = 0;
  uint64_t middle = 0;
  uint64_t low = 0;
  // Every word is read and checked, without a branch between them.
  unsigned ok = static_cast<unsigned>(leading_digits_of(load_word(p), first, high)) &
                static_cast<unsigned>(eight_digits_of(load_word(end - 8), low));
  if (count > 16) {
    ok &= static_cast<unsigned>(read_eight_digits(end - 16, middle));
    high = high * 100'000'000 + middle;
  }
  out = high * 100'000'000 + low;
  return ok != 0;
}

/// For each year 0 to 9999: the day count of its 1 January, times two, plus one in a leap year.
extern const std::array<int32_t, 10'000> kYearStarts;
inline constexpr uint16_t kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
inline constexpr uint8_t kMonthLengths[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

/// The day count of a valid date of the years 0 to 9999, from the year and month tables.
[[nodiscard]] inline int32_t days_from_civil_0_to_9999(unsigned year, unsigned month,
                                                       unsigned day) noexcept {
  const int32_t start = kYearStarts[year];
  return (start >> 1) + kDaysBeforeMonth[start & 1][month - 1] + static_cast<int32_t>(day) - 1;
}

/// The day count of year 0 to 9999, month and day, false when the month or day is out of range.
[[nodiscard]] inline bool date_0_to_9999(unsigned year, unsigned month, unsigned day,
                                         int32_t& days) noexcept {
  if (month - 1 > 11) return false;
  const int32_t start = kYearStarts[year];
  const unsigned leap = start & 1;
  if (day - 1 >= kMonthLengths[leap][month - 1]) return false;
  days = (start >> 1) + kDaysBeforeMonth[leap][month - 1] + static_cast<int32_t>(day) - 1;
  return true;
}

/// "YYYY-MM-DD" exactly at `p` (ten bytes must be there), read a word at a time. Any text of
/// this shape reads the same through the general parser; false means "not this shape, or no date".
[[nodiscard]] inline bool read_fixed_iso_date(const char* p, int32_t& days) noexcept {
  // "YYYY-MM-" as one little-endian word (byte i at bits 8i), "DD" as a half word. A byte is a
  // digit when its high half is 3 and adding 6 keeps it so; the sum carries out of a byte only
  // when that byte already failed the first test.
  uint64_t head = 0;
  uint16_t tail = 0;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + 8, 2);
  if constexpr (std::endian::native != std::endian::little) {
    head = __builtin_bswap64(head);
    tail = __builtin_bswap16(tail);
  }
  constexpr uint64_t kDigitHigh = 0x00F0'F000'F0F0'F0F0;  // bytes 0-3, 5, 6
  constexpr uint64_t kDashMask = 0xFF00'00FF'0000'0000;   // bytes 4 and 7
  constexpr uint64_t kDashes = 0x2D00'002D'0000'0000;
  constexpr uint64_t kThrees = 0x0030'3000'3030'3030;
  constexpr uint64_t kSixes = 0x0006'0600'0606'0606;
  const uint64_t bad = ((head ^ kDashes) & kDashMask) | ((head & kDigitHigh) ^ kThrees) |
                       (((head + kSixes) & kDigitHigh) ^ kThrees) | ((tail & 0xF0F0u) ^ 0x3030u) |
                       (((tail + 0x0606u) & 0xF0F0u) ^ 0x3030u);
  if (bad != 0) return false;
  const uint64_t digits = head - 0x0030'3000'3030'3030;
  const auto byte = [digits](int i) { return static_cast<unsigned>(digits >> (8 * i)) & 0xFF; };
  const unsigned year = byte(0) * 1000 + byte(1) * 100 + byte(2) * 10 + byte(3);
  const unsigned month = byte(5) * 10 + byte(6);
  const unsigned day = ((tail & 0xFF) - '0') * 10 + ((tail >> 8) - '0');
  return date_0_to_9999(year, month, day, days);
}

/// "HH:MM:SS" exactly at `p` (eight bytes must be there), with the field ranges; read as one
/// word, as the date is.
[[nodiscard]] inline bool read_fixed_iso_time(const char* p, int& hour, int& minute,
                                              int& second) noexcept {
  uint64_t x = 0;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native != std::endian::little) x = __builtin_bswap64(x);
  constexpr uint64_t kDigitHigh = 0xF0F0'00F0'F000'F0F0;  // bytes 0, 1, 3, 4, 6, 7
  constexpr uint64_t kColonMask = 0x0000'FF00'00FF'0000;  // bytes 2 and 5
  constexpr uint64_t kColons = 0x0000'3A00'003A'0000;
  constexpr uint64_t kThrees = 0x3030'0030'3000'3030;
  constexpr uint64_t kSixes = 0x0606'0006'0600'0606;
  if ((((x ^ kColons) & kColonMask) | ((x & kDigitHigh) ^ kThrees) |
       (((x + kSixes) & kDigitHigh) ^ kThrees)) != 0) {
    return false;
  }
  // Each pair of digits to one byte: the tens byte times 10 plus the ones byte above it.
  const uint64_t digits = (x & ~kColonMask) - kThrees;
  const uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF'0000'FF00'00FF;
  hour = static_cast<int>(pairs & 0xFF);
  minute = static_cast<int>((pairs >> 24) & 0xFF);
  second = static_cast<int>(pairs >> 48);
  return hour <= 23 && minute <= 59 && second <= 60;
}

struct TimeOfDay {
  int64_t second_of_day = 0;
  int32_t nanos = 0;  // up to 1,999,999,999 in a leap second
};

/// A second of 60 is a leap second: second 59 with the extra second carried in the nanoseconds.
[[nodiscard]] inline TimeOfDay time_of_day(int hour, int minute, int second,
                                           int32_t nanos) noexcept {
  if (second == 60) {
    second = 59;
    nanos += kNanosPerSecond;
  }
  return {hour * 3600 + minute * 60 + second, nanos};
}

struct DateTime {
  int64_t days = 0;
  TimeOfDay time;
};

/// "YYYY-MM-DD", or that with "T" or a space, "HH:MM:SS" and an optional fraction, as the whole
/// text: what nearly every timestamp cell looks like.
[[nodiscard]] inline bool read_fixed_iso_date_time(std::string_view text, DateTime& out) noexcept {
  const char* const p = text.data();
  const size_t length = text.size();
  int32_t days = 0;
  if (length < 10 || !read_fixed_iso_date(p, days)) return false;
  out.days = days;
  if (length == 10) {
    out.time = {};
    return true;
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (length < 19 || (p[10] != 'T' && p[10] != ' ') ||
      !read_fixed_iso_time(p + 11, hour, minute, second)) {
    return false;
  }
  int32_t nanos = 0;
  if (length > 19) {
    // A point and one to nine digits up to the end; longer fractions take the general path.
    const size_t fraction_digits = length - 20;
    if (p[19] != '.' || fraction_digits == 0 || fraction_digits > 9) return false;
    size_t i = 20;
    if (fraction_digits >= 8) {
      uint64_t eight = 0;
      if (!read_eight_digits(p + 20, eight)) return false;
      nanos = static_cast<int32_t>(eight);
      i = 28;
    }
    for (; i < length; ++i) {
      const unsigned digit = digit_at(p, static_cast<int>(i));
      if (digit > 9) return false;
      nanos = nanos * 10 + static_cast<int32_t>(digit);
    }
    nanos *= kFractionScale[fraction_digits];
  }
  out.time = time_of_day(hour, minute, second, nanos);
  return true;
}

/// Steps of the unit since the epoch; nanoseconds saturate where 64 bits end.
[[nodiscard]] inline int64_t to_unit(const DateTime& at, TimeUnit unit) noexcept {
  const int64_t secs = at.days * 86'400 + at.time.second_of_day;
  const int64_t nanos = at.time.nanos;
  switch (unit) {
    case TimeUnit::Second:
      return secs;
    case TimeUnit::Millisecond:
      return secs * 1'000 + nanos / 1'000'000;
    case TimeUnit::Microsecond:
      return secs * 1'000'000 + nanos / 1'000;
    case TimeUnit::Nanosecond:
      break;
  }
  // An instant whose exact count does not fit takes the nearer end, so that a later instant
  // never gives a smaller value.
  const __int128 exact = static_cast<__int128>(secs) * kNanosPerSecond + nanos;
  constexpr int64_t kMin = INT64_MIN;
  constexpr int64_t kMax = INT64_MAX;
  return exact < kMin ? kMin : exact > kMax ? kMax : static_cast<int64_t>(exact);
}

}  // namespace internal

inline std::optional<int64_t> parse_i64(std::string_view text) noexcept {
  // Nine to nineteen digits take two or three words and no loop; fewer go digit by digit, and
  // more (leading zeros, or too large) to from_chars. Below 10^19 nothing wraps, and the limit
  // decides. Every way ends in one flag and one value, which the caller's loop keeps in
  // registers.
  const char* p = text.data();
  const size_t length = text.size();
  const size_t sign = length != 0 && (p[0] == '-' || p[0] == '+');
  const size_t digits = length - sign;
  const bool negative = length != 0 && p[0] == '-';
  uint64_t magnitude = 0;
  bool ok = false;
  if (digits - 9 < 11) {
    ok = internal::read_9_to_19_digits(p + sign, digits, magnitude) &&
         (digits != 19 || magnitude <= uint64_t{INT64_MAX} + negative);
  } else if (length > sign && digits <= 8) {
    ok = true;
    for (size_t i = sign; i < length; ++i) {
      const unsigned digit = internal::digit_at(p, static_cast<int>(i));
      ok &= digit <= 9;
      magnitude = magnitude * 10 + digit;
    }
  } else {
    int64_t value = 0;
    ok = internal::parse_i64_general_into(text, value);
    magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  }
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

namespace internal {

/// `parse_f64` of any text: the plain fraction followed by a short exponent read as words, else
/// one pass over its digits that continues in `parse_f64_rest`.
/// The flag and the value come back apart, which keeps them in registers on both sides.
[[nodiscard]] bool parse_f64_scanning(std::string_view text, double& value) noexcept;

/// The double nearest to `mantissa` x 10^`scale` (the digits exact in 64 bits), when the
/// Eisel-Lemire step can decide it; false leaves it to a parser that reads all the digits.
[[nodiscard]] bool round_f64(uint64_t mantissa, int64_t scale, double& value) noexcept;

inline constexpr uint64_t kPowersOfTen[20] = {1,
                                              10,
                                              100,
                                              1'000,
                                              10'000,
                                              100'000,
                                              1'000'000,
                                              10'000'000,
                                              100'000'000,
                                              1'000'000'000,
                                              10'000'000'000,
                                              100'000'000'000,
                                              1'000'000'000'000,
                                              10'000'000'000'000,
                                              100'000'000'000'000,
                                              1'000'000'000'000'000,
                                              10'000'000'000'000'000,
                                              100'000'000'000'000'000,
                                              1'000'000'000'000'000'000,
                                              10'000'000'000'000'000'000u};

/// The bytes of a word that are not ASCII digits: a nonzero high half in each of them. A byte
/// above such a byte may show up too (a carry), one below it never does, so the lowest nonzero
/// byte is the first non-digit.
[[nodiscard]] inline uint64_t non_digits_of(uint64_t x) noexcept {
  constexpr uint64_t kHigh = 0xF0F0'F0F0'F0F0'F0F0;
  constexpr uint64_t kThrees = 0x3030'3030'3030'3030;
  return ((x & kHigh) ^ kThrees) | (((x + 0x0606'0606'0606'0606) & kHigh) ^ kThrees);
}

/// The last `count` (1 to 8) bytes of a word (the first in its lowest byte) as digits; false
/// when one is not a digit.
[[nodiscard]] inline bool trailing_digits_of(uint64_t x, size_t count, uint64_t& out) noexcept {
  const uint64_t dropped = (uint64_t{1} << (8 * (8 - count))) - 1;  // zeros in their place
  return eight_digits_of((x & ~dropped) | (0x3030'3030'3030'3030 & dropped), out);
}

/// Digits, a "." and digits as the whole of `body..end`, with one to seven digits before the
/// point, at least eight bytes in all, and at most nineteen digits from the first nonzero one
/// (or from the first of a nonzero integer part): their value and the digits after the point.
/// Every word read lies within `body..end`.
[[nodiscard]] inline bool read_plain_fraction(const char* body, const char* end, uint64_t& mantissa,
                                              size_t& fraction_digits) noexcept {
  const auto length = static_cast<size_t>(end - body);
  if (length < 8) return false;
  const uint64_t head = load_word(body);
  const uint64_t stops = non_digits_of(head);
  const auto integer_digits = static_cast<size_t>(std::countr_zero(stops)) / 8;  // 8: none
  if (integer_digits - 1 >= 7 || body[integer_digits] != '.') return false;
  uint64_t integer = 0;
  static_cast<void>(leading_digits_of(head, integer_digits, integer));  // digits, checked above
  const char* const fraction = body + integer_digits + 1;
  const auto count = static_cast<size_t>(end - fraction);
  // Below 1, the zeros after the point add nothing to the value: "0.000123..." has three
  // digits of 19 fewer to read.
  size_t zeros = 0;
  if (integer == 0 && count >= 8) {
    zeros = static_cast<size_t>(std::countr_zero(load_word(fraction) ^ 0x3030'3030'3030'3030)) / 8;
  }
  const size_t read = count - zeros;
  const size_t room = integer == 0 ? 19 : 19 - integer_digits;
  uint64_t low = 0;
  if (read - 1 >= room) return false;  // none to read, or too many
  const bool digits = read <= 8 ? trailing_digits_of(load_word(end - 8), read, low)
                                : read_9_to_19_digits(end - read, read, low);
  mantissa = integer * kPowersOfTen[read] + low;
  fraction_digits = count;
  return digits;
}

/// The bytes of a word that are not ASCII digits, exactly: the high bit of each of them.
[[nodiscard]] inline uint64_t non_digit_bytes_of(uint64_t x) noexcept {
  constexpr uint64_t kLow = 0x7F7F'7F7F'7F7F'7F7F;
  const uint64_t offset = x ^ 0x3030'3030'3030'3030;  // a digit's byte is now 0 to 9
  return (((offset & kLow) + 0x7676'7676'7676'7676) | offset) & ~kLow;
}

/// How far `parse_f64` got in one pass: the digits before and after any "." are read, `rest`
/// is the first byte after them.
struct F64Scan {
  const char* start;  // the whole text
  const char* body;   // after the sign
  const char* rest;
  const char* end;
  uint64_t mantissa;  // the digits' value, wrapped past 19 digits
  int64_t digit_count;
  int64_t fraction_digits;
  bool negative;
};

/// Finishes `parse_f64` from `scan` without reading its digits again: a special word, an
/// exponent, or digits from_chars must round.
[[nodiscard]] std::optional<double> parse_f64_rest(const F64Scan& scan) noexcept;

}  // namespace internal

inline std::optional<double> parse_f64(std::string_view text) noexcept {
  // The shape a program writes for nearly every double, digits, a point and digits filling the
  // text, is read a word at a time without a loop; every other text takes the scanning parser,
  // which gives the same answer for this shape too.
  const char* const end = text.data() + text.size();
  const char* const body = text.data() + (text.size() != 0 && (text[0] == '-' || text[0] == '+'));
  uint64_t mantissa = 0;
  size_t fraction_digits = 0;
  double value = 0;
  bool ok = internal::read_plain_fraction(body, end, mantissa, fraction_digits);
  if (ok && mantissa <= (uint64_t{1} << 53) && fraction_digits <= 22) {
    // Both exact, so the one division rounds correctly.
    value = static_cast<double>(mantissa) / internal::kExactPowersOfTen[fraction_digits];
  } else if (ok) {
    ok = internal::round_f64(mantissa, -static_cast<int64_t>(fraction_digits), value);
  }
  if (ok) {
    if (body != text.data() && text[0] == '-') value = -value;
  } else {
    ok = internal::parse_f64_scanning(text, value);
  }
  // One exit: the caller's loop keeps the flag and the value in registers.
  if (!ok) return std::nullopt;
  return value;
}

inline uint8_t parse_bool_exact(std::string_view text) noexcept {
  // Both words have four or five bytes: their first four as one word and the last byte decide,
  // without a branch on which word it is, as a column of booleans flips between them.
  const size_t length = text.size();
  if (length - 4 > 1) return 2;
  uint32_t head = 0;
  std::memcpy(&head, text.data(), 4);
  const auto last = static_cast<unsigned char>(text[length - 1]);
  constexpr uint32_t kTrue = 't' | 'r' << 8 | 'u' << 16 | uint32_t{'e'} << 24;
  constexpr uint32_t kFals = 'f' | 'a' << 8 | 'l' << 16 | uint32_t{'s'} << 24;
  if constexpr (std::endian::native != std::endian::little) head = __builtin_bswap32(head);
  const unsigned is_true = (length == 4) & (head == kTrue);
  const unsigned is_false = (length == 5) & (head == kFals) & (last == 'e');
  return static_cast<uint8_t>(2 - is_true - 2 * is_false);
}

inline std::optional<int32_t> parse_date32(std::string_view text) noexcept {
  int32_t days = 0;
  bool ok = text.size() == 10 && internal::read_fixed_iso_date(text.data(), days);
  if (!ok) {
    const std::optional<int32_t> general = internal::parse_date32_general(text);
    ok = general.has_value();
    days = general.value_or(0);
  }
  if (!ok) return std::nullopt;  // one exit, as for parse_f64
  return days;
}

namespace internal {

/// The shapes of the default formats nearly every cell has; false leaves the text to the general
/// parser.
[[nodiscard]] inline bool read_fixed_default_timestamp(std::string_view text, TimeUnit unit,
                                                       int64_t& out) noexcept {
  // A bare date in a unit coarser than nanoseconds cannot overflow: a day is a fixed count.
  constexpr int64_t kStepsPerDay[] = {86'400, 86'400'000, 86'400'000'000};
  int32_t days = 0;
  if (text.size() == 10 && unit != TimeUnit::Nanosecond && read_fixed_iso_date(text.data(), days)) {
    out = days * kStepsPerDay[static_cast<uint8_t>(unit)];
    return true;
  }
  DateTime at;
  if (!read_fixed_iso_date_time(text, at)) return false;
  out = to_unit(at, unit);
  return true;
}

}  // namespace internal

inline std::optional<int64_t> parse_timestamp(std::string_view text, TimeUnit unit,
                                              std::optional<std::string_view> format) noexcept {
  int64_t value = 0;
  if (!format && internal::read_fixed_default_timestamp(text, unit, value)) return value;
  return internal::parse_timestamp_general(text, unit, format);
}

inline std::optional<int64_t> parse_timestamp(std::string_view text, TimeUnit unit,
                                              const TimestampFormat& format) noexcept {
  int64_t value = 0;
  bool ok = !format.is_custom() && internal::read_fixed_default_timestamp(text, unit, value);
  if (!ok) {
    const std::optional<int64_t> general =
        format.is_custom() ? internal::parse_timestamp_prepared(text, unit, format)
                           : internal::parse_timestamp_general(text, unit, std::nullopt);
    ok = general.has_value();
    value = general.value_or(0);
  }
  if (!ok) return std::nullopt;  // one exit, as for parse_f64
  return value;
}

}  // namespace tarvex_core
