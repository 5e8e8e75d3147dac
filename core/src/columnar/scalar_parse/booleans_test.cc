#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

TEST(ParseBoolExact, OnlyTheTwoLowercaseWords) {
  struct Case {
    std::string_view text;
    uint8_t want;
  };
  // clang-format off
  const Case cases[] = {
      {"true", 1}, {"false", 0},
      // case-sensitive, untrimmed, no other spellings
      {"True", 2}, {"FALSE", 2}, {" true", 2}, {"true ", 2}, {"1", 2}, {"yes", 2}, {"", 2},
      {"tru", 2}, {"truee", 2},
      // one byte off in the first four, in the last, or in the length
      {"fals", 2}, {"falsy", 2}, {"xalse", 2}, {"trUe", 2}, {"trues", 2}, {"falsee", 2},
      {std::string_view("true\0", 5), 2}, {std::string_view("fa\0se", 5), 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_bool_exact(c.text), c.want);
  }
}

TEST(IsBoolLike, LowercasedSixWords) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // clang-format off
  const Case cases[] = {
      // the six words in any letter case
      {"0", true}, {"1", true}, {"no", true}, {"NO", true}, {"Yes", true}, {"yes", true},
      {"TRUE", true}, {"tRuE", true}, {"false", true}, {"FALSE", true},
      // untrimmed, no abbreviations, no other numbers
      {" 1", false}, {"1 ", false}, {"y", false}, {"n", false}, {"t", false}, {"2", false},
      {"00", false}, {"", false}, {"yess", false}, {"falsey", false},
      // non-ASCII look-alikes: fullwidth letters, Turkish dotted capital I, Kelvin sign
      {"\xef\xbd\x99\xef\xbd\x85\xef\xbd\x93", false}, {"\xc4\xb0", false}, {"\xe2\x84\xaa", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_bool_like(c.text), c.want);
  }
}

// The ASCII comparison is exact only if no non-ASCII character lowercases into the letters of
// the six words; ICU's full lowercase mapping over every code point says whether that holds.
TEST(IsBoolLike, NoNonAsciiCharacterLowercasesIntoTheWords) {
  const std::u16string_view word_letters = u"01noyestruefals";
  for (UChar32 cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (U_IS_SURROGATE(cp)) continue;
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, cp);
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lower, 8, source, source_length, "", &status);
    ASSERT_TRUE(U_SUCCESS(status)) << cp;
    bool only_word_letters = length > 0;
    for (int32_t i = 0; i < length; ++i) {
      if (word_letters.find(lower[i]) == std::u16string_view::npos) only_word_letters = false;
    }
    EXPECT_FALSE(only_word_letters) << "U+" << std::hex << cp;
  }
}

TEST(TrimWhiteSpace, BothEndsByUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // clang-format off
  const Case cases[] = {
      {"", ""}, {"a", "a"}, {"  ", ""}, {" a b ", "a b"}, {"\t\n\v\f\ra\r\n", "a"},
      // two-byte and three-byte White_Space: NEL, NO-BREAK SPACE, OGHAM, EN QUAD..HAIR SPACE,
      // LINE and PARAGRAPH SEPARATOR, NARROW NBSP, MEDIUM MATHEMATICAL SPACE, IDEOGRAPHIC SPACE
      {"\xc2\x85\xc2\xa0x\xc2\xa0\xc2\x85", "x"}, {"\xe1\x9a\x80x\xe1\x9a\x80", "x"},
      {"\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\x8a", "x"}, {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},
      {"\xe2\x80\xafx\xe2\x81\x9f", "x"}, {"\xe3\x80\x80x\xe3\x80\x80", "x"},
      // not White_Space: ZERO WIDTH SPACE, ZERO WIDTH NO-BREAK SPACE, MONGOLIAN VOWEL SEPARATOR,
      // and characters sharing lead bytes with the spaces
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"}, {"x\xef\xbb\xbf", "x\xef\xbb\xbf"},
      {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"}, {"\xc2\xa9x\xc2\xa9", "\xc2\xa9x\xc2\xa9"},
      {"x\xe2\x80\x94", "x\xe2\x80\x94"},
      // truncated or malformed sequences are left alone
      {"\xe2\x80", "\xe2\x80"}, {"\xc2", "\xc2"}, {"\x85x\x85", "\x85x\x85"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.want);
  }
}

// Every White_Space code point by ICU is trimmed, and no other.
TEST(TrimWhiteSpace, AgreesWithIcuOnEveryCodePoint) {
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    if (U_IS_SURROGATE(cp)) continue;
    std::string encoded;
    if (cp < 0x80) {
      encoded.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      encoded = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      encoded = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      encoded = {
          static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    const bool white = u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE);
    const std::string text = encoded + "x" + encoded;
    ASSERT_EQ(trim_white_space(text), white ? "x" : std::string_view(text))
        << "U+" << std::hex << cp;
  }
}

}  // namespace
}  // namespace tarvex_core
