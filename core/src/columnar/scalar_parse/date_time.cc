#include "columnar/scalar_parse/scalar_parse.h"

#include <utility>

#include "columnar/scalar_parse/internal.h"

namespace tarvex_core {
namespace {

using internal::days_from_civil;
using internal::days_in_month;
using internal::skip_white_space;
using internal::DateTime;
using internal::is_digit;
using internal::kFractionScale;
using internal::kNanosPerSecond;
using internal::read_fraction;
using internal::time_of_day;
using internal::TimeOfDay;
using internal::to_unit;
using internal::white_space_at;

// A numeric field: White_Space before it is skipped, then one to `max_digits` digits are read.
inline bool read_number(const char*& p, const char* end, int max_digits, int& out) noexcept {
  if (max_digits == 2 && end - p >= 2 && is_digit(p[0]) && is_digit(p[1])) {  // the common case
    out = (p[0] - '0') * 10 + (p[1] - '0');
    p += 2;
    return true;
  }
  if (p == end) return false;
  if (!is_digit(*p)) [[unlikely]] {
    p = skip_white_space(p, end);
    if (p == end || !is_digit(*p)) return false;
  }
  int value = *p++ - '0';
  for (int i = 1; i < max_digits && p != end && is_digit(*p); ++i) value = value * 10 + (*p++ - '0');
  out = value;
  return true;
}

inline bool read_number_in(const char*& p, const char* end, int max_digits, int low, int high,
                           int& out) noexcept {
  return read_number(p, end, max_digits, out) && out >= low && out <= high;
}

// "%Y": a sign and any number of digits, or without a sign one to four digits. Years beyond the
// calendar are read whole and refused by the range check.
inline bool read_year(const char*& p, const char* end, int64_t& year) noexcept {
  if (end - p >= 4 && is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3])) {
    year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    p += 4;
    return true;
  }
  p = skip_white_space(p, end);
  if (p == end) return false;
  if (*p == '+' || *p == '-') {
    const bool negative = *p++ == '-';
    if (p == end || !is_digit(*p)) return false;
    int64_t value = 0;
    for (; p != end && is_digit(*p); ++p) {
      if (value <= internal::kMaxYear + 1) value = value * 10 + (*p - '0');
    }
    year = negative ? -value : value;
  } else {
    int value = 0;
    if (!read_number(p, end, 4, value)) return false;
    year = value;
  }
  return year >= internal::kMinYear && year <= internal::kMaxYear;
}

// Exactly `count` fraction digits (3, 6 or 9).
inline bool read_fraction_exact(const char*& p, const char* end, int count,
                                int32_t& nanos) noexcept {
  if (end - p < count) return false;
  int32_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (!is_digit(p[i])) return false;
    value = value * 10 + (p[i] - '0');
  }
  p += count;
  nanos = value * kFractionScale[count];
  return true;
}

// "%Y-%m-%d" with a valid day; the day count since 1970-01-01.
inline bool read_iso_date(const char*& p, const char* end, int64_t& days) noexcept {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  if (!read_year(p, end, year) || p == end || *p++ != '-') return false;
  if (!read_number_in(p, end, 2, 1, 12, month) || p == end || *p++ != '-') return false;
  if (!read_number(p, end, 2, day) || day < 1 ||
      day > static_cast<int>(days_in_month(year, static_cast<unsigned>(month)))) {
    return false;
  }
  days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return true;
}

// "%H:%M:%S%.f" up to the end of the text.
inline bool read_iso_time(const char*& p, const char* end, TimeOfDay& time) noexcept {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;
  if (!read_number_in(p, end, 2, 0, 23, hour) || p == end || *p++ != ':') return false;
  if (!read_number_in(p, end, 2, 0, 59, minute) || p == end || *p++ != ':') return false;
  if (!read_number_in(p, end, 2, 0, 60, second)) return false;
  if (p != end && *p == '.') {
    ++p;
    if (!read_fraction(p, end, nanos)) return false;
  }
  time = time_of_day(hour, minute, second, nanos);
  return true;
}

// The three default formats in their order: "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M:%S%.f" and
// "%Y-%m-%d" at midnight. They share the date, so one reading of it serves all three; after it a
// "T" can only continue the first, anything else only the second (its space matches an empty run
// too) or, at the end of the text, the third.
inline bool parse_default_formats(const char* p, const char* end, DateTime& out) noexcept {
  if (!read_iso_date(p, end, out.days)) return false;
  if (p == end) {
    out.time = {};
    return true;
  }
  if (*p == 'T') {
    ++p;
  } else {
    p = skip_white_space(p, end);
  }
  return read_iso_time(p, end, out.time) && p == end;
}

// ---- Custom formats ----------------------------------------------------------------------------

constexpr int kAbsent = -1;

// What a custom format read from the text; kAbsent marks a field the format did not have.
struct Fields {
  int64_t year = 0;
  bool has_year = false;
  int century = kAbsent;
  int year_of_century = kAbsent;
  int month = kAbsent;
  int day = kAbsent;
  int day_of_year = kAbsent;
  int weekday = kAbsent;  // 0 Monday to 6 Sunday
  int hour = kAbsent;
  int hour12 = kAbsent;
  int pm = kAbsent;  // 0 AM, 1 PM
  int minute = kAbsent;
  int second = kAbsent;
  int32_t nanos = kAbsent;
};

// A field read twice must read the same both times.
inline bool set_field(int& field, int value) noexcept {
  if (field != kAbsent && field != value) return false;
  field = value;
  return true;
}

inline bool read_field(const char*& p, const char* end, int max_digits, int low, int high,
                       int& field) noexcept {
  int value = 0;
  if (max_digits == 2 && end - p >= 2) {  // two digits, the common case
    const unsigned d0 = internal::digit_at(p, 0);
    const unsigned d1 = internal::digit_at(p, 1);
    if ((d0 < 10) & (d1 < 10)) {
      value = static_cast<int>(d0 * 10 + d1);
      p += 2;
      return value >= low && value <= high && set_field(field, value);
    }
  }
  return read_number_in(p, end, max_digits, low, high, value) && set_field(field, value);
}

constexpr char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether the text at `p` starts with `word` (lowercase ASCII) in any letter case; moves past it.
inline bool match_word(const char*& p, const char* end, std::string_view word) noexcept {
  if (static_cast<size_t>(end - p) < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(p[i]) != word[i]) return false;
  }
  p += word.size();
  return true;
}

struct Name {
  std::string_view abbreviation;
  std::string_view rest;  // what the full name adds
};

constexpr Name kMonthNames[] = {
    {"jan", "uary"}, {"feb", "ruary"}, {"mar", "ch"},  {"apr", "il"},   {"may", ""},    {"jun", "e"},
    {"jul", "y"},    {"aug", "ust"},   {"sep", "tember"}, {"oct", "ober"}, {"nov", "ember"},
    {"dec", "ember"},
};
constexpr Name kWeekdayNames[] = {
    {"mon", "day"}, {"tue", "sday"}, {"wed", "nesday"}, {"thu", "rsday"},
    {"fri", "day"}, {"sat", "urday"}, {"sun", "day"},
};

// A name in its abbreviated or full form, any letter case; the index in `names`, or -1.
template <size_t N>
inline int read_name(const char*& p, const char* end, const Name (&names)[N]) noexcept {
  for (size_t i = 0; i < N; ++i) {
    if (match_word(p, end, names[i].abbreviation)) {
      match_word(p, end, names[i].rest);
      return static_cast<int>(i);
    }
  }
  return -1;
}

constexpr int64_t floor_div(int64_t a, int64_t b) noexcept {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Walks the format and the text side by side. No zone field is accepted: a zone is never
// applied, so a format with one matches nothing.
// A composite field (%T, %F, ...) walks its expansion, then the format goes on after it.
[[gnu::always_inline]] inline bool walk(std::string_view format, const char*& text, const char* end, Fields& f) noexcept {
  const char* p = text;  // a local the compiler keeps in a register
  const char* fmt = format.data();
  const char* fmt_end = fmt + format.size();
  const char* resume = nullptr;
  const char* resume_end = nullptr;
  auto expand = [&](std::string_view expansion) {
    resume = fmt;
    resume_end = fmt_end;
    fmt = expansion.data();
    fmt_end = fmt + expansion.size();
  };
  for (;;) {
    if (fmt == fmt_end) {
      if (resume == nullptr) {
        text = p;
        return true;
      }
      fmt = std::exchange(resume, nullptr);
      fmt_end = resume_end;
      continue;
    }
    const char c = *fmt;
    if (c != '%') {
      // An ASCII literal other than white space, the common case, must be there as it is.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D)) {
        if (p == end || *p != c) return false;
        ++p;
        ++fmt;
        continue;
      }
      if (const size_t n = white_space_at(fmt, fmt_end)) {
        p = skip_white_space(p, end);
        fmt += n;
        continue;
      }
      if (p == end || *p != c) return false;
      ++p;
      ++fmt;
      continue;
    }
    if (++fmt == fmt_end) return false;
    char spec = *fmt++;
    // The everyday fields first, by plain tests: a jump table mispredicts here more often.
    if (spec == 'd') {
      if (!read_field(p, end, 2, 1, 31, f.day)) return false;
      continue;
    }
    if (spec == 'm') {
      if (!read_field(p, end, 2, 1, 12, f.month)) return false;
      continue;
    }
    if (spec == 'H') {
      if (!read_field(p, end, 2, 0, 23, f.hour)) return false;
      continue;
    }
    if (spec == 'M') {
      if (!read_field(p, end, 2, 0, 59, f.minute)) return false;
      continue;
    }
    if (spec == 'S') {
      if (!read_field(p, end, 2, 0, 60, f.second)) return false;
      continue;
    }
  dispatch:
    switch (spec) {
      case '-':  // padding flags mean nothing to a parse
      case '_':
      case '0':
      case '^':
        if (fmt == fmt_end) return false;
        spec = *fmt++;
        goto dispatch;
      case 'Y': {
        int64_t year = 0;
        if (!read_year(p, end, year) || (f.has_year && f.year != year)) return false;
        f.year = year;
        f.has_year = true;
        break;
      }
      case 'C':
        if (!read_field(p, end, 2, 0, 99, f.century)) return false;
        break;
      case 'y':
        if (!read_field(p, end, 2, 0, 99, f.year_of_century)) return false;
        break;
      case 'm':
        if (!read_field(p, end, 2, 1, 12, f.month)) return false;
        break;
      case 'd':
      case 'e':
        if (!read_field(p, end, 2, 1, 31, f.day)) return false;
        break;
      case 'j':
        if (!read_field(p, end, 3, 1, 366, f.day_of_year)) return false;
        break;
      case 'H':
      case 'k':
        if (!read_field(p, end, 2, 0, 23, f.hour)) return false;
        break;
      case 'I':
      case 'l':
        if (!read_field(p, end, 2, 1, 12, f.hour12)) return false;
        break;
      case 'M':
        if (!read_field(p, end, 2, 0, 59, f.minute)) return false;
        break;
      case 'S':
        if (!read_field(p, end, 2, 0, 60, f.second)) return false;
        break;
      case 'u': {
        int value = 0;
        if (!read_number_in(p, end, 1, 1, 7, value) || !set_field(f.weekday, value - 1)) {
          return false;
        }
        break;
      }
      case 'w': {
        int value = 0;
        if (!read_number_in(p, end, 1, 0, 6, value) || !set_field(f.weekday, (value + 6) % 7)) {
          return false;
        }
        break;
      }
      case 'p':
      case 'P': {
        int pm = 0;
        if (match_word(p, end, "am")) {
          pm = 0;
        } else if (match_word(p, end, "pm")) {
          pm = 1;
        } else {
          return false;
        }
        if (!set_field(f.pm, pm)) return false;
        break;
      }
      case 'b':
      case 'h':
      case 'B': {
        const int month = read_name(p, end, kMonthNames);
        if (month < 0 || !set_field(f.month, month + 1)) return false;
        break;
      }
      case 'a':
      case 'A': {
        const int weekday = read_name(p, end, kWeekdayNames);
        if (weekday < 0 || !set_field(f.weekday, weekday)) return false;
        break;
      }
      case 'f': {
        int32_t nanos = 0;
        if (!read_fraction(p, end, nanos) || !set_field(f.nanos, nanos)) return false;
        break;
      }
      case '.': {
        // "%.f": an optional "." with its digits; "%.3f", "%.6f", "%.9f": a "." and exactly so many.
        if (fmt == fmt_end) return false;
        int32_t nanos = 0;
        if (*fmt == 'f') {
          ++fmt;
          if (p != end && *p == '.') {
            ++p;
            if (!read_fraction(p, end, nanos)) return false;
          }
        } else {
          const char width = *fmt++;
          if ((width != '3' && width != '6' && width != '9') || fmt == fmt_end || *fmt++ != 'f') {
            return false;
          }
          if (p == end || *p++ != '.' || !read_fraction_exact(p, end, width - '0', nanos)) {
            return false;
          }
        }
        if (!set_field(f.nanos, nanos)) return false;
        break;
      }
      case '3':
      case '6':
      case '9': {
        int32_t nanos = 0;
        if (fmt == fmt_end || *fmt++ != 'f' || !read_fraction_exact(p, end, spec - '0', nanos) ||
            !set_field(f.nanos, nanos)) {
          return false;
        }
        break;
      }
      case 'T':
      case 'X':
        expand("%H:%M:%S");
        break;
      case 'R':
        expand("%H:%M");
        break;
      case 'D':
      case 'x':
        expand("%m/%d/%y");
        break;
      case 'F':
        expand("%Y-%m-%d");
        break;
      case 'r':
        expand("%I:%M:%S %p");
        break;
      case 'c':
        expand("%a %b %e %H:%M:%S %Y");
        break;
      case 'n':
      case 't':
        p = skip_white_space(p, end);
        break;
      case '%':
        if (p == end || *p != '%') return false;
        ++p;
        break;
      default:  // a zone (%z, %:z, %#z, %Z, %+) or a field this parser does not know
        return false;
    }
  }
}

// The date the fields name: a year (%Y, or %C with %y, or %y alone as 1969 to 2068) and either
// month and day or a day of the year; every redundant field must agree.
inline bool resolve_date(const Fields& f, int64_t& days) noexcept {
  int64_t year = 0;
  if (f.has_year) {
    year = f.year;
    if (f.century != kAbsent && floor_div(year, 100) != f.century) return false;
    if (f.year_of_century != kAbsent && year - floor_div(year, 100) * 100 != f.year_of_century) {
      return false;
    }
  } else if (f.year_of_century != kAbsent) {
    const int century = f.century != kAbsent ? f.century : (f.year_of_century < 69 ? 20 : 19);
    year = century * 100 + f.year_of_century;
  } else {
    return false;
  }
  if (f.month != kAbsent && f.day != kAbsent) {
    if (f.day > 28 && f.day > static_cast<int>(days_in_month(year, static_cast<unsigned>(f.month)))) {
      return false;
    }
    days = year >= 0 && year <= 9999
               ? internal::days_from_civil_0_to_9999(static_cast<unsigned>(year),
                                                     static_cast<unsigned>(f.month),
                                                     static_cast<unsigned>(f.day))
               : days_from_civil(year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
    if (f.day_of_year != kAbsent && days - days_from_civil(year, 1, 1) + 1 != f.day_of_year) {
      return false;
    }
  } else if (f.day_of_year != kAbsent && f.month == kAbsent && f.day == kAbsent) {
    if (f.day_of_year > (internal::is_leap_year(year) ? 366 : 365)) return false;
    days = days_from_civil(year, 1, 1) + f.day_of_year - 1;
  } else {
    return false;
  }
  return f.weekday == kAbsent || static_cast<int>(internal::weekday_from_days(days)) == f.weekday;
}

// The time the fields name; missing fields are 0, a 12-hour clock without %p is before noon.
inline bool resolve_time(const Fields& f, TimeOfDay& time) noexcept {
  int hour = 0;
  if (f.hour != kAbsent) {
    hour = f.hour;
    if (f.pm != kAbsent && (hour >= 12) != (f.pm == 1)) return false;
    if (f.hour12 != kAbsent && hour % 12 != f.hour12 % 12) return false;
  } else if (f.hour12 != kAbsent) {
    hour = f.hour12 % 12 + (f.pm == 1 ? 12 : 0);
  }
  const int minute = f.minute != kAbsent ? f.minute : 0;
  const int second = f.second != kAbsent ? f.second : 0;
  const int32_t nanos = f.nanos != kAbsent ? f.nanos : 0;
  time = time_of_day(hour, minute, second, nanos);
  return true;
}

// A format without time fields reads as a date at midnight, the same value a date parse with
// that format would give.
inline bool parse_custom_format(const char* p, const char* end, std::string_view format,
                                DateTime& out) noexcept {
  Fields fields;
  return walk(format, p, end, fields) && p == end && resolve_date(fields, out.days) &&
         resolve_time(fields, out.time);
}

}  // namespace

std::optional<int32_t> internal::parse_date32_general(std::string_view text) noexcept {
  text = internal::trim_white_space_inline(text);
  const char* p = text.data();
  const char* const end = p + text.size();
  int64_t days = 0;
  const bool ok = read_iso_date(p, end, days) && p == end;
  return internal::optional_of(static_cast<int32_t>(days), ok);
}

std::optional<int64_t> internal::parse_timestamp_general(
    std::string_view text, TimeUnit unit, std::optional<std::string_view> format) noexcept {
  text = internal::trim_white_space_inline(text);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  DateTime at;
  const bool ok = (format && parse_custom_format(begin, end, *format, at)) ||
                  parse_default_formats(begin, end, at);
  return internal::optional_of(ok ? to_unit(at, unit) : 0, ok);
}

}  // namespace tarvex_core
