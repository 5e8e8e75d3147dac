/*
 * Exercises row filtering, exact decimal comparison and single-cell reads on small in-memory
 * tables. A test fills a `Columns` value through `add`, which keeps the column list and the name
 * index in step, then asks `keeps` for a filter's verdict on one row or `text` for a cell's text
 * form. Most tests are tables of cases run in a loop, with a trace that names the failing case.
 * Rows default to 0, so many columns hold a single cell. One test breaks the name index on
 * purpose, so that reading a certain child throws and the order of evaluation becomes visible.
 */
#include "columnar/column_filter.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "fault.h"

namespace tarvex_core {
namespace {

// Looping over all six tells "cannot be compared" from an ordinary false: any two ordered values
// satisfy at least one of Eq and Ne, so false under every operator means that no comparison took
// place.
constexpr CompareOp kAllOps[] = {CompareOp::Gt, CompareOp::Lt, CompareOp::Ge,
                                 CompareOp::Le, CompareOp::Eq, CompareOp::Ne};

// Columns as the table builder keeps them: a list, a name index and the rename map.
struct Columns {
  // Position k here is the number that `index` stores for the column, so columns must not be
  // reordered or removed once added.
  std::vector<ColumnBuilder> list;
  ColumnNameIndex index;
  // Empty unless a test fills it, in which case every field is looked up under its own name.
  RenameMap rename_map;

  // Adds a column named `name` holding `cells` in order.
  template <class... Cells>
  Columns& add(std::string name, const FieldType& type, Cells&&... cells) {
    // The comma fold below appends from left to right, so argument k becomes row k. A null is
    // passed as a cell too, and takes up a row.
    ColumnBuilder column = new_column_builder(8, type);
    (column.append_value(std::forward<Cells>(cells)), ...);
    // Must run before the push: `list.size()` is then the position the new column is about to
    // take. After the push it would be one too high.
    index.try_emplace(name, list.size());
    list.push_back(std::move(column));
    // Returning the table lets calls be chained, which builds several columns in one statement.
    return *this;
  }
  bool keeps(const Predicate& predicate, uint64_t row = 0) const {
    return eval_predicate_columnar(predicate, list, index, row, rename_map);
  }
  std::optional<std::string> text(std::string_view field, uint64_t row = 0) const {
    return cell_text(list, index, field, rename_map, row);
  }
};

// Copies the text into the cell, so the cell does not borrow from the argument. A decimal column
// parses such a text into its scaled integer: "1.5" at scale 4 is stored as 15000.
CellValue s(std::string_view text) { return CellValue::owned(std::string(text)); }

// Each predicate kind is built twice, once on a name without a column and once on a null cell, and
// both must give the same verdict. Logic is two-valued: `TextEq` on a null is false, so its
// negation is true rather than unknown. Literals are chosen to match an empty text where possible,
// so a false verdict shows that null is not read as "".
TEST(ColumnFilter, MissingFieldAndNullCellDecideAlike) {
  Columns table;
  table.add("n", FieldType::string(), CellValue::null());
  struct Case {
    const char* name;
    Predicate (*make)(std::string field);
    bool want;
  };
  // clang-format off
  const Case cases[] = {
      // kept
      {"TextNe", [](std::string f) { return Predicate::text_ne(f, "x"); }, true},
      {"NotIn", [](std::string f) { return Predicate::not_in(f, {"x"}); }, true},
      {"IsEmpty", [](std::string f) { return Predicate::is_empty(f); }, true},
      {"IsMissing", [](std::string f) { return Predicate::is_missing(f); }, true},
      {"Not TextEq", [](std::string f) { return Predicate::not_(Predicate::text_eq(f, "x")); },
       true},
      // rejected
      {"TextEq", [](std::string f) { return Predicate::text_eq(f, "x"); }, false},
      {"FieldCompare", [](std::string f) { return Predicate::field_compare(f, f, CompareOp::Eq); },
       false},
      {"TypedCompare", [](std::string f) { return Predicate::typed_compare(f, "", CompareOp::Ne); },
       false},
      {"StartsWith", [](std::string f) { return Predicate::starts_with(f, ""); }, false},
      {"EndsWith", [](std::string f) { return Predicate::ends_with(f, ""); }, false},
      {"In", [](std::string f) { return Predicate::in(f, {""}); }, false},
      {"ArithCompare",
       [](std::string f) {
         // If a null were read as 0, then 0 + 1 would differ from 0 and `Ne` would keep the row.
         // The expected false rules that reading out.
         return Predicate::arith_compare(f, "0", 1, ArithOp::Add, CompareOp::Ne);
       },
       false},
      {"TrimCompare",
       [](std::string f) { return Predicate::trim_compare(f, "", TrimKind::Both, CompareOp::Ge); },
       false},
      {"LowerCompare", [](std::string f) { return Predicate::lower_compare(f, "", CompareOp::Ge); },
       false},
      {"UpperCompare", [](std::string f) { return Predicate::upper_compare(f, "", CompareOp::Ge); },
       false},
      {"ReplaceCompare",
       [](std::string f) { return Predicate::replace_compare(f, "a", "b", "", CompareOp::Ge); },
       false},
      {"CharLenCompare",
       [](std::string f) { return Predicate::char_len_compare(f, "0", CompareOp::Ge); }, false},
      {"Contains", [](std::string f) { return Predicate::contains(f, ""); }, false},
      {"TypeIs", [](std::string f) { return Predicate::type_is(f, FieldType::string()); }, false},
      {"RegexMatch",
       [](std::string f) {
         // An empty pattern matches every text, even an empty one, so only the absence of a text
         // can make this false.
         return Predicate::regex_match(f, std::make_shared<const re2::RE2>(""));
       },
       false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The column list has no such name, so the lookup itself comes up empty. The next line finds
    // the column and fails on the cell instead.
    EXPECT_EQ(table.keeps(c.make("no_such_field")), c.want);
    EXPECT_EQ(table.keeps(c.make("n")), c.want);
  }
}

// The two entries form a chain from a to b to c. Following it to the end would send "a" to column
// c; one step stops at column b.
TEST(ColumnFilter, RenameMapIsAppliedOnce) {
  Columns table;
  table.add("b", FieldType::string(), s("from b")).add("c", FieldType::string(), s("from c"));
  table.rename_map.insert("a", "b");
  table.rename_map.insert("b", "c");
  EXPECT_TRUE(table.keeps(Predicate::text_eq("a", "from b")));
  // A column named "b" exists, yet the map's entry wins over the field's own name, so "b" reads
  // column c.
  EXPECT_TRUE(table.keeps(Predicate::text_eq("b", "from c")));
  EXPECT_EQ(table.text("a"), "from b");
}

// Int64 and Float64 compare as numbers, Str and Dictionary as texts, and timestamps only within
// one unit. Pairs outside these groups cannot be compared and reject the row whatever the
// operator.
TEST(ColumnFilter, FieldCompareByValueKinds) {
  Columns table;
  table.add("i", FieldType::int64(), CellValue::int64(5))
      .add("f", FieldType::float64(), CellValue::float64(5.0))
      .add("nan", FieldType::float64(), CellValue::float64(std::nan("")))
      .add("ts_s", FieldType::timestamp(TimeUnit::Second), CellValue::timestamp(5))
      .add("ts_ms", FieldType::timestamp(TimeUnit::Millisecond), CellValue::timestamp(5))
      .add("str", FieldType::string(), s("apple"))
      .add("dict", FieldType::dictionary(), s("banana"))
      .add("num_text", FieldType::string(), s("5"));
  EXPECT_TRUE(table.keeps(Predicate::field_compare("i", "f", CompareOp::Eq)));
  EXPECT_TRUE(table.keeps(Predicate::field_compare("f", "i", CompareOp::Le)));
  // A plain text and a dictionary text meet as texts: "apple" sorts before "banana", however the
  // second one is stored.
  EXPECT_TRUE(table.keeps(Predicate::field_compare("str", "dict", CompareOp::Lt)));
  EXPECT_TRUE(table.keeps(Predicate::field_compare("ts_s", "ts_s", CompareOp::Eq)));
  for (CompareOp op : kAllOps) {
    SCOPED_TRACE(static_cast<int>(op));
    // NaN is unordered, so `Ne` is false here too, unlike the `!=` of C++ doubles, which would be
    // true.
    EXPECT_FALSE(table.keeps(Predicate::field_compare("f", "nan", op)));
    EXPECT_FALSE(table.keeps(Predicate::field_compare("nan", "nan", op)));
    // Both cells hold the number 5, but 5 seconds and 5 milliseconds are neither converted to a
    // common unit nor compared as bare integers.
    EXPECT_FALSE(table.keeps(Predicate::field_compare("ts_s", "ts_ms", op)));
    // The text "5" is not parsed to meet the integer 5. Only literals are converted, never the
    // other cell.
    EXPECT_FALSE(table.keeps(Predicate::field_compare("num_text", "i", op)));
  }
}

// A decimal is its integer divided by ten to the power of its scale, so 150 at scale 2 and 15 at
// scale 1 are both 1.5. The comparison has to be exact even where bringing both sides to one scale
// would not fit 128 bits.
TEST(CompareDecimal128, ExactAcrossScales) {
  // About 9.2e30. It fits an i128, whose limit is about 1.7e38, but multiplying it by 10^38 to
  // align scales 0 and 38 would not.
  const i128 big = static_cast<i128>(std::numeric_limits<int64_t>::max()) * 1'000'000'000'000;
  struct Case {
    i128 a;
    uint8_t scale_a;
    i128 b;
    uint8_t scale_b;
    std::strong_ordering want;
  };
  const Case cases[] = {
      {150, 2, 15, 1, std::strong_ordering::equal},
      {-200, 2, -19, 1, std::strong_ordering::less},  // -2.00 < -1.9
      {1, 38, 0, 0, std::strong_ordering::greater},
      {0, 5, 1, 38, std::strong_ordering::less},
      {0, 0, 0, 38, std::strong_ordering::equal},
      {-1, 0, 1, 38, std::strong_ordering::less},        // signs decide
      {123, 1, 1229, 2, std::strong_ordering::greater},  // 12.3 > 12.29
      {1000, 3, 1, 0, std::strong_ordering::equal},
      {big, 38, big, 0, std::strong_ordering::less},  // no multiplication, no overflow
      {-big, 0, -big, 37, std::strong_ordering::less},
      {7, 4, 9, 4, std::strong_ordering::less},  // same scale: plain integers
  };
  for (const Case& c : cases) {
    // Scales 2 and 1 show as 201. Cases can share a number: both with scales 0 and 38 show as 38.
    SCOPED_TRACE(static_cast<int>(c.scale_a) * 100 + c.scale_b);
    EXPECT_EQ(compare_decimal128(c.a, c.scale_a, c.b, c.scale_b), c.want);
    // Swapping the operands must mirror the result: `0 <=> less` is `greater`, while `equal` stays
    // `equal`. This runs each case through the opposite scale order as well.
    EXPECT_EQ(compare_decimal128(c.b, c.scale_b, c.a, c.scale_a), 0 <=> c.want);
  }
}

// The cell's kind decides how the literal is read. Dates and timestamps take the raw count,
// booleans ignore letter case, and text kinds compare as strings, so "10" is less than "9" because
// '1' sorts before '9'. The decimal cell holds 123 at scale 2; against "1.239" it compares as
// 1.230 with 1.239, without rounding the literal to the column's scale first.
TEST(ColumnFilter, TypedCompareConvertsTheLiteralToTheCellsKind) {
  Columns table;
  // Day 19000 is 2022-01-08. The refused list below uses that very date as a literal, which shows
  // that calendar text is not accepted even when it names the same day.
  table.add("d", FieldType::date32(), CellValue::date32(19000))
      .add("b", FieldType::boolean(), CellValue::boolean(true))
      .add("t", FieldType::string(), s("10"))
      .add("dict", FieldType::dictionary(), s("10"))
      .add("dec", FieldType::decimal128(2), s("1.23"))
      .add("ts", FieldType::timestamp(TimeUnit::Millisecond), CellValue::timestamp(1500))
      .add("f", FieldType::float64(), CellValue::float64(2.5))
      .add("i", FieldType::int64(), CellValue::int64(-3));
  struct Case {
    const char* field;
    const char* literal;
    CompareOp op;
    bool want;
  };
  // clang-format off
  const Case cases[] = {
      {"d", "19000", CompareOp::Eq, true},
      {"d", "18999", CompareOp::Gt, true},
      {"b", "TRUE", CompareOp::Eq, true},
      {"b", "False", CompareOp::Gt, true},
      {"t", "9", CompareOp::Lt, true},  // texts, not numbers
      {"dict", "9", CompareOp::Lt, true},
      // a decimal literal keeps its own digits: 1.23 is not 1.239
      {"dec", "1.239", CompareOp::Eq, false},
      {"dec", "1.239", CompareOp::Lt, true},
      {"dec", "1.2", CompareOp::Gt, true},
      {"dec", " 1.2300000000000000000000000000000000000000 ", CompareOp::Eq, true},
      {"dec", "1.24", CompareOp::Lt, true},
      {"ts", "1500", CompareOp::Eq, true},
      {"f", "2.5e0", CompareOp::Eq, true},
      {"i", "-3", CompareOp::Eq, true},
      {"i", "+3", CompareOp::Lt, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Field and literal together identify a case, apart from the two that try "1.239" under
    // different operators.
    SCOPED_TRACE(std::string(c.field) + " " + c.literal);
    EXPECT_EQ(table.keeps(Predicate::typed_compare(c.field, c.literal, c.op)), c.want);
  }
  // Literals that do not convert decide false under every operator.
  const std::pair<const char*, const char*> refused[] = {
      {"d", "2022-01-08"},  {"b", "yes"},
      {"ts", "1970-01-01"}, {"i", "1.5"},
      {"i", " 3"},          {"f", "x"},
      {"dec", "abc"},       {"d", "99999999999"},
      {"dec", "1e2"},       {"dec", "1.000000000000000000000000000000000000001"}};
  // Reasons differ by kind: "99999999999" does not fit a 32-bit day count, an integer takes no
  // leading space although a decimal may be padded, and a decimal takes no exponent. A long tail
  // of zeros after 1.23 converts, but a long tail that ends in a 1 cannot be held exactly and is
  // refused.
  for (const auto& [field, literal] : refused) {
    SCOPED_TRACE(std::string(field) + " " + literal);
    // `Ne` is part of the loop: an unreadable literal does not count as different from the cell.
    for (CompareOp op : kAllOps)
      EXPECT_FALSE(table.keeps(Predicate::typed_compare(field, literal, op)));
  }
}

// Text predicates work on any column kind by way of the same text form that `cell_text` returns.
TEST(ColumnFilter, TextKindsSeeTheTextFormOfTypedCells) {
  Columns table;
  table.add("f", FieldType::float64(), CellValue::float64(1.0))
      .add("i", FieldType::int64(), CellValue::int64(-12))
      .add("b", FieldType::boolean(), CellValue::boolean(false))
      .add("d", FieldType::date32(), CellValue::date32(0))
      .add("ts", FieldType::timestamp(TimeUnit::Second), CellValue::timestamp(86401))
      .add("dec", FieldType::decimal128(2), s("-0.5"))
      .add("dict", FieldType::dictionary(), s("x"));
  // The shortest text of 1.0 has no decimal point, so a literal "1.0" is not what a text
  // comparison would find.
  EXPECT_TRUE(table.keeps(Predicate::text_eq("f", "1")));
  EXPECT_TRUE(table.keeps(Predicate::starts_with("i", "-1")));
  for (const char* field : {"f", "i", "b", "d", "ts", "dec", "dict"}) {
    SCOPED_TRACE(field);
    // Only an empty or absent text is empty. False, day 0 and other zero-like values still have a
    // text and so are not.
    EXPECT_FALSE(table.keeps(Predicate::is_empty(field)));
    EXPECT_TRUE(table.text(field).has_value());
  }
  EXPECT_EQ(table.text("b"), "false");
  // Expected texts for dates, timestamps and decimals come from the formatters themselves, so this
  // test ties `cell_text` to them without fixing the formats a second time.
  EXPECT_EQ(table.text("d"), format_date32(0));
  EXPECT_EQ(table.text("ts"), format_timestamp(86401, TimeUnit::Second));
  // The text "-0.5" in a column of scale 2 is stored as -50, so the output carries the column's
  // scale and not the digits that were appended.
  EXPECT_EQ(table.text("dec"), format_decimal128(-50, 2));
  EXPECT_EQ(table.text("dict"), "x");
  EXPECT_EQ(table.text("f", /*row=*/1), std::nullopt);  // past the cells
}

// The cell is turned into a double, the operation applied, and the result compared with the
// literal read as a number. Integers, floats, decimals and numeric texts take part; dates,
// timestamps and booleans do not.
TEST(ColumnFilter, ArithCompare) {
  Columns table;
  table.add("dec", FieldType::decimal128(2), s("123.45"))
      .add("wide", FieldType::decimal128(2), s("532964828917735.57"))
      .add("t", FieldType::string(), s("2.5"))
      .add("word", FieldType::string(), s("two"))
      .add("i", FieldType::int64(), CellValue::int64(7))
      .add("d", FieldType::date32(), CellValue::date32(3))
      .add("ts", FieldType::timestamp(), CellValue::timestamp(3))
      .add("b", FieldType::boolean(), CellValue::boolean(true));
  // Puts the arguments in reading order: `arith("i", 10, Sub, "-3", Eq)` reads as i - 10 = -3.
  const auto arith = [](const char* field, double operand, ArithOp op, const char* literal,
                        CompareOp cmp) {
    return Predicate::arith_compare(field, literal, operand, op, cmp);
  };
  EXPECT_TRUE(table.keeps(arith("dec", 1, ArithOp::Mul, "123.45", CompareOp::Eq)));
  // A decimal becomes the double nearest its exact value, not the quotient of two roundings.
  EXPECT_TRUE(table.keeps(arith("wide", 0, ArithOp::Add, "532964828917735.57", CompareOp::Eq)));
  EXPECT_TRUE(table.keeps(arith("t", 1, ArithOp::Add, "3.5", CompareOp::Eq)));
  // 7 / 2 gives 3.5, so an Int64 cell is divided as a double. Integer division would give 3.
  EXPECT_TRUE(table.keeps(arith("i", 2, ArithOp::Div, "3.5", CompareOp::Eq)));
  EXPECT_TRUE(table.keeps(arith("i", 10, ArithOp::Sub, "-3", CompareOp::Eq)));
  for (CompareOp op : kAllOps) {
    SCOPED_TRACE(static_cast<int>(op));
    // Division by zero yields no value instead of infinity, which would satisfy `Gt`, `Ge` and
    // `Ne`. Negative zero on the next line counts as zero too.
    EXPECT_FALSE(table.keeps(arith("i", 0, ArithOp::Div, "0", op)));
    EXPECT_FALSE(table.keeps(arith("i", -0.0, ArithOp::Div, "0", op)));
    EXPECT_FALSE(table.keeps(arith("i", 1, ArithOp::Add, "eight", op)));
    EXPECT_FALSE(table.keeps(arith("word", 1, ArithOp::Add, "0", op)));
    // The date and the timestamp both hold 3, so 3 + 0 would equal the literal if their counts
    // were taken as numbers. A boolean taken as 1 would satisfy `Lt`, `Le` and `Ne`.
    for (const char* field : {"d", "ts", "b"}) {
      EXPECT_FALSE(table.keeps(arith(field, 0, ArithOp::Add, "3", op)));
    }
  }
}

TEST(ColumnFilter, TextComparisonKinds) {
  Columns table;
  // The literal for "strasse" is split because a hex escape swallows every hex digit after it, and
  // the final "e" is one. "padded" starts with a no-break space, which is White_Space in Unicode
  // but not in ASCII.
  table.add("e", FieldType::string(), s(""))
      .add("accents", FieldType::string(), s("\xC3\xA9\xC3\xA9"))  // two two-byte characters
      .add("ab", FieldType::string(), s("ab"))
      .add("sigma", FieldType::string(),
           s("\xCE\xA3\xCE\x91\xCE\xA3"))  // capital sigma, alpha, sigma
      .add("strasse", FieldType::string(),
           s("stra\xC3\x9F"
             "e"))
      .add("padded", FieldType::string(), s("\xC2\xA0 x \t"))
      .add("n", FieldType::string(), CellValue::null());
  // Texts are counted and cut by character: "accents" is four bytes but has length 2, and an empty
  // search text matches before each character and at the end, giving three dashes. Case mapping
  // may change the length, as sharp s becomes "SS", and depends on position, as only the last
  // sigma of the word takes the final form. The length is compared as a number, so 2 is less than
  // 2.5.
  struct Case {
    const char* name;
    // Holds a finished predicate rather than a factory, since each case names the one column it
    // needs.
    Predicate predicate;
    bool want;
  };
  // clang-format off
  Case cases[] = {
      // empty literals match every present text, the empty text included
      {"starts empty", Predicate::starts_with("e", ""), true},
      {"ends empty", Predicate::ends_with("e", ""), true},
      {"contains empty", Predicate::contains("e", ""), true},
      {"starts on null", Predicate::starts_with("n", ""), false},
      {"contains b", Predicate::contains("ab", "b"), true},
      {"ends a", Predicate::ends_with("ab", "a"), false},
      // In and NotIn
      {"in no items", Predicate::in("ab", {}), false},
      {"not in no items", Predicate::not_in("ab", {}), true},
      {"not in no items on null", Predicate::not_in("n", {}), true},
      {"in", Predicate::in("ab", {"x", "ab"}), true},
      {"not in", Predicate::not_in("ab", {"x", "ab"}), false},
      // characters, not bytes
      {"char len 2", Predicate::char_len_compare("accents", "2", CompareOp::Eq), true},
      {"char len vs 2.5", Predicate::char_len_compare("accents", "2.5", CompareOp::Lt), true},
      {"char len word", Predicate::char_len_compare("accents", "two", CompareOp::Ne), false},
      {"char len nan", Predicate::char_len_compare("accents", "nan", CompareOp::Ne), false},
      // replace
      {"replace empty from",
       Predicate::replace_compare("accents", "", "-", "-\xC3\xA9-\xC3\xA9-", CompareOp::Eq), true},
      {"replace empty text", Predicate::replace_compare("e", "", "-", "-", CompareOp::Eq), true},
      {"replace", Predicate::replace_compare("ab", "b", "bb", "abb", CompareOp::Eq), true},
      // case mapping, full and context-aware
      {"lower final sigma",
       Predicate::lower_compare("sigma", "\xCF\x83\xCE\xB1\xCF\x82", CompareOp::Eq), true},
      {"upper sharp s", Predicate::upper_compare("strasse", "STRASSE", CompareOp::Eq), true},
      {"upper order", Predicate::upper_compare("ab", "AA", CompareOp::Gt), true},
      // trimming Unicode White_Space
      {"trim both", Predicate::trim_compare("padded", "x", TrimKind::Both, CompareOp::Eq), true},
      {"trim start", Predicate::trim_compare("padded", "x \t", TrimKind::Start, CompareOp::Eq),
       true},
      {"trim end", Predicate::trim_compare("padded", "\xC2\xA0 x", TrimKind::End, CompareOp::Eq),
       true},
      {"trim empty", Predicate::trim_compare("e", "", TrimKind::End, CompareOp::Eq), true},
      // regular expressions search anywhere
      {"regex inside", Predicate::regex_match("ab", std::make_shared<const re2::RE2>("b+")), true},
      {"regex anchored", Predicate::regex_match("ab", std::make_shared<const re2::RE2>("^b")),
       false},
      {"regex empty pattern on empty text",
       Predicate::regex_match("e", std::make_shared<const re2::RE2>("")), true},
      {"regex on null", Predicate::regex_match("n", std::make_shared<const re2::RE2>("")), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.keeps(c.predicate), c.want);
  }
  // The match at offset 0 becomes "b" and the search resumes at offset 2, where a single "a" is
  // left. Matching from the right would give "ab".
  EXPECT_EQ(internal::replace_all("aaa", "aa", "b"), "ba");  // non-overlapping, from the left
  // A text of nothing but white space is consumed whole from either side, so both kinds must stop
  // at the far end and return an empty text.
  EXPECT_EQ(internal::trim_text(" \t ", TrimKind::Start), "");
  EXPECT_EQ(internal::trim_text(" \t ", TrimKind::End), "");
}

// The verdict depends on the column's kind and, for some pairs, on the cell's value. Text columns
// are judged by what each cell's text parses as, while dictionary columns are not: "1" in a
// dictionary is no Int64. Decimal scales are ignored, timestamp units are not.
TEST(ColumnFilter, TypeIsByColumnKind) {
  Columns table;
  // Rows 2 and 5 are the two edges of the Int64 range. 2^63 is whole but one past the largest
  // value, while -2^63 is the smallest value itself and passes. NaN, infinity and 2^64 fail as
  // well.
  table.add("f", FieldType::float64(), CellValue::float64(3.0), CellValue::float64(3.5),
            CellValue::float64(9223372036854775808.0), CellValue::float64(std::nan("")),
            CellValue::float64(INFINITY), CellValue::float64(-9223372036854775808.0),
            CellValue::float64(18446744073709551616.0));
  table.add("i", FieldType::int64(), CellValue::int64(0), CellValue::int64(1), CellValue::int64(2),
            CellValue::int64(-1));
  // Row 5 is the null; the other rows are told apart by how they parse. Row 6 is a date only under
  // a day-first format, so it passes or fails with the target's format.
  table.add("s", FieldType::string(), s("12"), s("2024-01-05"), s("2024-01-05 10:00:00"), s("yes"),
            s(" 7 "), CellValue::null(), s("05/01/2024"));
  // Carries a format that the targets below lack, so a match shows that only the unit counts.
  table.add("ts", FieldType::timestamp(TimeUnit::Second, "%Y"), CellValue::timestamp(1));
  table.add("dict", FieldType::dictionary(), s("1"));
  table.add("dec", FieldType::decimal128(3), s("1"));
  table.add("d", FieldType::date32(), CellValue::date32(1));
  table.add("b", FieldType::boolean(), CellValue::boolean(false));
  struct Case {
    const char* field;
    uint64_t row;
    FieldType target;
    bool want;
  };
  const Case cases[] = {
      // Float64 as Int64: whole numbers from -2^63 up to, not including, 2^63
      {"f", 0, FieldType::int64(), true},
      {"f", 1, FieldType::int64(), false},
      {"f", 2, FieldType::int64(), false},
      {"f", 3, FieldType::int64(), false},
      {"f", 4, FieldType::int64(), false},
      {"f", 5, FieldType::int64(), true},
      {"f", 6, FieldType::int64(), false},
      {"f", 3, FieldType::float64(), true},
      {"f", 0, FieldType::date32(), false},
      // Int64 as Boolean: 0 and 1 only
      {"i", 0, FieldType::boolean(), true},
      {"i", 1, FieldType::boolean(), true},
      {"i", 2, FieldType::boolean(), false},
      {"i", 3, FieldType::boolean(), false},
      {"i", 2, FieldType::float64(), true},
      {"i", 2, FieldType::dictionary(), false},
      // Str by what its text reads as; a timestamp as the target's unit and format parse it
      {"s", 0, FieldType::timestamp(), false},
      {"s", 1, FieldType::timestamp(), true},
      {"s", 2, FieldType::timestamp(), true},
      {"s", 6, FieldType::timestamp(), false},
      {"s", 6, FieldType::timestamp(TimeUnit::Second, "%d/%m/%Y"), true},
      {"s", 1, FieldType::date32(), true},
      {"s", 3, FieldType::boolean(), true},
      {"s", 4, FieldType::int64(), false},  // integer syntax takes no spaces
      {"s", 4, FieldType::decimal128(2), true},
      {"s", 3, FieldType::dictionary(), true},
      {"s", 5, FieldType::string(), false},  // a null cell
      // the other kinds
      {"ts", 0, FieldType::timestamp(TimeUnit::Second), true},  // the format is not compared
      {"ts", 0, FieldType::timestamp(TimeUnit::Millisecond), false},
      {"ts", 0, FieldType::int64(), true},
      {"dict", 0, FieldType::int64(), false},
      {"dict", 0, FieldType::string(), true},
      {"dec", 0, FieldType::decimal128(9), true},
      {"dec", 0, FieldType::boolean(), false},
      {"d", 0, FieldType::int64(), true},
      {"d", 0, FieldType::float64(), false},
      {"b", 0, FieldType::float64(), true},
      {"b", 0, FieldType::date32(), false},
  };
  for (const Case& c : cases) {
    // The row belongs in the trace because one column serves many cases with different cells.
    SCOPED_TRACE(std::string(c.field) + " row " + std::to_string(c.row) + " as " +
                 field_type_debug(c.target));
    EXPECT_EQ(table.keeps(Predicate::type_is(c.field, c.target), c.row), c.want);
  }
}

// A name-index entry beyond the column list faults when it is read, which shows which children
// of And and Or are evaluated.
TEST(ColumnFilter, AndOrEvaluateTheEarliestColumnFirstAndShortCircuit) {
  // Column "a" is the only real one, at position 0, and holds "x". Comparing it with "x" or "no"
  // therefore chooses whether that child is true or false.
  Columns table;
  table.add("a", FieldType::string(), s("x"));
  // Position 99 sorts after column 0 and lies beyond the list. Working out the order uses only
  // this number; the fault comes when the cell is read.
  table.index.try_emplace("broken", 99);
  const auto broken = [] { return Predicate::text_eq("broken", "x"); };

  // The child on column 0 goes first and settles the node: the broken one is never read.
  EXPECT_FALSE(table.keeps(Predicate::and_(broken(), Predicate::text_eq("a", "no"))));
  EXPECT_TRUE(table.keeps(Predicate::or_(broken(), Predicate::text_eq("a", "x"))));
  EXPECT_TRUE(
      table.keeps(Predicate::not_(Predicate::and_(broken(), Predicate::text_eq("a", "no")))));
  // When the first child does not settle it, the other is read.
  EXPECT_THROW((void)table.keeps(Predicate::and_(broken(), Predicate::text_eq("a", "x"))), Fault);
  // A tie goes to `left`: both children start at column 0 here, so the left one (which reads the
  // broken entry after column 0) runs first even though the right one would settle the node.
  EXPECT_THROW(
      (void)table.keeps(Predicate::and_(Predicate::or_(Predicate::text_eq("a", "no"), broken()),
                                        Predicate::text_eq("a", "no"))),
      Fault);
  // The same two children as above, swapped. The left one is now false at once, so the child with
  // the broken entry is never reached.
  EXPECT_FALSE(table.keeps(Predicate::and_(
      Predicate::text_eq("a", "no"), Predicate::or_(Predicate::text_eq("a", "no"), broken()))));
  // Two children on no known column: `left` first.
  EXPECT_FALSE(table.keeps(
      Predicate::and_(Predicate::text_eq("nope", "x"), Predicate::text_eq("nope2", "x"))));
  // A constant has no column, and the largest possible position sorts it after any child that has
  // one.
  EXPECT_EQ(earliest_column(Predicate::constant(true), table.index, table.rename_map),
            kNoFilterColumn);
  // The smaller of both fields counts: "nope" gives no position and "a" gives 0, so the result is
  // 0.
  EXPECT_EQ(earliest_column(Predicate::field_compare("nope", "a", CompareOp::Eq), table.index,
                            table.rename_map),
            0u);
  // The negation in force applies to the node's result, whichever child decided it.
  EXPECT_TRUE(table.keeps(
      Predicate::not_(Predicate::or_(Predicate::constant(false), Predicate::text_eq("a", "no")))));
  // Two negations cancel out: the inner comparison is false, and so is the result.
  EXPECT_FALSE(table.keeps(Predicate::not_(Predicate::not_(Predicate::text_eq("a", "no")))));
}

// `value_at` gives the typed value with what its column knows about it, such as the unit or the
// scale, and gives none for a null or a row past the end.
TEST(ValueAt, ReadsCellsInPlace) {
  Columns table;
  table.add("dict", FieldType::dictionary(), s("x"), s("y"), s("x"), CellValue::null());
  table.add("ts", FieldType::timestamp(TimeUnit::Nanosecond), CellValue::timestamp(-5));
  table.add("dec", FieldType::decimal128(4), s("1.5"));
  const ColumnBuilder& dict = table.list[0];
  EXPECT_EQ(value_at(dict, 1)->text(), "y");
  // Rows 0 and 2 repeat a text, so both resolve to the same dictionary entry, while row 1 has its
  // own.
  EXPECT_EQ(value_at(dict, 2)->text(), "x");
  EXPECT_EQ(value_at(dict, 3), std::nullopt);
  // Four cells make row 3 the last one, so row 4 is the first beyond the end. It gives the same
  // answer as the null in row 3.
  EXPECT_EQ(value_at(dict, 4), std::nullopt);
  const std::optional<ValueRef> ts = value_at(table.list[1], 0);
  // Stops the test here if there is no value, since the lines below dereference it.
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->kind(), ValueRef::Kind::Timestamp);
  // The unit comes from the column's type, as the cell was appended as the bare number -5.
  EXPECT_EQ(ts->unit(), TimeUnit::Nanosecond);
  EXPECT_EQ(ts->as_timestamp(), -5);
  const std::optional<ValueRef> dec = value_at(table.list[2], 0);
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->scale(), 4);
  // 1.5 at scale 4 is 1.5 * 10^4 = 15000, the unscaled integer.
  EXPECT_TRUE(dec->as_decimal128() == 15000);
}

}  // namespace
}  // namespace tarvex_core
