#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A plain reading of the default date and date-time formats for the oracles, written from their
// rules apart from the core's parser: "%Y-%m-%d", then "T" or spaces and "%H:%M:%S%.f". Spaces
// before a numeric field are skipped; a text with other white space inside is not modelled
// (`is_modelled`).

namespace tarvex_fuzz {

inline constexpr int64_t kMinYear = -262143;
inline constexpr int64_t kMaxYear = 262142;
inline constexpr int64_t kMinDay = -96'465'292;  // -262143-01-01
inline constexpr int64_t kMaxDay = 95'026'236;   // 262142-12-31

/// Days since 1970-01-01 of a proleptic Gregorian date (the era arithmetic of H. Hinnant's
/// "chrono-Compatible Low-Level Date Algorithms").
[[nodiscard]] constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

[[nodiscard]] constexpr unsigned days_in_month(int64_t year, unsigned month) noexcept {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

/// Whether the text holds no white space but plain spaces (tabs, line ends and anything outside
/// ASCII are left to the round trips).
[[nodiscard]] inline bool is_modelled(std::string_view text) noexcept {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x09 && byte <= 0x0D) || byte >= 0x80) return false;
  }
  return true;
}

/// A naive date-time: seconds since 1970-01-01T00:00:00 and the sub-second part in nanoseconds
/// (up to 1,999,999,999 for a leap second).
struct ReferenceDateTime {
  int64_t secs = 0;
  int64_t nanos = 0;
};

class ReferenceReader {
 public:
  explicit ReferenceReader(std::string_view text) noexcept : text_(text) {}

  [[nodiscard]] bool at_end() const noexcept { return pos_ == text_.size(); }
  bool literal(char c) noexcept {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skip_spaces() noexcept {
    while (!at_end() && text_[pos_] == ' ') ++pos_;
  }
  /// Spaces, then 1 to `max` digits, the value within [low, high].
  std::optional<int64_t> number(int max, int64_t low, int64_t high) noexcept {
    skip_spaces();
    int64_t value = 0;
    int count = 0;
    while (count < max && !at_end() && is_digit(text_[pos_])) {
      value = value * 10 + (text_[pos_++] - '0');
      ++count;
    }
    if (count == 0 || value < low || value > high) return std::nullopt;
    return value;
  }
  /// "%Y": spaces, then a sign and any number of digits, or at most four digits.
  std::optional<int64_t> year() noexcept {
    skip_spaces();
    if (literal('+') || literal('-')) {
      const bool negative = text_[pos_ - 1] == '-';
      if (at_end() || !is_digit(text_[pos_])) return std::nullopt;
      int64_t value = 0;
      while (!at_end() && is_digit(text_[pos_])) {
        if (value <= kMaxYear + 1) value = value * 10 + (text_[pos_] - '0');
        ++pos_;
      }
      value = negative ? -value : value;
      if (value < kMinYear || value > kMaxYear) return std::nullopt;
      return value;
    }
    return number(4, 0, 9999);
  }
  /// "%Y-%m-%d" as a day count.
  std::optional<int64_t> date() noexcept {
    const std::optional<int64_t> y = year();
    if (!y || !literal('-')) return std::nullopt;
    const std::optional<int64_t> m = number(2, 1, 12);
    if (!m || !literal('-')) return std::nullopt;
    const std::optional<int64_t> d = number(2, 1, days_in_month(*y, static_cast<unsigned>(*m)));
    if (!d) return std::nullopt;
    return days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
  }
  /// "%.f" where the format ends: nothing, or "." with one or more digits (the first nine count).
  std::optional<int64_t> fraction() noexcept {
    if (!literal('.')) return 0;
    int64_t nanos = 0;
    int count = 0;
    for (; !at_end() && is_digit(text_[pos_]); ++pos_, ++count) {
      if (count < 9) nanos = nanos * 10 + (text_[pos_] - '0');
    }
    if (count == 0) return std::nullopt;
    for (; count < 9; ++count) nanos *= 10;
    return nanos;
  }

 private:
  static bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// The trimmed text read by the three default formats in turn.
[[nodiscard]] inline std::optional<ReferenceDateTime> reference_date_time(std::string_view text) {
  ReferenceReader reader(text);
  const std::optional<int64_t> days = reader.date();
  if (!days) return std::nullopt;
  if (reader.at_end()) return ReferenceDateTime{*days * 86400, 0};
  if (!reader.literal('T')) reader.skip_spaces();
  const std::optional<int64_t> hour = reader.number(2, 0, 23);
  if (!hour || !reader.literal(':')) return std::nullopt;
  const std::optional<int64_t> minute = reader.number(2, 0, 59);
  if (!minute || !reader.literal(':')) return std::nullopt;
  const std::optional<int64_t> second = reader.number(2, 0, 60);
  if (!second) return std::nullopt;
  const std::optional<int64_t> nanos = reader.fraction();
  if (!nanos || !reader.at_end()) return std::nullopt;
  const bool leap = *second == 60;  // a leap second is second 59 plus one more second
  return ReferenceDateTime{*days * 86400 + *hour * 3600 + *minute * 60 + (leap ? 59 : *second),
                           *nanos + (leap ? 1'000'000'000 : 0)};
}

/// The value of a date-time in steps of `unit`; a `Nanosecond` count that does not fit saturates.
[[nodiscard]] inline int64_t reference_in_unit(const ReferenceDateTime& at, uint8_t unit) {
  switch (unit) {
    case 0:
      return at.secs;
    case 1:
      return at.secs * 1000 + at.nanos / 1'000'000;
    case 2:
      return at.secs * 1'000'000 + at.nanos / 1000;
    default: {
      const __int128 exact = static_cast<__int128>(at.secs) * 1'000'000'000 + at.nanos;
      if (exact < INT64_MIN) return INT64_MIN;
      if (exact > INT64_MAX) return INT64_MAX;
      return static_cast<int64_t>(exact);
    }
  }
}

}  // namespace tarvex_fuzz
