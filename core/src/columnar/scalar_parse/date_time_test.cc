#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "columnar/scalar_parse/internal.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

constexpr std::nullopt_t kNone = std::nullopt;

// 2024-01-02 at midnight and at 03:04:05, in seconds.
constexpr int64_t kJan2 = 1'704'153'600;
constexpr int64_t kJan2At030405 = 1'704'164'645;

TEST(ParseDate32, IsoDateAfterTrimming) {
  struct Case {
    std::string_view text;
    std::optional<int32_t> want;
  };
  // clang-format off
  const Case cases[] = {
      // plain dates, leap days, trimming by Unicode White_Space
      {"1970-01-01", 0}, {"1969-12-31", -1}, {"2020-02-29", 18'321},
      {"  2020-02-29 \t", 18'321}, {"\xc2\xa0" "2020-02-29\xe3\x80\x80", 18'321},
      {"2000-02-29", 11'016}, {"2024-02-29", 19'782},
      {"2021-02-29", kNone}, {"1900-02-29", kNone}, {"2023-04-31", kNone},
      // one-digit fields, whitespace before a numeric field
      {"2020-1-5", 18'266}, {"2020- 1- 5", 18'266}, {"2020-01-5", 18'266},
      // year 0, negative years, years of five digits or more need a sign
      {"0000-01-01", -719'528}, {"0-01-01", -719'528}, {"-0000-01-01", -719'528},
      {"-0001-12-31", -719'529}, {"0001-01-01", -719'162}, {"-4-02-29", -720'930},
      {"+10000-01-01", 2'932'897}, {"+2020-02-29", 18'321}, {"+002020-02-29", 18'321},
      {"10000-01-01", kNone}, {"20200-01-01", kNone},
      // the ends of the calendar
      {"-262143-01-01", -96'465'292}, {"+262142-12-31", 95'026'236},
      {"-262144-12-31", kNone}, {"+262143-01-01", kNone},
      {"+99999999999999999999999-01-01", kNone},
      // field ranges
      {"2020-00-10", kNone}, {"2020-13-01", kNone}, {"2020-01-00", kNone}, {"2020-01-32", kNone},
      // text left over, missing or malformed parts
      {"2020-02-29T00:00", kNone}, {"2020-02-29 00:00:00", kNone}, {"2020-02-290", kNone},
      {"2020-001-01", kNone}, {"2020/02/29", kNone}, {"2020-02", kNone}, {"2020-02-", kNone},
      {"", kNone}, {"  ", kNone}, {"-", kNone}, {"+-2020-01-01", kNone}, {"2020--01-01", kNone},
      {"20200229", kNone}, {"2020-1a-01", kNone},
      // ten bytes, one of them just outside the digits ('/' and ':' border them)
      {"202/-01-01", kNone}, {"2020-0:-01", kNone}, {"2020-01-/1", kNone}, {"2020-01-0:", kNone},
      {"?020-01-01", kNone}, {"2020+01-01", kNone}, {"2020-01.01", kNone},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date32(c.text), c.want);
  }
}

struct TimestampCase {
  std::string_view text;
  TimeUnit unit;
  std::optional<int64_t> want;
};

void expect_timestamps(std::optional<std::string_view> format,
                       std::initializer_list<TimestampCase> cases) {
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " in unit " << static_cast<int>(c.unit));
    EXPECT_EQ(parse_timestamp(c.text, c.unit, format), c.want);
  }
}

constexpr TimeUnit kS = TimeUnit::Second;
constexpr TimeUnit kMs = TimeUnit::Millisecond;
constexpr TimeUnit kUs = TimeUnit::Microsecond;
constexpr TimeUnit kNs = TimeUnit::Nanosecond;

TEST(ParseTimestamp, DefaultFormats) {
  // clang-format off
  expect_timestamps(std::nullopt, {
      // each default format; extra fraction digits are truncated
      {"2024-01-02T03:04:05.123456789", kMs, 1'704'164'645'123},
      {"2024-01-02 03:04:05.123456789", kMs, 1'704'164'645'123},
      {"2024-01-02", kMs, kJan2 * 1000},
      {"2024-01-02T03:04:05", kS, kJan2At030405},
      {"2024-01-02T03:04:05.123456789123", kNs, kJan2At030405 * 1'000'000'000 + 123'456'789},
      {"2024-01-02T03:04:05.5", kUs, kJan2At030405 * 1'000'000 + 500'000},
      {"2024-01-02T03:04:05.999", kS, kJan2At030405},
      {"  2024-01-02T03:04:05 \n", kS, kJan2At030405},
      // the space of the second format matches any run of whitespace, also none
      {"2024-01-02   03:04:05", kS, kJan2At030405},
      {"2024-01-02\t03:04:05", kS, kJan2At030405},
      {"2024-01-0203:04:05", kS, kJan2At030405},
      // one-digit fields and whitespace before numeric fields
      {"2024-1-2T3:4:5", kS, kJan2At030405},
      {"2024-01-02T 3: 4: 5", kS, kJan2At030405},
      // refused: zones, missing seconds, lowercase t, a point without digits, left-over text
      {"2024-01-02T03:04:05Z", kS, kNone},
      {"2024-01-02T03:04:05+01:00", kS, kNone},
      {"2024-01-02 03:04:05 UTC", kS, kNone},
      {"2024-01-02T03:04", kS, kNone},
      {"2024-01-02t03:04:05", kS, kNone},
      {"2024-01-02T03:04:05.", kS, kNone},
      {"2024-01-02T03:04:05.5x", kS, kNone},
      {"2024-01-02T", kS, kNone},
      {"2024-01-02 ", kS, kJan2},  // trimmed to the date
      {"2024-01-02TT03:04:05", kS, kNone},
      // field ranges
      {"2024-01-02T24:00:00", kS, kNone},
      {"2024-01-02T23:60:00", kS, kNone},
      {"2024-01-02T23:59:61", kS, kNone},
      {"2024-02-30T00:00:00", kS, kNone},
      {"", kS, kNone},
  });
  // clang-format on
}

TEST(ParseTimestamp, LeapSecondCarriesIntoTheNextSecond) {
  constexpr int64_t kLast2016 = 1'483'228'799;  // 2016-12-31T23:59:59
  // clang-format off
  expect_timestamps(std::nullopt, {
      {"2016-12-31T23:59:60", kS, kLast2016},
      {"2016-12-31T23:59:60.5", kS, kLast2016},
      {"2016-12-31T23:59:60.5", kMs, (kLast2016 + 1) * 1000 + 500},
      {"2016-12-31 23:59:60.999999", kUs, (kLast2016 + 1) * 1'000'000 + 999'999},
      {"2016-12-31T23:59:60.123456789", kNs, (kLast2016 + 1) * 1'000'000'000 + 123'456'789},
  });
  // clang-format on
}

TEST(ParseTimestamp, NanosecondsSaturateOutsideSixtyFourBits) {
  // clang-format off
  expect_timestamps(std::nullopt, {
      {"1500-01-01", kNs, INT64_MIN},
      {"2500-01-01", kNs, INT64_MAX},
      {"-262143-01-01", kNs, INT64_MIN},
      {"+262142-12-31T23:59:59.999999999", kNs, INT64_MAX},
      // the exact limits, the values just inside them and those just beyond
      {"1677-09-21T00:12:43.145224193", kNs, INT64_MIN + 1},
      {"1677-09-21T00:12:43.145224192", kNs, INT64_MIN},
      {"1677-09-21T00:12:43.145224191", kNs, INT64_MIN},
      {"1677-09-21 00:12:43.145224", kNs, INT64_MIN},
      {"1677-09-21T00:12:43.145225", kNs, INT64_MIN + 808},
      {"2262-04-11T23:47:16.854775806", kNs, INT64_MAX - 1},
      {"2262-04-11T23:47:16.854775807", kNs, INT64_MAX},
      {"2262-04-11T23:47:16.854775808", kNs, INT64_MAX},
      {"2262-04-11T23:47:16.8547758089", kNs, INT64_MAX},
      {"2262-04-11 23:47:16.854775", kNs, INT64_MAX - 807},
      {"2262-04-11T23:47:16.854776", kNs, INT64_MAX},
      {"2262-04-11T23:47:17", kNs, INT64_MAX},
      // the other units hold the whole calendar
      {"-262143-01-01", kUs, -96'465'292LL * 86'400 * 1'000'000},
      {"+262142-12-31T23:59:59.999999", kUs, (95'026'237LL * 86'400) * 1'000'000 - 1},
      {"1500-01-01", kS, -14'831'769'600},
  });
  // clang-format on
}

// A later instant never gives a smaller count, through the fixed shapes, the general parser and
// a custom format alike: nanosecond steps across both limits.
TEST(ParseTimestamp, NanosecondsNeverDecreaseAcrossTheLimits) {
  const TimestampFormat custom(std::string_view("%d.%m.%Y %H:%M:%S%.f"));
  struct Limit {
    const char* iso_second;
    const char* custom_second;
    int first_nanos;
  };
  for (const Limit limit : {Limit{"1677-09-21T00:12:43", "21.09.1677 00:12:43", 145'224'000},
                            Limit{"2262-04-11T23:47:16", "11.04.2262 23:47:16", 854'775'000}}) {
    std::optional<int64_t> previous;
    for (int nanos = limit.first_nanos; nanos < limit.first_nanos + 2'000; ++nanos) {
      const std::string fraction = "." + std::to_string(nanos);
      const std::string iso = limit.iso_second + fraction;
      const std::optional<int64_t> value = parse_timestamp(iso, kNs, std::nullopt);
      SCOPED_TRACE(iso);
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(parse_timestamp(" " + iso, kNs, std::nullopt), value);  // the general parser
      EXPECT_EQ(parse_timestamp(limit.custom_second + fraction, kNs, custom), value);
      if (previous) {
        EXPECT_GE(*value, *previous);
      }
      previous = value;
    }
  }
}

TEST(ParseTimestamp, CustomFormatThenTheDefaults) {
  // clang-format off
  expect_timestamps("%d/%m/%Y", {
      // a date-only format gives midnight
      {"02/01/2024", kS, kJan2},
      {"2/1/2024", kMs, kJan2 * 1000},
      // a custom format never excludes the defaults
      {"2024-01-02T00:00:00", kS, kJan2},
      {"2024-01-02", kS, kJan2},
      {"02/01/2024 03:04", kS, kNone},
      {"31/02/2024", kS, kNone},
  });
  // clang-format on
  // clang-format off
  expect_timestamps("%d/%m/%Y %H:%M:%S", {
      {"02/01/2024 03:04:05", kS, kJan2At030405},
      {"02/01/2024   03:04:05", kS, kJan2At030405},
      {"31/12/2016 23:59:60", kMs, 1'483'228'800'000},
      {"02/01/2024", kS, kNone},  // neither a match nor a default date
  });
  // clang-format on
}

TEST(ParseTimestamp, CustomFormatFields) {
  struct Case {
    std::string_view format;
    std::string_view text;
    std::optional<int64_t> want;  // in seconds, or milliseconds where the case says so
  };
  // clang-format off
  const Case cases[] = {
      // numeric fields back to back
      {"%Y%m%d%H%M%S", "20240102030405", kJan2At030405},
      {"%Y%m%d", "20240102", kJan2},
      // two-digit years: 1969 to 2068, or with a century
      {"%y-%m-%d", "24-01-02", kJan2},
      {"%y-%m-%d", "69-01-01", -365LL * 86'400},
      {"%y-%m-%d", "68-01-01", 35'794LL * 86'400},
      {"%C%y-%m-%d", "2024-01-02", kJan2},
      {"%C%y-%m-%d", "1999-12-31", 10'956 * 86'400},
      {"%Y %C %y %m %d", "2024 20 24 01 02", kJan2},
      {"%Y %C %m %d", "2024 19 01 02", kNone},
      {"%C/%m/%d", "20/01/02", kNone},  // a century alone names no year
      // month names, abbreviated or full, any letter case
      {"%b %d %Y", "Jan 02 2024", kJan2},
      {"%b %d %Y", "january 02 2024", kJan2},
      {"%h %d %Y", "JAN 2 2024", kJan2},
      {"%B %d, %Y", "February 29, 2024", 19'782 * 86'400},
      {"%B %d %Y", "Janu 02 2024", kNone},
      {"%b %d %Y", "Foo 02 2024", kNone},
      // padded day and hour, day of the year
      {"%m/%e/%Y", "01/ 2/2024", kJan2},
      {"%Y-%j", "2024-060", 19'782 * 86'400},
      {"%Y-%j", "2024-2", kJan2},
      {"%Y-%j", "2023-366", kNone},
      {"%Y-%j %m-%d", "2024-002 01-02", kJan2},
      {"%Y-%j %m-%d", "2024-003 01-02", kNone},
      // twelve-hour clock
      {"%Y-%m-%d %I:%M %p", "2024-01-02 12:30 AM", kJan2 + 30 * 60},
      {"%Y-%m-%d %I:%M %p", "2024-01-02 12:30 pm", kJan2 + 12 * 3600 + 30 * 60},
      {"%Y-%m-%d %I:%M %P", "2024-01-02 01:00 PM", kJan2 + 13 * 3600},
      {"%Y-%m-%d %l:%M %p", "2024-01-02  3:04 am", kJan2 + 3 * 3600 + 4 * 60},
      {"%Y-%m-%d %I:%M", "2024-01-02 12:15", kJan2 + 15 * 60},  // no %p: before noon
      {"%Y-%m-%d %I:%M %p", "2024-01-02 13:00 PM", kNone},
      {"%Y-%m-%d %H:%M %p", "2024-01-02 15:00 PM", kJan2 + 15 * 3600},
      {"%Y-%m-%d %H:%M %p", "2024-01-02 15:00 AM", kNone},
      // weekday names and numbers must agree with the date
      {"%a, %d %b %Y", "Tue, 02 Jan 2024", kJan2},
      {"%A %d %B %Y", "tuesday 02 january 2024", kJan2},
      {"%a, %d %b %Y", "Wed, 02 Jan 2024", kNone},
      {"%u %Y-%m-%d", "2 2024-01-02", kJan2},
      {"%w %Y-%m-%d", "2 2024-01-02", kJan2},
      {"%w %Y-%m-%d", "0 2024-01-07", kJan2 + 5 * 86'400},
      {"%u %Y-%m-%d", "3 2024-01-02", kNone},
      // composite fields
      {"%F %T", "2024-01-02 03:04:05", kJan2At030405},
      {"%D %R", "01/02/24 03:04", kJan2 + 3 * 3600 + 4 * 60},
      {"%c", "Tue Jan  2 03:04:05 2024", kJan2At030405},
      {"%Y-%m-%d%n%H:%M%t%S", "2024-01-02\n03:04  05", kJan2At030405},
      {"%Y-%m-%d%n%H:%M", "2024-01-0203:04", kJan2 + 3 * 3600 + 4 * 60},
      {"%d%%%m%%%Y", "02%01%2024", kJan2},
      {"%-d/%-m/%Y", "2/1/2024", kJan2},
      // missing time fields are zero
      {"%Y-%m-%d %H", "2024-01-02 03", kJan2 + 3 * 3600},
      {"%Y-%m-%d %H:%M", "2024-01-02 03:04", kJan2 + 3 * 3600 + 4 * 60},
      // literals match exactly, fields read twice must agree
      {"%Y-%m-%dT%H", "2024-01-02t03", kNone},
      {"%d %d/%m/%Y", "02 02/01/2024", kJan2},
      {"%d %d/%m/%Y", "03 02/01/2024", kNone},
      // zones are never applied: a zone field matches nothing
      {"%d/%m/%Y %H:%M:%S %z", "02/01/2024 03:04:05 +0100", kNone},
      {"%d/%m/%Y %H:%M:%S %Z", "02/01/2024 03:04:05 UTC", kNone},
      {"%d/%m/%Y %H:%M:%S%:z", "02/01/2024 03:04:05+01:00", kNone},
      {"%d/%m/%Y %H:%M:%S%#z", "02/01/2024 03:04:05+01", kNone},
      {"%+", "2024-01-02T03:04:05+00:00", kNone},
      {"%Y-%m-%d%z", "2024-01-02", kJan2},  // the default date still applies
      // formats that name no date, unknown fields, a lone percent sign
      {"%H:%M:%S", "03:04:05", kNone},
      {"%d/%m/%Y %Q", "02/01/2024 x", kNone},
      {"%d/%m/%Y %", "02/01/2024 %", kNone},
      {"%", "", kNone},
      {"", "", kNone},
      {"", "2024-01-02", kJan2},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " on " << c.text);
    EXPECT_EQ(parse_timestamp(c.text, kS, c.format), c.want);
  }
}

TEST(ParseTimestamp, CustomFormatFractions) {
  struct Case {
    std::string_view format;
    std::string_view text;
    std::optional<int64_t> want;  // nanoseconds after 2024-01-02T03:04:05
  };
  // clang-format off
  const Case cases[] = {
      // %f: digits as a fraction of a second, nine at most counted
      {"%d/%m/%Y %H:%M:%S.%f", "02/01/2024 03:04:05.5", 500'000'000},
      {"%d/%m/%Y %H:%M:%S.%f", "02/01/2024 03:04:05.123456", 123'456'000},
      {"%d/%m/%Y %H:%M:%S.%f", "02/01/2024 03:04:05.1234567891", 123'456'789},
      {"%d/%m/%Y %H:%M:%S.%f", "02/01/2024 03:04:05.", kNone},
      // %.f: optional
      {"%d/%m/%Y %H:%M:%S%.f", "02/01/2024 03:04:05", 0},
      {"%d/%m/%Y %H:%M:%S%.f", "02/01/2024 03:04:05.25", 250'000'000},
      {"%d/%m/%Y %H:%M:%S%.f", "02/01/2024 03:04:05.", kNone},
      // %.3f, %.6f, %.9f: a point and exactly that many digits
      {"%d/%m/%Y %H:%M:%S%.3f", "02/01/2024 03:04:05.123", 123'000'000},
      {"%d/%m/%Y %H:%M:%S%.6f", "02/01/2024 03:04:05.123456", 123'456'000},
      {"%d/%m/%Y %H:%M:%S%.9f", "02/01/2024 03:04:05.123456789", 123'456'789},
      {"%d/%m/%Y %H:%M:%S%.3f", "02/01/2024 03:04:05.12", kNone},
      {"%d/%m/%Y %H:%M:%S%.3f", "02/01/2024 03:04:05.1234", kNone},
      {"%d/%m/%Y %H:%M:%S%.3f", "02/01/2024 03:04:05", kNone},
      {"%d/%m/%Y %H:%M:%S%.4f", "02/01/2024 03:04:05.1234", kNone},
      // %3f, %6f, %9f: exactly that many digits
      {"%Y%m%d%H%M%S%3f", "20240102030405123", 123'000'000},
      {"%Y%m%d%H%M%S%6f", "20240102030405123456", 123'456'000},
      {"%Y%m%d%H%M%S%9f", "20240102030405123456789", 123'456'789},
      {"%Y%m%d%H%M%S%6f", "2024010203040512345", kNone},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " on " << c.text);
    const std::optional<int64_t> got = parse_timestamp(c.text, kNs, c.format);
    if (c.want) {
      EXPECT_EQ(got, kJan2At030405 * 1'000'000'000 + *c.want);
    } else {
      EXPECT_EQ(got, kNone);
    }
  }
}

// A custom format spelling out a default format reads what the default reads.
TEST(ParseTimestamp, DefaultFormatsSpelledOutAgree) {
  // clang-format off
  const std::string_view texts[] = {
      "2024-01-02T03:04:05.123456789", "2024-01-02 03:04:05.5", "2024-01-0203:04:05",
      "2024-1-2T3:4:5",  "+12024-01-02T03:04:05", "-0001-12-31 23:59:60.999",
      "2024-01-02",  "2024-01-02T03:04",  "2024-01-02 03:04:05.", "2024-01-02T03:04:05Z",
  };
  // clang-format on
  const std::string_view formats[] = {"%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d"};
  for (std::string_view format : formats) {
    for (std::string_view text : texts) {
      SCOPED_TRACE(testing::Message() << format << " on " << text);
      EXPECT_EQ(parse_timestamp(text, kNs, format), parse_timestamp(text, kNs, std::nullopt));
    }
  }
}

// The fixed shapes read inline ("YYYY-MM-DD", then "T" or a space, "HH:MM:SS" and a fraction)
// must read every text as the general parser does: each field over and just past its range, and
// texts a byte off, for dates of every year 0 to 9999.
TEST(ParseTimestamp, FixedShapesReadAsTheGeneralParser) {
  std::mt19937_64 random(17);
  const auto number = [&](std::string& out, unsigned high, int width) {
    unsigned value = static_cast<unsigned>(random() % (high + 2));
    if (random() % 30 == 0) value = 99;
    std::string digits = std::to_string(value);
    digits.insert(0, static_cast<size_t>(width) - std::min<size_t>(digits.size(), width), '0');
    out += digits;
  };
  const std::string_view strays = "0/:;-.T a\x80";
  int values = 0;
  for (int i = 0; i < 300'000; ++i) {
    std::string text;
    number(text, 9999, 4);
    text += '-';
    number(text, 12, 2);
    text += '-';
    number(text, 31, 2);
    if (random() % 4 != 0) {
      text += random() % 2 ? 'T' : ' ';
      number(text, 23, 2);
      text += ':';
      number(text, 59, 2);
      text += ':';
      number(text, 60, 2);
      if (random() % 2) {
        text += '.';
        for (uint64_t d = random() % 12; d > 0; --d) {
          text.push_back(static_cast<char>('0' + random() % 10));
        }
      }
    }
    if (random() % 10 == 0) text[random() % text.size()] = strays[random() % strays.size()];
    SCOPED_TRACE(text);
    const std::optional<int32_t> date = parse_date32(text);
    ASSERT_EQ(date, internal::parse_date32_general(text));
    for (const TimeUnit unit : {kS, kMs, kNs}) {
      const std::optional<int64_t> got = parse_timestamp(text, unit, std::nullopt);
      ASSERT_EQ(got, internal::parse_timestamp_general(text, unit, std::nullopt));
      values += got.has_value();
    }
  }
  EXPECT_GT(values, 100'000);  // the texts reach the values, not only the refusals
}

TEST(CivilCalendar, DaysAndDatesAgreeOverTheWholeRange) {
  using internal::civil_from_days;
  using internal::days_from_civil;
  EXPECT_EQ(days_from_civil(internal::kMinYear, 1, 1), internal::kMinDay);
  EXPECT_EQ(days_from_civil(internal::kMaxYear, 12, 31), internal::kMaxDay);
  int64_t previous = internal::kMinDay - 1;
  for (int64_t days = internal::kMinDay; days <= internal::kMaxDay; days += 997) {
    const internal::CivilDate date = civil_from_days(days);
    ASSERT_GE(date.month, 1u);
    ASSERT_LE(date.month, 12u);
    ASSERT_GE(date.day, 1u);
    ASSERT_LE(date.day, internal::days_in_month(date.year, date.month));
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days) << days;
    ASSERT_GT(days, previous);
    previous = days;
  }
}

}  // namespace
}  // namespace tarvex_core

namespace tarvex_core {
namespace {

// Texts that fit a format's fixed layout skip the walk; a padding flag, which means nothing to a
// parse, keeps a format from having a layout. Both must read every text alike, including texts
// with a field out of range, a wrong separator or a non-digit where a digit belongs.
TEST(ParseTimestamp, FixedLayoutReadsAsTheWalk) {
  struct Pair {
    std::string_view with_layout;
    std::string_view walked;
  };
  // clang-format off
  const Pair formats[] = {
      {"%d/%m/%Y %H:%M:%S", "%-d/%m/%Y %H:%M:%S"},
      {"%Y%m%d%H%M%S", "%-Y%m%d%H%M%S"},
      {"%F %T", "%-Y-%m-%d %H:%M:%S"},
      {"%D %R", "%-m/%d/%y %H:%M"},
      {"%C%y.%j", "%-C%y.%j"},
      {"%m-%d-%Y %I:%M", "%-m-%d-%Y %I:%M"},
      {"%d %d/%m/%Y", "%-d %d/%m/%Y"},  // a repeated field has no layout either
      {"%Y-%m-%d\t%H%%", "%-Y-%m-%d\t%H%%"},
  };
  // clang-format on
  std::mt19937_64 random(5);
  const std::string_view fragments = "0123456789012345678901234567890123456789/-: .%\tx";
  int values = 0;
  for (int i = 0; i < 200'000; ++i) {
    const Pair& pair = formats[random() % std::size(formats)];
    // A text shaped like the format: its literals, and random characters (mostly digits) in
    // place of each field, as wide as the field, sometimes one shorter or longer.
    std::string shape;
    for (size_t k = 0; k < pair.with_layout.size(); ++k) {
      const std::string_view rest = pair.with_layout.substr(k);
      // clang-format off
      if (rest.starts_with("%F")) shape += "%Y-%m-%d";
      else if (rest.starts_with("%T")) shape += "%H:%M:%S";
      else if (rest.starts_with("%D")) shape += "%m/%d/%y";
      else if (rest.starts_with("%R")) shape += "%H:%M";
      else if (rest.starts_with("%%")) shape += "%%";
      else if (rest[0] == '%') shape += rest.substr(0, 2);
      else shape += rest[0];
      // clang-format on
      if (rest[0] == '%') ++k;
    }
    std::string text;
    for (size_t k = 0; k < shape.size(); ++k) {
      if (shape[k] != '%' || shape[k + 1] == '%') {
        if (shape[k] == '%') ++k;
        text.push_back(random() % 50 == 0 ? fragments[random() % fragments.size()] : shape[k]);
        continue;
      }
      const char spec = shape[++k];
      const size_t width = spec == 'Y' ? 4 : spec == 'j' ? 3 : 2;
      const size_t length = width + (random() % 10 == 0 ? (random() % 3) - 1 : 0);
      for (size_t d = 0; d < length; ++d) {
        text.push_back(random() % 40 == 0 ? fragments[random() % fragments.size()]
                                          : static_cast<char>('0' + random() % 10));
      }
    }
    SCOPED_TRACE(testing::Message() << pair.with_layout << " on " << text);
    const std::optional<int64_t> got = parse_timestamp(text, TimeUnit::Second, pair.with_layout);
    ASSERT_EQ(got, parse_timestamp(text, TimeUnit::Second, pair.walked));
    values += got.has_value();
  }
  EXPECT_GT(values, 5'000);  // the texts reach the values, not only the refusals
}

// A format prepared once must read every text as the format text does: formats with and without
// a fixed layout, date-only ones, names, %p and %j, and no custom format at all. The texts follow
// the format's shape with random field values (some out of range, some a byte off), or are
// default-format texts that only the fallback takes.
TEST(ParseTimestamp, PreparedFormatReadsAsTheFormatText) {
  // clang-format off
  const std::optional<std::string_view> formats[] = {
      "%d/%m/%Y %H:%M:%S", "%Y%m%d%H%M%S", "%F %T", "%D %R", "%C%y.%j", "%Y-%m-%d",
      "%d.%m.%y",          "%Y %j",        "%I:%M:%S %p %d/%m/%Y",    "%d %b %Y %H:%M",
      "%a, %d %B %Y",      "%r %F",        "%Y-%m-%dT%H:%M:%S%.f",    "%-d/%m/%Y",
      "%c",                "%Y-%m-%d %z",  std::nullopt,
  };
  // clang-format on
  const std::vector<TimestampFormat> prepared(std::begin(formats), std::end(formats));
  constexpr std::string_view kMonths[] = {"Jan", "feb",  "MARCH", "April", "may",      "Jun", "jul",
                                          "Aug", "Sept", "oct",   "nov",   "December", "Foo"};
  constexpr std::string_view kWeekdays[] = {"Mon", "tuesday", "Wed",    "thu",
                                            "FRI", "sat",     "Sunday", "Xyz"};
  std::mt19937_64 random(11);
  const auto number = [&](std::string& out, int low, int high, int width) {
    int value = low + static_cast<int>(random() % static_cast<uint64_t>(high - low + 1));
    if (random() % 20 == 0) value = high + 1;
    std::string digits = std::to_string(value);
    while (static_cast<int>(digits.size()) < width && random() % 8 != 0) digits.insert(0, "0");
    out += digits;
  };
  const auto fill = [&](std::string_view format, std::string& out, auto& self) -> void {
    for (size_t k = 0; k < format.size(); ++k) {
      if (format[k] != '%' || k + 1 == format.size()) {
        out.push_back(random() % 60 == 0 ? "0/-: x"[random() % 6] : format[k]);
        continue;
      }
      char spec = format[++k];
      if (spec == '-' && k + 1 < format.size()) spec = format[++k];
      switch (spec) {
          // clang-format off
        case 'Y': number(out, 1890, 2110, 4); break;
        case 'C': number(out, 18, 21, 2); break;
        case 'y': case 'I': number(out, spec == 'y' ? 0 : 1, spec == 'y' ? 99 : 12, 2); break;
        case 'm': number(out, 1, 12, 2); break;
        case 'd': number(out, 1, 31, 2); break;
        case 'e': number(out, 1, 31, 1); break;
        case 'j': number(out, 1, 366, 3); break;
        case 'H': number(out, 0, 23, 2); break;
        case 'M': number(out, 0, 59, 2); break;
        case 'S': number(out, 0, 60, 2); break;
        case 'p': out += random() % 2 ? "PM" : "am"; break;
        case 'b': case 'B': out += kMonths[random() % std::size(kMonths)]; break;
        case 'a': case 'A': out += kWeekdays[random() % std::size(kWeekdays)]; break;
        case '.': k += 1; if (random() % 2) { out += "."; number(out, 0, 999'999, 6); } break;
        case 'z': out += "+0100"; break;
        case 'T': self("%H:%M:%S", out, self); break;
        case 'R': self("%H:%M", out, self); break;
        case 'D': self("%m/%d/%y", out, self); break;
        case 'F': self("%Y-%m-%d", out, self); break;
        case 'r': self("%I:%M:%S %p", out, self); break;
        case 'c': self("%a %b %e %H:%M:%S %Y", out, self); break;
        default: out.push_back(spec); break;
          // clang-format on
      }
    }
  };
  constexpr TimeUnit kUnits[] = {TimeUnit::Second, TimeUnit::Millisecond, TimeUnit::Microsecond,
                                 TimeUnit::Nanosecond};
  int values = 0;
  for (int i = 0; i < 300'000; ++i) {
    const size_t which = random() % std::size(formats);
    std::string text = random() % 30 == 0 ? " " : "";
    fill(random() % 8 == 0 || !formats[which] ? "%Y-%m-%d %H:%M:%S%.f" : *formats[which], text,
         fill);
    if (random() % 30 == 0) text += "\t";
    const TimeUnit unit = kUnits[random() % std::size(kUnits)];
    SCOPED_TRACE(testing::Message() << formats[which].value_or("(none)") << " on " << text);
    const std::optional<int64_t> got = parse_timestamp(text, unit, prepared[which]);
    ASSERT_EQ(got, parse_timestamp(text, unit, formats[which]));
    values += got.has_value();
  }
  EXPECT_GT(values, 50'000);  // the texts reach the values, not only the refusals
}

}  // namespace
}  // namespace tarvex_core
