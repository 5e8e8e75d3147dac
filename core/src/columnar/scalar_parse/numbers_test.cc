#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

constexpr std::nullopt_t kNone = std::nullopt;
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t bits_of(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(ParseI64, WholeTextOrNothing) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  };
  // clang-format off
  const Case cases[] = {
      // accepted: signs, leading zeros, the limits
      {"0", 0}, {"007", 7}, {"-0", 0}, {"+5", 5}, {"-12", -12},
      {"000000000000000000000000000042", 42},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"+9223372036854775807", INT64_MAX},
      // refused: one past the limits
      {"9223372036854775808", kNone}, {"-9223372036854775809", kNone},
      {"99999999999999999999", kNone},
      // refused: whitespace, separators, fractions, exponents, hexadecimal
      {" 1", kNone}, {"1 ", kNone}, {"\t1", kNone}, {"1_000", kNone}, {"1,000", kNone},
      {"1.0", kNone}, {"1e3", kNone}, {"0x10", kNone},
      // refused: signs without digits, doubled or mixed signs, non-ASCII digits
      {"", kNone}, {"+", kNone}, {"-", kNone}, {"+-1", kNone}, {"-+1", kNone}, {"++1", kNone},
      {"--1", kNone}, {"\xd9\xa1", kNone},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_i64(c.text), c.want);
    EXPECT_EQ(internal::parse_i64_general(c.text), c.want);  // past the inline fast path
  }
}

// Every length and digit pattern the word-at-a-time reading meets, against from_chars.
TEST(ParseI64, FastPathAgreesWithFromChars) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 200'000; ++i) {
    std::string text = random() % 3 == 0 ? "-" : random() % 2 == 0 ? "+" : "";
    const size_t digits = 1 + random() % 20;
    for (size_t d = 0; d < digits; ++d) {
      text.push_back(random() % 60 == 0 ? "/:a "[random() % 4]
                                        : static_cast<char>('0' + random() % 10));
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(parse_i64(text), internal::parse_i64_general(text));
  }
}

// std::from_chars, with the one "+" it does not take dropped first.
std::optional<int64_t> i64_by_from_chars(std::string_view text) {
  const char* first = text.data();
  const char* const last = first + text.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

// Lengths 1 to 22 with signs, leading zeros, values at and past both limits and stray bytes,
// against std::from_chars; each text also at the very end of a page, where a word read past the
// text would fault.
TEST(ParseI64, AgreesWithFromCharsAtEveryLengthAndBoundary) {
  std::mt19937_64 rng(11);
  constexpr size_t kPage = 4096;
  std::vector<char> pages(3 * kPage);
  const uintptr_t second_page =
      (reinterpret_cast<uintptr_t>(pages.data()) + 2 * kPage) & ~(kPage - 1);
  char* const page_end = reinterpret_cast<char*>(second_page);
  const std::string limits[] = {
      "9223372036854775807", "9223372036854775808",  "9223372036854775806",  "9223372036854775817",
      "9999999999999999999", "10000000000000000000", "18446744073709551616", "1000000000000000000"};
  for (int i = 0; i < 300'000; ++i) {
    std::string text = rng() % 3 == 0 ? "-" : rng() % 4 == 0 ? "+" : "";
    text.append(rng() % 6 == 0 ? rng() % 4 : 0, '0');
    if (rng() % 5 == 0) {
      text += limits[rng() % std::size(limits)];
    } else {
      const size_t digits = 1 + rng() % 20;
      for (size_t d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + rng() % 10));
    }
    if (rng() % 8 == 0) {  // a stray byte in, or one byte out
      const char strays[] = "/:+- .a\x80\xff";
      const size_t at = rng() % (text.size() + 1);
      if (rng() % 2)
        text.insert(at, 1, strays[rng() % (sizeof strays - 1)]);
      else if (at < text.size())
        text.erase(at, 1);
    }
    const std::optional<int64_t> want = i64_by_from_chars(text);
    SCOPED_TRACE(text);
    ASSERT_EQ(parse_i64(text), want);
    char* const at_page_end = page_end - text.size();
    std::memcpy(at_page_end, text.data(), text.size());
    ASSERT_EQ(parse_i64(std::string_view(at_page_end, text.size())), want);
  }
}

TEST(ParseF64, AcceptedLanguage) {
  struct Case {
    std::string_view text;
    double want;
  };
  // clang-format off
  const Case cases[] = {
      // decimal numbers with optional sign, point and exponent
      {"0", 0.0}, {"1.", 1.0}, {".5", 0.5}, {"+.5", 0.5}, {"-2.25", -2.25}, {"1e3", 1000.0},
      {"1E+3", 1000.0}, {"1e-3", 0.001}, {"+1.5e2", 150.0}, {"007.50", 7.5},
      // correct rounding, also of long digit strings
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      // beyond the range: an infinity or a zero with the text's sign
      {"1e400", kInf}, {"-1e400", -kInf}, {"1.7976931348623159e308", kInf},
      {"1e99999999999999999999", kInf}, {"123456789e-999999999999", 0.0},
      {"1e-400", 0.0}, {"0.000e-400", 0.0}, {"0e99999", 0.0},
      // half the smallest subnormal rounds to zero (ties to even), just above it does not
      {// exactly 2^-1075
       "2.47032822920623272088284396434110686182529901307162382212792841250337753635104375932649"
       "9181808179961898982823477228588654633283551779698981993873980053909390631503565951557022"
       "6392290858392449105184435931802849936536152500319370457678249219365623669863658480757001"
       "5857692699037063119282795585513329278343384093519780155312465972635795746227664652728272"
       "2005637400648549997709659947045402082816622623785739345073633900796776193057750674017632"
       "4673600968951340535537458516661134223766678604162159680461914467291840300530057530849048"
       "7653917113865916462395249126236538818796362393732804238910186723484976682350898633885879"
       "2562830275599565752445550725518931369083625477918694866799496832404970582102851318545139"
       "6213837722826145437693412532098591327667236328125e-324",
       0.0},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      // the special words in any letter case
      {"inf", kInf}, {"INF", kInf}, {"+Infinity", kInf}, {"-Infinity", -kInf}, {"iNfInItY", kInf},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const std::optional<double> got :
         {parse_f64(c.text), internal::parse_f64_general(c.text)}) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(bits_of(*got), bits_of(c.want));
    }
  }
}

TEST(ParseF64, SignedZeroAndNaN) {
  EXPECT_TRUE(std::signbit(*parse_f64("-0")));
  EXPECT_TRUE(std::signbit(*parse_f64("-1e-400")));
  EXPECT_FALSE(std::signbit(*parse_f64("1e-400")));
  for (std::string_view text : {"nan", "NaN", "NAN", "+nan", "-nan", "-NaN"}) {
    SCOPED_TRACE(text);
    const std::optional<double> got = parse_f64(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(std::isnan(*got));
    EXPECT_EQ(std::signbit(*got), text[0] == '-');
  }
}

TEST(ParseF64, RefusedTexts) {
  // clang-format off
  const std::string_view texts[] = {
      // whitespace anywhere
      " 1", "1 ", "1 000", "\t1.5",
      // empty, signs alone or doubled, a lone point
      "", "+", "-", "+-1", "-+1", "++1", ".", "-.", "+.",
      // exponent without digits, hexadecimal, separators, stray letters
      "1e", "1e+", "1e-", "e5", "0x10", "0x1p3", "1_000", "1,5", "1.5f", "1..2",
      // special words cut short, extended or with a payload
      "infinit", "infinityy", "in", "nan1", "nann", "nan()", "nan(123)", "-nan(abc)", "+-inf",
  };
  // clang-format on
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_f64(text), kNone);
    EXPECT_EQ(internal::parse_f64_general(text), kNone);
  }
}

// Random texts of the grammar's shapes and of near misses: the one-pass parser must agree with
// the general parser (a "+" dropped, then from_chars and the checks around it) on acceptance
// and bit for bit on the value, NaN sign included.
std::string random_f64_text(std::mt19937_64& rng) {
  const auto below = [&rng](uint64_t n) { return rng() % n; };
  const auto digits = [&](size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + below(10)));
    return out;
  };
  std::string text;
  const char* const signs[] = {"", "", "", "-", "+", "+-", "-+", "--"};
  text += signs[below(8)];
  switch (below(6)) {
    case 0: {  // shortest round-trip digits of a random double, positional or scientific
      uint64_t bits = rng();
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) value = 1.5;
      if (below(2) == 0) value = std::ldexp(static_cast<double>(rng() >> 11), -int(below(80)));
      char buffer[400];
      const auto format = below(2) ? std::chars_format::scientific : std::chars_format::fixed;
      text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, format).ptr);
      break;
    }
    case 1:
    case 2: {  // digits, point, digits, exponent, with leading zeros and 17 to 19 digit mantissas
      const size_t total = below(4) == 0 ? below(30) : 17 + below(3);
      const size_t point = below(total + 2);
      std::string body = std::string(below(3) == 0 ? below(4) : 0, '0') + digits(total);
      if (point <= body.size() && below(4) != 0) body.insert(point, ".");
      text += body;
      if (below(3) == 0) {
        text += below(2) ? "e" : "E";
        text += signs[below(5)];
        text += below(8) == 0 ? digits(below(12)) : digits(below(4));
      }
      break;
    }
    case 3: {  // special words in mixed case, cut short or extended
      const char* const words[] = {"nan", "inf", "infinity", "infinit", "nan(1)", "nann", "in"};
      for (const char* c = words[below(7)]; *c != '\0'; ++c) {
        text.push_back(below(2) ? static_cast<char>(*c & ~0x20) : *c);
      }
      break;
    }
    case 4: {  // near the ends of the double range
      // clang-format off
      const char* const bodies[] = {"1.7976931348623157e308", "1.7976931348623159e308",
                                    "2.4703282292062327e-324", "2.4703282292062328e-324",
                                    "4.9406564584124654e-324", "1e-400", "1e400", "0e999"};
      // clang-format on
      text += bodies[below(8)];
      break;
    }
    default: {  // short decimals
      text += digits(1 + below(6));
      if (below(2)) text += "." + digits(below(6));
      break;
    }
  }
  if (below(4) == 0 && !text.empty()) {  // a stray character in, or one character out
    const char strays[] = " .eE+-x_p,1a\t";
    const size_t at = below(text.size() + 1);
    if (below(2))
      text.insert(at, 1, strays[below(sizeof strays - 1)]);
    else if (at < text.size())
      text.erase(at, 1);
  }
  return text;
}

TEST(ParseF64, AgreesWithGeneralParserOnRandomTexts) {
  std::mt19937_64 rng(20261218);
  int accepted = 0;
  for (int i = 0; i < 300'000; ++i) {
    const std::string text = random_f64_text(rng);
    const std::optional<double> want = internal::parse_f64_general(text);
    const std::optional<double> got = parse_f64(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
    if (want) {
      ASSERT_EQ(bits_of(*got), bits_of(*want)) << '"' << text << '"';
      ++accepted;
    }
  }
  // Both sides of the grammar were exercised.
  EXPECT_GT(accepted, 100'000);
  EXPECT_LT(accepted, 280'000);
}

// Texts that sit where rounding is hardest, checked bit for bit against std::from_chars: the
// digits of random doubles and of the midpoints between neighbours, cut to 15 to 25 significant
// digits, from the subnormals to the top of the range, in positional and scientific form.
TEST(ParseF64, AgreesWithFromCharsNearRoundingBoundaries) {
  std::mt19937_64 rng(7);
  char buffer[400];
  const auto check = [&](const char* end) {
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    double want = 0;
    const auto [stop, error] = std::from_chars(buffer, end, want);
    ASSERT_TRUE(error == std::errc() && stop == end) << text;
    const std::optional<double> got = parse_f64(text);
    ASSERT_TRUE(got.has_value()) << text;
    ASSERT_EQ(bits_of(*got), bits_of(want)) << text;
  };
  for (int i = 0; i < 400'000; ++i) {
    // Exponents over the whole range, the subnormals and both ends more often.
    const uint64_t exponent = i % 4 == 0   ? rng() % 2047
                              : i % 4 == 1 ? rng() % 64
                                           : 1900 + rng() % 147;
    uint64_t bits = (exponent << 52) | (rng() >> 12);
    if (i % 16 == 0) bits &= ~uint64_t{0xFFFF'FFFF};  // short mantissas
    if (i % 3 == 0) bits |= uint64_t{1} << 63;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    const long double midpoint =
        (static_cast<long double>(value) + std::nextafter(value, 2 * value)) / 2;
    const int digits = 14 + static_cast<int>(rng() % 11);
    char* const last = buffer + sizeof buffer;
    check(std::to_chars(buffer, last, value, std::chars_format::scientific, digits).ptr);
    check(std::to_chars(buffer, last, midpoint, std::chars_format::scientific, digits).ptr);
    check(std::to_chars(buffer, last, value).ptr);  // the shortest text
    if (exponent > 1000 && exponent < 1090) {       // positional, 1e-7 to 1e20
      check(std::to_chars(buffer, last, value, std::chars_format::fixed).ptr);
      check(std::to_chars(buffer, last, midpoint, std::chars_format::fixed, digits).ptr);
    }
  }
}

// The word-at-a-time reading of "digits.digits" with or without an exponent: every split of
// the digits around the point, runs of zeros after it, digit counts on both sides of the limit,
// exponents of none to four digits, and a stray byte at any place. Each text sits alone in a buffer
// of its own size, so the sanitizer build sees any read outside it.
TEST(ParseF64, PlainFractionsAgreeWithGeneralParser) {
  std::mt19937_64 rng(5);
  const auto digits = [&rng](size_t count, bool nonzero_first) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      out.push_back(
          static_cast<char>('0' + (i == 0 && nonzero_first ? 1 + rng() % 9 : rng() % 10)));
    }
    return out;
  };
  for (int i = 0; i < 300'000; ++i) {
    std::string text = rng() % 3 == 0 ? "-" : rng() % 8 == 0 ? "+" : "";
    const size_t integer_digits = rng() % 9;
    text += rng() % 2 == 0 ? std::string(integer_digits != 0, '0') : digits(integer_digits, true);
    text += '.';
    text.append(rng() % 12, '0');
    text += digits(rng() % 22, rng() % 2 == 0);
    if (rng() % 3 == 0) {
      text += "eE"[rng() % 2];
      text += std::array<const char*, 3>{"", "+", "-"}[rng() % 3];
      text += digits(rng() % 5, false);
    }
    if (rng() % 6 == 0) {  // a stray byte in place of one, or one more
      const char strays[] = "./:e+- \x80";
      const size_t at = rng() % text.size();
      const char stray = strays[rng() % (sizeof strays - 1)];
      if (rng() % 2)
        text[at] = stray;
      else
        text.insert(at, 1, stray);
    }
    const auto alone = std::make_unique<char[]>(text.size());
    std::memcpy(alone.get(), text.data(), text.size());
    const std::string_view view(alone.get(), text.size());
    const std::optional<double> want = internal::parse_f64_general(text);
    const std::optional<double> got = parse_f64(view);
    ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
    if (want) {
      ASSERT_EQ(bits_of(*got), bits_of(*want)) << '"' << text << '"';
    }
  }
}

TEST(IsNumeric, IntegerTestTrimsFloatTestDoesNot) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // clang-format off
  const Case cases[] = {
      // integers, trimmed, up to the signed 128-bit limits
      {"7", true}, {" 7 ", true}, {"\xc2\xa0-7\xe3\x80\x80", true}, {" +0 ", true},
      {" 170141183460469231731687303715884105727 ", true},
      {" -170141183460469231731687303715884105728 ", true},
      {" 170141183460469231731687303715884105728 ", false},
      // floats through the untrimmed float test
      {"1.5", true}, {"-3e7", true}, {"1e3", true}, {"NaN", true}, {"inf", true},
      {"123456789012345678901234567890123456789012345", true},
      {" 7.5 ", false}, {"7.5 ", false}, {" 1e3", false},
      {" 123456789012345678901234567890123456789012345", false},
      // neither
      {"", false}, {" ", false}, {"+", false}, {" - ", false}, {"1_0", false}, {"abc", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_numeric(c.text), c.want);
  }
}

}  // namespace
}  // namespace tarvex_core
