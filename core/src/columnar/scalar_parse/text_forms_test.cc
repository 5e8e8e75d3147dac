/*
 * Pins the exact text that the formatting functions give for integers, booleans, doubles, dates
 * and timestamps. The tests are independent: each calls one formatter on literal inputs and
 * compares the result with literal text, and nothing is parsed back here. The longer ones walk a
 * local table, with a trace that names the wanted text when a row fails. The inputs gather at the
 * limits, such as extreme integers, signed zeros, subnormals and the two ends of the calendar.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

// INT64_MIN is the edge case: its magnitude is one above INT64_MAX, so negating it as an int64_t
// before printing would overflow.
TEST(I64Text, DecimalDigits) {
  EXPECT_EQ(i64_text(0), "0");
  EXPECT_EQ(i64_text(42), "42");
  EXPECT_EQ(i64_text(-7), "-7");
  EXPECT_EQ(i64_text(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(i64_text(INT64_MIN), "-9223372036854775808");
}

TEST(BoolText, TheTwoWords) {
  EXPECT_EQ(bool_text(true), "true");
  EXPECT_EQ(bool_text(false), "false");
}

// Comparing texts catches a lost sign that comparing doubles would miss, since -0.0 == 0.0.
// 9007199254740993.0 is 2^53 + 1, which no double holds: the literal is already 9007199254740992
// when f64_text gets it.
TEST(F64Text, ShortestPositional) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string_view want;
  };
  // clang-format off
  const Case cases[] = {
      // integral values without a fraction, shortest round-trip digits otherwise
      {1.0, "1"}, {-2.0, "-2"}, {0.1 + 0.2, "0.30000000000000004"}, {0.1, "0.1"},
      {123.456, "123.456"}, {-0.5, "-0.5"}, {9007199254740993.0, "9007199254740992"},
      // never an exponent
      {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {1.5e-10, "0.00000000015"},
      {123456789012345680000.0, "123456789012345680000"},
      // zeros, infinities and NaN
      {0.0, "0"}, {-0.0, "-0"}, {kInf, "inf"}, {-kInf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(f64_text(c.value), c.want);
  }
  // The largest double is about 1.8e308, hence 309 digits: 17 significant ones and 292 zeros to
  // fill the places.
  const std::string largest = f64_text(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 17), "17976931348623157");
  // The smallest subnormal is about 4.94e-324, but the single digit 5 already identifies it, so
  // the text is 5e-324 written out: 323 zeros after the point, then 5.
  const std::string smallest = f64_text(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(smallest, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(f64_text(-std::numeric_limits<double>::denorm_min()), "-" + smallest);
}

// Outside days -96'465'292 to 95'026'236 the text is the plain day count, so even INT32_MIN and
// INT32_MAX have a text.
TEST(FormatDate32, YearPaddingAndCalendarRange) {
  struct Case {
    int32_t days;
    std::string_view want;
  };
  // clang-format off
  const Case cases[] = {
      {0, "1970-01-01"}, {-1, "1969-12-31"}, {18'321, "2020-02-29"}, {11'016, "2000-02-29"},
      // year 0, negative years, years beyond 9999
      {-719'528, "0000-01-01"}, {-719'529, "-0001-12-31"}, {-719'162, "0001-01-01"},
      {2'932'896, "9999-12-31"}, {2'932'897, "+10000-01-01"}, {-720'930, "-0004-02-29"},
      // the ends of the calendar and just beyond them
      {-96'465'292, "-262143-01-01"}, {95'026'236, "+262142-12-31"},
      {-96'465'293, "-96465293"}, {95'026'237, "95026237"},
      {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_date32(c.days), c.want);
  }
}

// The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing, whatever the unit: 1'000
// ns gives .000001. Negative values round down to the second, so -1 ms is second -1 plus 999 ms,
// or 23:59:59.999.
TEST(FormatTimestamp, FractionByPrecision) {
  constexpr TimeUnit kS = TimeUnit::Second;
  constexpr TimeUnit kMs = TimeUnit::Millisecond;
  constexpr TimeUnit kUs = TimeUnit::Microsecond;
  constexpr TimeUnit kNs = TimeUnit::Nanosecond;
  // Day 95'026'237 is the first past the calendar, so its midnight less one second is the last
  // valid second. The LL keeps the product from overflowing a 32-bit int.
  constexpr int64_t kLastSecond = 95'026'237LL * 86'400 - 1;  // +262142-12-31 23:59:59
  constexpr int64_t kFirstSecond = -96'465'292LL * 86'400;    // -262143-01-01 00:00:00
  struct Case {
    int64_t value;
    TimeUnit unit;
    std::string_view want;
  };
  // clang-format off
  const Case cases[] = {
      {0, kS, "1970-01-01 00:00:00"}, {1'500, kMs, "1970-01-01 00:00:01.500"},
      {-1, kUs, "1969-12-31 23:59:59.999999"}, {1'000, kUs, "1970-01-01 00:00:00.001"},
      {1, kNs, "1970-01-01 00:00:00.000000001"}, {1'000, kNs, "1970-01-01 00:00:00.000001"},
      {1'000'000, kNs, "1970-01-01 00:00:00.001"}, {1'000'000'000, kNs, "1970-01-01 00:00:01"},
      {-1, kS, "1969-12-31 23:59:59"}, {-1, kMs, "1969-12-31 23:59:59.999"},
      {-1, kNs, "1969-12-31 23:59:59.999999999"},
      {1'704'164'645'123, kMs, "2024-01-02 03:04:05.123"},
      {INT64_MAX, kNs, "2262-04-11 23:47:16.854775807"},
      {INT64_MIN, kNs, "1677-09-21 00:12:43.145224192"},
      {-62'167'219'200, kS, "0000-01-01 00:00:00"},
      {-62'167'219'201, kS, "-0001-12-31 23:59:59"},
      // the ends of the calendar; beyond them the plain number
      {kLastSecond, kS, "+262142-12-31 23:59:59"}, {kFirstSecond, kS, "-262143-01-01 00:00:00"},
      {kLastSecond + 1, kS, "8210266876800"}, {kFirstSecond - 1, kS, "-8334601228801"},
      {INT64_MAX, kS, "9223372036854775807"}, {INT64_MIN, kS, "-9223372036854775808"},
      {INT64_MAX, kMs, "9223372036854775807"}, {INT64_MIN, kUs, "-9223372036854775808"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_timestamp(c.value, c.unit), c.want);
  }
}

}  // namespace
}  // namespace tarvex_core
