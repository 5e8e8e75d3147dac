#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

// gtest prints an i128 as bytes; this prints it in decimal.
std::string text_of(i128 value) { return format_decimal128(value, 0); }

TEST(ScalarRoundTrip, DecimalFormatThenParse) {
  std::mt19937_64 random(20240102);
  for (int i = 0; i < 300'000; ++i) {
    // Spread the digit counts evenly: a uniform 128-bit value almost always has 38 or 39 digits.
    const int digits = 1 + static_cast<int>(random() % 38);
    u128 bound = 1;
    for (int d = 0; d < digits; ++d) bound *= 10;
    const u128 wide = (u128(random()) << 64) | random();
    const auto magnitude = static_cast<i128>(wide % bound);
    const i128 value = (random() & 1) ? -magnitude : magnitude;
    const auto scale = static_cast<uint8_t>(random() % 39);
    const std::string text = format_decimal128(value, scale);
    const std::optional<i128> back = parse_decimal128(text, scale);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(text_of(*back), text_of(value)) << text;
  }
}

TEST(ScalarRoundTrip, DecimalsBeyondPrecisionDoNotComeBack) {
  const i128 min = -static_cast<i128>((u128(1) << 127) - 1) - 1;
  i128 ten_to_38 = 1;
  for (int d = 0; d < 38; ++d) ten_to_38 *= 10;
  for (uint8_t scale : {0, 2, 38}) {
    for (i128 value : {min, min + 1, -ten_to_38, ten_to_38, -(min + 1)}) {
      SCOPED_TRACE(format_decimal128(value, scale));
      EXPECT_EQ(parse_decimal128(format_decimal128(value, scale), scale), std::nullopt);
    }
  }
}

TEST(ScalarRoundTrip, F64TextThenParseGivesTheSameBits) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 300'000; ++i) {
    // Random bit patterns cover every exponent, subnormals included; every fourth value is a
    // short decimal, the common case.
    uint64_t bits = random();
    double value = 0;
    if (i % 4 == 0) {
      value = static_cast<double>(static_cast<int64_t>(random() % 2'000'000) - 1'000'000) / 1000;
      std::memcpy(&bits, &value, sizeof bits);
    }
    std::memcpy(&value, &bits, sizeof value);
    if (std::isnan(value)) continue;
    const std::string text = f64_text(value);
    const std::optional<double> back = parse_f64(text);
    ASSERT_TRUE(back.has_value()) << text;
    uint64_t back_bits = 0;
    std::memcpy(&back_bits, &*back, sizeof back_bits);
    ASSERT_EQ(back_bits, bits) << text;
    // The inline fast path and from_chars agree to the bit.
    const std::optional<double> general = internal::parse_f64_general(text);
    ASSERT_TRUE(general.has_value()) << text;
    ASSERT_EQ(std::memcmp(&*general, &*back, sizeof(double)), 0) << text;
  }
}

TEST(ScalarRoundTrip, EveryDateOfYearsZeroTo9999) {
  constexpr int32_t kFirst = -719'528;  // 0000-01-01
  constexpr int32_t kLast = 2'932'896;  // 9999-12-31
  for (int32_t days = kFirst; days <= kLast; ++days) {
    const std::string text = format_date32(days);
    ASSERT_EQ(parse_date32(text), days) << text;
    // A space in front takes the general path past the fixed-shape one.
    if (days % 7 == 0) {
      ASSERT_EQ(parse_date32(" " + text), days) << text;
    }
  }
}

TEST(ScalarRoundTrip, TimestampFormatThenParseInEachUnit) {
  std::mt19937_64 random(7);
  constexpr int64_t kFirstSecond = -96'465'292LL * 86'400;
  constexpr int64_t kLastSecond = 95'026'237LL * 86'400 - 1;
  for (TimeUnit unit :
       {TimeUnit::Second, TimeUnit::Millisecond, TimeUnit::Microsecond, TimeUnit::Nanosecond}) {
    const int64_t per_second = unit == TimeUnit::Second        ? 1
                               : unit == TimeUnit::Millisecond ? 1'000
                               : unit == TimeUnit::Microsecond ? 1'000'000
                                                               : 1'000'000'000;
    for (int i = 0; i < 50'000; ++i) {
      // A second of the calendar and a step within it; nanoseconds reach only 1677 to 2262.
      const int64_t second =
          kFirstSecond + static_cast<int64_t>(random() % (kLastSecond - kFirstSecond + 1));
      const i128 wide = static_cast<i128>(second) * per_second +
                        static_cast<int64_t>(random() % static_cast<uint64_t>(per_second));
      const int64_t value = wide >= INT64_MIN && wide <= INT64_MAX ? static_cast<int64_t>(wide)
                                                                   : static_cast<int64_t>(random());
      const std::string text = format_timestamp(value, unit);
      ASSERT_EQ(parse_timestamp(text, unit, std::nullopt), value) << text;
      ASSERT_EQ(parse_timestamp(" " + text, unit, std::nullopt), value) << text;
    }
  }
}

}  // namespace
}  // namespace tarvex_core

namespace tarvex_core {
namespace {

// Random texts from the characters the parsers care about, cut at random lengths (so multi-byte
// white space is also cut short), and random custom formats: nothing crashes or reads past the
// text, and what parses keeps its invariants.
TEST(ScalarRoundTrip, RandomTextsAndFormatsAreSafe) {
  std::mt19937_64 random(99);
  const std::string_view alphabet = "0123456789012345-+.:T /%eEnaifZz\t\xc2\xa0\xe2\x80\x83";
  // clang-format off
  const std::string_view format_fragments[] = {
      "%Y", "%m", "%d", "%H", "%M", "%S", "%y", "%C", "%j", "%e", "%b", "%B", "%a", "%A", "%p",
      "%I", "%f", "%.f", "%.3f", "%6f", "%T", "%F", "%D", "%R", "%c", "%n", "%%", "%z", "%",
      "%-d", "%.", "%3", "-", ":", " ", "/", "T", "\xc2\xa0",
  };
  // clang-format on
  i128 ten_to_38 = 1;
  for (int d = 0; d < 38; ++d) ten_to_38 *= 10;
  for (int i = 0; i < 200'000; ++i) {
    std::string text;
    const size_t length = random() % 24;
    for (size_t k = 0; k < length; ++k) text.push_back(alphabet[random() % alphabet.size()]);
    std::string format;
    const size_t fragments = random() % 8;
    for (size_t k = 0; k < fragments; ++k)
      format += format_fragments[random() % std::size(format_fragments)];
    // Exact-size copies, so that a read past the end is a read past the allocation.
    const auto owned_text = std::make_unique<char[]>(text.size());
    std::memcpy(owned_text.get(), text.data(), text.size());
    const std::string_view view(owned_text.get(), text.size());
    const auto owned_format = std::make_unique<char[]>(format.size());
    std::memcpy(owned_format.get(), format.data(), format.size());
    const std::string_view format_view(owned_format.get(), format.size());

    (void)parse_i64(view);
    (void)parse_f64(view);
    (void)is_numeric(view);
    (void)is_bool_like(view);
    (void)trim_white_space(view);
    if (const std::optional<int32_t> days = parse_date32(view)) {
      ASSERT_EQ(parse_date32(format_date32(*days)), days) << text;
    }
    for (TimeUnit unit : {TimeUnit::Second, TimeUnit::Nanosecond}) {
      (void)parse_timestamp(view, unit, std::nullopt);
      (void)parse_timestamp(view, unit, format_view);
    }
    const auto scale = static_cast<uint8_t>(random() % 40);
    if (const std::optional<i128> value = parse_decimal128(view, scale)) {
      ASSERT_LT(*value, ten_to_38) << text;
      ASSERT_GT(*value, -ten_to_38) << text;
    }
  }
}

}  // namespace
}  // namespace tarvex_core
