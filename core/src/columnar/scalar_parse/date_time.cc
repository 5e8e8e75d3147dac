#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "columnar/scalar_parse/internal.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

using internal::DateTime;
using internal::days_from_civil;
using internal::days_in_month;
using internal::is_digit;
using internal::kFractionScale;
using internal::kNanosPerSecond;
using internal::read_fraction;
using internal::skip_white_space;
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
  for (int i = 1; i < max_digits && p != end && is_digit(*p); ++i)
    value = value * 10 + (*p++ - '0');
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

// clang-format off
constexpr Name kMonthNames[] = {
    {"jan", "uary"},   {"feb", "ruary"}, {"mar", "ch"},    {"apr", "il"},
    {"may", ""},       {"jun", "e"},     {"jul", "y"},     {"aug", "ust"},
    {"sep", "tember"}, {"oct", "ober"},  {"nov", "ember"}, {"dec", "ember"},
};
// clang-format on
// clang-format off
constexpr Name kWeekdayNames[] = {
    {"mon", "day"}, {"tue", "sday"},  {"wed", "nesday"}, {"thu", "rsday"},
    {"fri", "day"}, {"sat", "urday"}, {"sun", "day"},
};
// clang-format on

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
[[gnu::always_inline]] inline bool walk(std::string_view format, const char*& text, const char* end,
                                        Fields& f) noexcept {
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
        // "%.f": an optional "." with its digits; "%.3f", "%.6f", "%.9f": a "." and exactly so
        // many.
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
    if (f.day > 28 &&
        f.day > static_cast<int>(days_in_month(year, static_cast<unsigned>(f.month)))) {
      return false;
    }
    days =
        year >= 0 && year <= 9999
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

// ---- Fixed layouts ------------------------------------------------------------------------------
//
// Most custom formats are numeric fields and one-byte separators ("%d/%m/%Y %H:%M:%S"). For a
// text in which every field has its full width such a format is a fixed layout: each field at a
// known offset, each separator byte at a known offset, a known length. A text that fits the
// layout reads exactly the fields the walk would read (each field reads its full width greedily,
// white space in the format meets exactly the bytes the layout holds), so it skips the walk. The
// layout of the format last used on the thread is kept, keyed by the format's bytes (a
// `TimestampFormat` holds its own instead); a text that does not fit it goes through the walk.

// The numeric fields a layout can hold, as indexes into `LayoutValues`.
enum Slot : uint8_t {
  kYear,
  kCentury,
  kYearOfCentury,
  kMonth,
  kDay,
  kDayOfYear,
  kHour,
  kHour12,
  kMinute,
  kSecond,
  kSlotCount,
};

struct SlotRange {
  int low;
  int high;
};
// clang-format off
constexpr SlotRange kSlotRanges[kSlotCount] = {
    {0, 9999}, {0, 99}, {0, 99}, {1, 12}, {1, 31}, {1, 366}, {0, 23}, {1, 12}, {0, 59}, {0, 60},
};
// clang-format on

}  // namespace

namespace internal {

struct FieldSlot {
  uint8_t offset;
  uint8_t width;  // 2, 3 or 4
  uint8_t slot;
  uint16_t low;
  uint16_t span;  // high - low
};

constexpr size_t kMaxLayoutFormat = 64;
constexpr size_t kMaxLayoutItems = 32;
constexpr size_t kMaxLayoutLength = 40;  // five 8-byte words
constexpr size_t kMaxLayoutWords = kMaxLayoutLength / 8 + 1;

// What one 8-byte word of a fitting text holds, as masks over its bytes (the first byte of the
// text is the lowest byte of the word): the separator bytes, and the digit positions, checked
// together without a loop over bytes.
struct LayoutWord {
  uint8_t offset;
  uint64_t literal_mask;
  uint64_t literal_bytes;
  uint64_t digit_high_mask;  // 0xF0 at each digit position
};

struct FixedLayout;

/// Reads a text of the layout's length whose fields are %Y %m %d and maybe %H %M %S straight
/// into a date and time; false leaves it to the general reading of the layout.
using PlainReader = bool (*)(const FixedLayout& layout, const char* p, DateTime& out) noexcept;

// Thread-local and zero-initialised: no constructor runs and `cached` starts false.
struct FixedLayout {
  bool cached;
  bool usable;               // the cached format has a fixed layout
  bool plain;                // its fields are %Y %m %d and maybe %H %M %S
  PlainReader plain_reader;  // for a plain layout, one made for its number of words
  uint8_t plain_offsets[6];  // of %Y %m %d %H %M %S, kNoOffset for a time field it lacks
  uint8_t format_size;
  uint8_t length;
  uint8_t field_count;
  uint8_t literal_count;
  char format[kMaxLayoutFormat];
  uint8_t word_count;
  FieldSlot fields[kSlotCount];
  uint8_t literal_offsets[kMaxLayoutItems];
  char literals[kMaxLayoutItems];
  LayoutWord words[kMaxLayoutWords];
};

}  // namespace internal

namespace {

using internal::FieldSlot;
using internal::FixedLayout;
using internal::kMaxLayoutFormat;
using internal::kMaxLayoutItems;
using internal::kMaxLayoutLength;
using internal::LayoutWord;

using internal::PlainReader;

thread_local FixedLayout thread_layout;

constexpr uint8_t kNoOffset = 0xFF;

// Whether the words of a text of the layout's length hold its separators and digits where the
// layout has them. A byte b is a digit when its high half is 3 and adding 6 keeps it so
// (0x30..0x39); the sum can carry out of a byte only when that byte already failed the first test.
inline bool fits_words(const LayoutWord* words, size_t count, const char* p) noexcept {
  constexpr uint64_t kThrees = 0x3333'3333'3333'3333;
  constexpr uint64_t kSixes = 0x0606'0606'0606'0606;
  uint64_t bad = 0;
  for (size_t i = 0; i < count; ++i) {
    const LayoutWord& word = words[i];
    uint64_t x = 0;
    std::memcpy(&x, p + word.offset, sizeof x);
    const uint64_t high_expected = word.digit_high_mask & kThrees;
    const uint64_t sixes = (word.digit_high_mask >> 4) & kSixes;
    bad |= ((x ^ word.literal_bytes) & word.literal_mask) |
           ((x & word.digit_high_mask) ^ high_expected) |
           (((x + sixes) & word.digit_high_mask) ^ high_expected);
  }
  return bad == 0;
}

// A plain layout read with its word count known, so that the word checks unroll and the fields
// come from their offsets without a loop; out-of-range fields are left to the general reading.
template <size_t kWords>
bool read_plain(const FixedLayout& layout, const char* p, DateTime& out) noexcept {
  if (!fits_words(layout.words, kWords, p)) return false;
  const uint8_t* const at = layout.plain_offsets;
  const auto two = [p](uint8_t offset) {
    return internal::digit_at(p + offset, 0) * 10 + internal::digit_at(p + offset, 1);
  };
  const auto time_field = [&](uint8_t offset) { return offset == kNoOffset ? 0u : two(offset); };
  const unsigned year = two(at[0]) * 100 + two(static_cast<uint8_t>(at[0] + 2));
  const unsigned hour = time_field(at[3]);
  const unsigned minute = time_field(at[4]);
  const unsigned second = time_field(at[5]);
  int32_t days = 0;
  if (!internal::date_0_to_9999(year, two(at[1]), two(at[2]), days) ||
      ((hour > 23) | (minute > 59) | (second > 60))) {
    return false;
  }
  out.days = days;
  out.time =
      time_of_day(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0);
  return true;
}

// Lays the format out; false when a field has no fixed width (names, fractions, padding flags,
// zones, unknown fields), a field repeats, or the format is too long to keep.
bool lay_out(std::string_view format, FixedLayout& layout) noexcept {
  size_t offset = 0;
  unsigned seen = 0;
  layout.field_count = 0;
  layout.literal_count = 0;
  auto literal = [&](char c) {
    if (layout.literal_count == kMaxLayoutItems) return false;
    layout.literal_offsets[layout.literal_count] = static_cast<uint8_t>(offset);
    layout.literals[layout.literal_count++] = c;
    ++offset;
    return true;
  };
  auto field = [&](Slot slot, uint8_t width) {
    if ((seen >> slot) & 1) return false;
    seen |= 1u << slot;
    const SlotRange range = kSlotRanges[slot];
    layout.fields[layout.field_count++] = {static_cast<uint8_t>(offset), width, slot,
                                           static_cast<uint16_t>(range.low),
                                           static_cast<uint16_t>(range.high - range.low)};
    offset += width;
    return true;
  };
  for (size_t i = 0; i < format.size() && offset < 200; ++i) {
    bool ok = true;
    if (format[i] != '%') {
      ok = literal(format[i]);
    } else if (++i == format.size()) {
      return false;
    } else {
      switch (format[i]) {
        case 'd':
        case 'e':
          ok = field(kDay, 2);
          break;
        case 'm':
          ok = field(kMonth, 2);
          break;
        case 'Y':
          ok = field(kYear, 4);
          break;
        case 'y':
          ok = field(kYearOfCentury, 2);
          break;
        case 'C':
          ok = field(kCentury, 2);
          break;
        case 'j':
          ok = field(kDayOfYear, 3);
          break;
        case 'H':
        case 'k':
          ok = field(kHour, 2);
          break;
        case 'I':
        case 'l':
          ok = field(kHour12, 2);
          break;
        case 'M':
          ok = field(kMinute, 2);
          break;
        case 'S':
          ok = field(kSecond, 2);
          break;
        case 'T':
          ok = field(kHour, 2) && literal(':') && field(kMinute, 2) && literal(':') &&
               field(kSecond, 2);
          break;
        case 'R':
          ok = field(kHour, 2) && literal(':') && field(kMinute, 2);
          break;
        case 'D':
          ok = field(kMonth, 2) && literal('/') && field(kDay, 2) && literal('/') &&
               field(kYearOfCentury, 2);
          break;
        case 'F':
          ok =
              field(kYear, 4) && literal('-') && field(kMonth, 2) && literal('-') && field(kDay, 2);
          break;
        case '%':
          ok = literal('%');
          break;
        default:
          return false;
      }
    }
    if (!ok) return false;
  }
  // Words cover the text from the front, the last one ending with the text (overlapping its
  // neighbour); a text shorter than one word, or longer than the words hold, is left to the walk.
  if (offset < 8 || offset > kMaxLayoutLength || std::endian::native != std::endian::little) {
    return false;
  }
  layout.length = static_cast<uint8_t>(offset);
  constexpr unsigned kDate = 1u << kYear | 1u << kMonth | 1u << kDay;
  constexpr unsigned kTime = 1u << kHour | 1u << kMinute | 1u << kSecond;
  layout.plain = (seen & kDate) == kDate && (seen & ~(kDate | kTime)) == 0;
  if (layout.plain) {
    constexpr Slot kPlainSlots[6] = {kYear, kMonth, kDay, kHour, kMinute, kSecond};
    for (size_t k = 0; k < 6; ++k) {
      layout.plain_offsets[k] = kNoOffset;
      for (size_t i = 0; i < layout.field_count; ++i) {
        if (layout.fields[i].slot == kPlainSlots[k])
          layout.plain_offsets[k] = layout.fields[i].offset;
      }
    }
  }
  layout.word_count = 0;
  for (size_t start = 0;; start += 8) {
    if (start + 8 > offset) start = offset - 8;
    LayoutWord word{static_cast<uint8_t>(start), 0, 0, 0};
    for (size_t i = 0; i < layout.literal_count; ++i) {
      const size_t at = layout.literal_offsets[i];
      if (at < start || at >= start + 8) continue;
      const unsigned shift = static_cast<unsigned>(at - start) * 8;
      word.literal_mask |= uint64_t{0xFF} << shift;
      word.literal_bytes |= uint64_t{static_cast<unsigned char>(layout.literals[i])} << shift;
    }
    for (size_t i = 0; i < layout.field_count; ++i) {
      for (size_t at = layout.fields[i].offset;
           at < layout.fields[i].offset + layout.fields[i].width; ++at) {
        if (at >= start && at < start + 8) {
          word.digit_high_mask |= uint64_t{0xF0} << (static_cast<unsigned>(at - start) * 8);
        }
      }
    }
    layout.words[layout.word_count++] = word;
    if (start + 8 >= offset) break;
  }
  layout.plain_reader = nullptr;
  if (layout.plain) {
    constexpr PlainReader kReaders[] = {read_plain<1>, read_plain<2>, read_plain<3>,
                                        read_plain<4>, read_plain<5>, read_plain<6>};
    static_assert(std::size(kReaders) == internal::kMaxLayoutWords);
    layout.plain_reader = kReaders[layout.word_count - 1];
  }
  return true;
}

// The fields of a text that fits the layout; false when it does not fit or a field is out of
// range (the walk then decides).
inline bool read_layout(const FixedLayout& layout, const char* p, const char* end, Fields& f,
                        DateTime& resolved, bool& is_resolved) noexcept {
  if (end - p != layout.length || !fits_words(layout.words, layout.word_count, p)) return false;
  bool bad = false;
  int values[kSlotCount] = {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent,
                            kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
  for (size_t i = 0; i < layout.field_count; ++i) {
    const FieldSlot slot = layout.fields[i];
    const char* q = p + slot.offset;
    unsigned value = internal::digit_at(q, 0) * 10 + internal::digit_at(q, 1);
    if (slot.width > 2) {
      value = value * 10 + internal::digit_at(q, 2);
      if (slot.width > 3) value = value * 10 + internal::digit_at(q, 3);
    }
    bad |= (value - slot.low) > slot.span;
    values[slot.slot] = static_cast<int>(value);
  }
  if (bad) return false;
  if (layout.plain) {
    // Year, month and day, perhaps hour, minute and second: the date and time come straight out.
    const auto year = static_cast<unsigned>(values[kYear]);
    const auto month = static_cast<unsigned>(values[kMonth]);
    const auto day = static_cast<unsigned>(values[kDay]);
    if (day <= 28 || day <= days_in_month(year, month)) {
      resolved.days = internal::days_from_civil_0_to_9999(year, month, day);
      resolved.time = time_of_day(values[kHour] != kAbsent ? values[kHour] : 0,
                                  values[kMinute] != kAbsent ? values[kMinute] : 0,
                                  values[kSecond] != kAbsent ? values[kSecond] : 0, 0);
      is_resolved = true;
      return true;
    }
  }
  f.has_year = values[kYear] != kAbsent;
  f.year = values[kYear];
  f.century = values[kCentury];
  f.year_of_century = values[kYearOfCentury];
  f.month = values[kMonth];
  f.day = values[kDay];
  f.day_of_year = values[kDayOfYear];
  f.hour = values[kHour];
  f.hour12 = values[kHour12];
  f.minute = values[kMinute];
  f.second = values[kSecond];
  return true;
}

// Whether n bytes agree, compared a word at a time (the last word overlaps its neighbour).
inline bool same_bytes(const char* a, const char* b, size_t n) noexcept {
  if (n < 8) return std::memcmp(a, b, n) == 0;
  uint64_t differ = 0;
  for (size_t at = 0;; at += 8) {
    if (at + 8 > n) at = n - 8;
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    differ |= x ^ y;
    if (at + 8 >= n) break;
  }
  return differ == 0;
}

// The layout of `format`, from this thread's cache when it is the format last used here.
inline const FixedLayout* layout_of(std::string_view format) noexcept {
  FixedLayout& layout = thread_layout;
  if (layout.cached && layout.format_size == format.size() &&
      same_bytes(layout.format, format.data(), format.size())) {
    return layout.usable ? &layout : nullptr;
  }
  if (format.size() > kMaxLayoutFormat) return nullptr;
  layout.cached = true;
  layout.format_size = static_cast<uint8_t>(format.size());
  std::memcpy(layout.format, format.data(), format.size());
  layout.usable = lay_out(format, layout);
  return layout.usable ? &layout : nullptr;
}

// A format without time fields reads as a date at midnight, the same value a date parse with
// that format would give.
inline bool parse_custom_format(const char* p, const char* end, std::string_view format,
                                const FixedLayout* layout, DateTime& out) noexcept {
  if (layout != nullptr && layout->plain_reader != nullptr && end - p == layout->length &&
      layout->plain_reader(*layout, p, out)) {
    return true;
  }
  Fields fields;
  bool is_resolved = false;
  if (layout == nullptr || !read_layout(*layout, p, end, fields, out, is_resolved)) {
    fields = Fields{};
    if (!walk(format, p, end, fields) || p != end) return false;
  }
  return is_resolved || (resolve_date(fields, out.days) && resolve_time(fields, out.time));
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
  const bool ok = (format && parse_custom_format(begin, end, *format, layout_of(*format), at)) ||
                  parse_default_formats(begin, end, at);
  return internal::optional_of(ok ? to_unit(at, unit) : 0, ok);
}

std::optional<int64_t> internal::parse_timestamp_prepared(std::string_view text, TimeUnit unit,
                                                          const TimestampFormat& format) noexcept {
  text = internal::trim_white_space_inline(text);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  DateTime at;
  const bool ok =
      (format.is_custom() && parse_custom_format(begin, end, format.text(), format.layout(), at)) ||
      parse_default_formats(begin, end, at);
  return internal::optional_of(ok ? to_unit(at, unit) : 0, ok);
}

TimestampFormat::TimestampFormat(std::optional<std::string_view> format)
    : is_custom_(format.has_value()) {
  if (!format) return;
  text_ = std::string(*format);
  // The same layout the per-thread cache would make; a format too long for it has none.
  if (format->size() > kMaxLayoutFormat) return;
  auto layout = std::make_shared<FixedLayout>();
  if (lay_out(*format, *layout)) layout_ = std::move(layout);
}

}  // namespace tarvex_core
