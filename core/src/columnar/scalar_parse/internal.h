#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tarvex_core::internal {

// Calendar range of the date layer: whole years, -262143-01-01 to 262142-12-31.
inline constexpr int64_t kMinYear = -262143;
inline constexpr int64_t kMaxYear = 262142;
inline constexpr int64_t kMinDay = -96'465'292;
inline constexpr int64_t kMaxDay = 95'026'236;

/// `value` when `engaged`, else none. GCC builds a returned optional of a 32- or 64-bit integer
/// in memory from a one-byte store of the flag and then loads it whole, which stalls store
/// forwarding on every call; built from whole words, it stays in registers. The static_assert
/// and the tests hold the layout (the value, then the flag) to what the library does.
template <class T>
[[nodiscard]] inline std::optional<T> optional_of(T value, bool engaged) noexcept {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
  struct Words {
    T value;
    std::make_unsigned_t<T> engaged;
  };
  static_assert(sizeof(Words) == sizeof(std::optional<T>));
  return std::bit_cast<std::optional<T>>(Words{value, engaged});
}

/// Byte length of the Unicode White_Space character that starts at `p`, 0 when there is none.
/// `p` must be before `end`.
[[nodiscard]] inline size_t white_space_at(const char* p, const char* end) noexcept {
  const auto c = static_cast<unsigned char>(*p);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2 || c > 0xE3) return 0;
  const size_t left = static_cast<size_t>(end - p);
  if (left < 2) return 0;
  const auto b1 = static_cast<unsigned char>(p[1]);
  if (c == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // NEL, NO-BREAK SPACE
  if (left < 3) return 0;
  const auto b2 = static_cast<unsigned char>(p[2]);
  switch (c) {
    case 0xE1:  // U+1680 OGHAM SPACE MARK
      return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (b1 == 0x80) {
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      }
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    case 0xE3:  // U+3000 IDEOGRAPHIC SPACE
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

/// Skips a run of White_Space characters, possibly empty.
[[nodiscard]] inline const char* skip_white_space(const char* p, const char* end) noexcept {
  while (p != end) {
    const size_t n = white_space_at(p, end);
    if (n == 0) break;
    p += n;
  }
  return p;
}

/// `trim_white_space` with the common case, printable ASCII at both ends, decided inline.
[[nodiscard]] std::string_view trim_white_space_slow(std::string_view text) noexcept;
[[nodiscard]] inline std::string_view trim_white_space_inline(std::string_view text) noexcept {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return text;
  }
  return trim_white_space_slow(text);
}

/// Days since 1970-01-01 of a proleptic Gregorian date; month 1..12, day 1..31.
[[nodiscard]] constexpr int64_t days_from_civil(int64_t year, unsigned month,
                                                unsigned day) noexcept {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

/// The proleptic Gregorian date of a day count since 1970-01-01.
[[nodiscard]] constexpr CivilDate civil_from_days(int64_t days) noexcept {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

[[nodiscard]] constexpr bool is_leap_year(int64_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

inline constexpr unsigned char kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/// Month 1..12.
[[nodiscard]] constexpr unsigned days_in_month(int64_t year, unsigned month) noexcept {
  return month == 2 && is_leap_year(year) ? 29 : kDaysInMonth[month - 1];
}

/// Day of the week of a day count, 0 for Monday to 6 for Sunday (1970-01-01 was a Thursday).
[[nodiscard]] constexpr unsigned weekday_from_days(int64_t days) noexcept {
  const int64_t r = (days + 3) % 7;
  return static_cast<unsigned>(r < 0 ? r + 7 : r);
}

}  // namespace tarvex_core::internal
