#include <string>

#include <gtest/gtest.h>

#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

constexpr std::nullopt_t kNone = std::nullopt;

constexpr i128 pow10(int exponent) {
  i128 value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

constexpr i128 kI128Max = static_cast<i128>((u128(1) << 127) - 1);
constexpr i128 kI128Min = -kI128Max - 1;

// gtest prints an i128 as bytes; this prints it in decimal.
std::string text_of(const std::optional<i128>& value) {
  return value ? format_decimal128(*value, 0) : std::string("none");
}

TEST(ParseDecimal128, ScaledAndTruncated) {
  struct Case {
    std::string text;
    uint8_t scale;
    std::optional<i128> want;
  };
  const std::string nines38(38, '9');
  const std::string nines37(37, '9');
  // clang-format off
  const Case cases[] = {
      // integer and fraction parts, either may be empty
      {"1.", 2, 100}, {".5", 2, 50}, {"-.5", 1, -5}, {"+.5", 1, 5}, {"5.", 0, 5}, {"12", 0, 12},
      {"-12.34", 2, -1234}, {"0", 5, 0}, {"-0", 0, 0}, {"0.000", 3, 0},
      {"007.50", 3, 7500}, {"000000000000000000000000000000000000000000001", 0, 1},
      // fraction digits beyond the scale are dropped, never rounded
      {"0.999", 2, 99}, {"-0.5", 0, 0}, {"1.23456", 2, 123}, {"-9.99", 1, -99},
      // either side of 18 digits with the scale, where 64-bit arithmetic ends
      {std::string(18, '9'), 0, pow10(18) - 1}, {std::string(19, '9'), 0, pow10(19) - 1},
      {"-" + std::string(16, '9') + ".999", 2, -(pow10(18) - 1)},
      {std::string(17, '9') + ".99", 2, pow10(19) - 1}, {"0.5", 17, 5 * pow10(16)},
      {"1.5", 17, 15 * pow10(16)}, {"1.5", 18, 15 * pow10(17)},
      {"-.123456789", 18, -123456789 * pow10(9)},
      {std::string(20, '0') + "12.3", 1, 123}, {"18446744073709551616", 0, (i128{1} << 64)},
      // trimmed by Unicode White_Space
      {" 12.5 ", 3, 12'500}, {"\xc2\xa0\t-1.5\xe2\x80\x83", 1, -15},
      // refused: nothing to read, signs, points, exponents, inner space, separators
      {"", 0, kNone}, {"  ", 0, kNone}, {".", 2, kNone}, {"+", 0, kNone}, {"-", 0, kNone},
      {"-.", 0, kNone}, {"+-1", 0, kNone}, {"--1", 0, kNone}, {"1-", 0, kNone},
      {"1.2.3", 2, kNone}, {"1e5", 0, kNone}, {"1 000", 0, kNone}, {"1,5", 1, kNone},
      {"1_000", 0, kNone}, {"0x10", 0, kNone}, {"1.5 x", 1, kNone}, {"\xd9\xa1", 0, kNone},
      // the largest magnitude precision 38 holds, at several scales
      {nines38, 0, pow10(38) - 1}, {"-" + nines38, 0, -(pow10(38) - 1)},
      {nines37 + ".9", 1, pow10(38) - 1}, {"9." + nines37, 37, pow10(38) - 1},
      {"0." + nines38, 38, pow10(38) - 1}, {"0.1", 38, pow10(37)}, {"-0.00001", 38, -pow10(33)},
      // 10^38 or more does not fit precision 38, also where it would fit 128 bits
      {"1" + std::string(38, '0'), 0, kNone}, {"1", 38, kNone}, {"-1", 38, kNone},
      {nines37, 1, pow10(38) - 10}, {nines38, 1, kNone}, {"10", 37, kNone},
      {"170141183460469231731687303715884105727", 0, kNone},
      {"-170141183460469231731687303715884105728", 0, kNone},
      {"1" + std::string(39, '0'), 0, kNone},
      // an integer part of 40 digits; 10^37 at scale 2
      {std::string(40, '1'), 0, kNone}, {"1" + std::string(37, '0'), 2, kNone},
      // a scale beyond 38 cannot be a column's; nothing parses at it
      {"0", 39, kNone}, {"1", 255, kNone},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at scale " << int{c.scale});
    const std::optional<i128> got = parse_decimal128(c.text, c.scale);
    EXPECT_EQ(text_of(got), text_of(c.want));
  }
}

TEST(FormatDecimal128, PointPlacedByScale) {
  struct Case {
    i128 value;
    uint8_t scale;
    std::string_view want;
  };
  // clang-format off
  const Case cases[] = {
      {5, 2, "0.05"}, {-5, 2, "-0.05"}, {0, 3, "0.000"}, {0, 0, "0"}, {12'345, 2, "123.45"},
      {-12'340, 3, "-12.340"}, {100, 0, "100"}, {-100, 0, "-100"}, {123, 3, "0.123"},
      {-1, 38, "-0.00000000000000000000000000000000000001"},
      {pow10(38) - 1, 38, "0.99999999999999999999999999999999999999"},
      {pow10(19), 0, "10000000000000000000"}, {pow10(19) - 1, 0, "9999999999999999999"},
      {kI128Max, 0, "170141183460469231731687303715884105727"},
      {kI128Min, 0, "-170141183460469231731687303715884105728"},
      {kI128Min, 38, "-1.70141183460469231731687303715884105728"},
      {kI128Max, 39, "0.170141183460469231731687303715884105727"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_decimal128(c.value, c.scale), c.want);
  }
}

}  // namespace
}  // namespace tarvex_core
