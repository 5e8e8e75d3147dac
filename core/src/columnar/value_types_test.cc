/*
 * Pins the debug texts of field types, quoted strings and cell values, and the copy and ownership
 * rules of the two value types. The debug tests compare literal inputs with literal texts row by
 * row, and the quoting rules checked on their own also show up inside the timestamp formats and
 * text cells. The other tests change the source after a copy was taken and check that the copy
 * keeps its content. No state is shared between tests.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "columnar/cell_value.h"
#include "columnar/field_type.h"
#include "quoted_text.h"

namespace tarvex_core {
namespace {

// A timestamp built without arguments is in microseconds and has no format. A missing format
// prints None while an empty one prints Some(""), so the two stay distinguishable, and quotes and
// backslashes inside a format are escaped.
TEST(FieldTypeDebug, EachKind) {
  struct Case {
    FieldType type;
    std::string want;
  };
  const Case cases[] = {
      {FieldType::string(), "String"},
      {FieldType::int64(), "Int64"},
      {FieldType::float64(), "Float64"},
      {FieldType::boolean(), "Boolean"},
      {FieldType::dictionary(), "Dictionary"},
      {FieldType::date32(), "Date32"},
      {FieldType::timestamp(), "Timestamp(Microsecond, None)"},
      {FieldType::timestamp(TimeUnit::Nanosecond, "%Y-%m-%d %H:%M"),
       R"(Timestamp(Nanosecond, Some("%Y-%m-%d %H:%M")))"},
      {FieldType::timestamp(TimeUnit::Second, R"(a"b\c)"), R"(Timestamp(Second, Some("a\"b\\c")))"},
      {FieldType::timestamp(TimeUnit::Millisecond, ""), R"(Timestamp(Millisecond, Some("")))"},
      {FieldType::decimal128(0), "Decimal128(0)"},
      {FieldType::decimal128(38), "Decimal128(38)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(field_type_debug(c.type), c.want);
  }
}

TEST(FieldType, CopiesAreDeep) {
  FieldType original = FieldType::timestamp(TimeUnit::Second, "%Y");
  FieldType copy = original;
  // The change is made in place through the original's format, so a copy that shared the string
  // would read "%Y-%m" as well. The inequality below also shows that comparison takes the format
  // into account.
  original.format->append("-%m");
  EXPECT_EQ(*copy.format, "%Y");
  EXPECT_FALSE(copy == original);
}

// The text with a NUL is built with an explicit length of 14, because a plain literal would end at
// the NUL. "\xff" and "a" are separate literals since a hex escape would otherwise swallow the a
// as another digit. The lone \xc3 starts a two-byte character that never ends, so it becomes
// U+FFFD just like \xff.
TEST(QuotedText, Escapes) {
  struct Case {
    std::string text;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {"", R"("")"},
      {"plain 'single' quotes", R"("plain 'single' quotes")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("nul\0tab\tcr\rlf\n", 14), R"("nul\0tab\tcr\rlf\n")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      // non-printing: no-break space (Zs), zero-width space (Cf), line and paragraph separators,
      // private use, an unassigned code point
      {"\u00a0\u200b\u2028\u2029\ue000", R"("\u{a0}\u{200b}\u{2028}\u{2029}\u{e000}")"},
      {"\U000e0080", R"("\u{e0080}")"},
      // a combining acute accent is a grapheme extender; the letters print as they are
      {"e\u0301", R"("e\u{301}")"},
      {"Grüße, 東京 😀", R"("Grüße, 東京 😀")"},
      // bytes that are no UTF-8
      {"\xff" "a\xc3", R"("\u{fffd}a\u{fffd}")"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quoted_text(c.text), c.want);
  }
}

TEST(CellValueDebug, EachVariant) {
  struct Case {
    CellValue cell;
    std::string want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Case cases[] = {
      {CellValue::borrowed(""), R"(Str(""))"},
      {CellValue::owned("a\nb"), R"(Str("a\nb"))"},
      {CellValue::borrowed("x\"y"), R"(Str("x\"y"))"},
      {CellValue::int64(std::numeric_limits<int64_t>::min()), "Int64(-9223372036854775808)"},
      {CellValue::float64(1.0), "Float64(1.0)"},
      {CellValue::float64(0.1), "Float64(0.1)"},
      {CellValue::float64(-0.0), "Float64(-0.0)"},
      {CellValue::float64(1e-7), "Float64(1e-7)"},
      {CellValue::float64(1e-5), "Float64(1e-5)"},
      {CellValue::float64(1e-4), "Float64(0.0001)"},
      {CellValue::float64(1.5e20), "Float64(1.5e20)"},
      {CellValue::float64(1e16), "Float64(1e16)"},
      {CellValue::float64(9999999999999998.0), "Float64(9999999999999998.0)"},
      {CellValue::float64(123.456), "Float64(123.456)"},
      {CellValue::float64(-2.5e-300), "Float64(-2.5e-300)"},
      {CellValue::float64(nan), "Float64(NaN)"},
      {CellValue::float64(inf), "Float64(inf)"},
      {CellValue::float64(-inf), "Float64(-inf)"},
      {CellValue::boolean(false), "Bool(false)"},
      {CellValue::boolean(true), "Bool(true)"},
      {CellValue::date32(0), "Date32(0)"},
      {CellValue::date32(19000), "Date32(19000)"},
      {CellValue::timestamp(-5), "Timestamp(-5)"},
      {CellValue::null(), "Null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(cell_value_debug(c.cell), c.want);
  }
}

TEST(CellValue, BorrowedAndOwnedText) {
  std::string buffer = "abc";
  CellValue borrowed = CellValue::borrowed(buffer);
  EXPECT_FALSE(borrowed.is_owned());
  // Equal pointers, not just equal text, prove that no bytes were copied, so the buffer must
  // outlive the borrowed cell.
  EXPECT_EQ(borrowed.text().data(), buffer.data());

  CellValue owned = borrowed.to_owned();
  EXPECT_TRUE(owned.is_owned());
  // This overwrites the bytes the borrowed cell points at; the owned cell must still read "abc",
  // which shows that to_owned made its own copy.
  buffer[0] = 'z';
  EXPECT_EQ(owned.text(), "abc");
  CellValue moved = std::move(owned);
  EXPECT_EQ(moved.text(), "abc");
  // A cell without text goes through to_owned with its value unchanged.
  EXPECT_EQ(CellValue::int64(7).to_owned().as_int64(), 7);
}

}  // namespace
}  // namespace tarvex_core
