/*
 * Checks the row-wise filter on single buffered rows: its partial and final answers, the text it
 * reads for a field and the conversion of a pending value. A small fixture holds the options, name
 * index and row that a view lends to the calls, so a test buffers values, evaluates, buffers more
 * and evaluates again. Most tests run a table of cases, each on a fresh fixture, and one test
 * takes its expected answers for absent values from the column-wise filter.
 */
#include "engine/table_builder/predicates/row_filter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "columnar/column_filter.h"

namespace tarvex_core {
namespace {

// Used where the answer has to be False whatever the operator, `Ne` included.
constexpr CompareOp kAllOps[] = {CompareOp::Gt, CompareOp::Lt, CompareOp::Ge,
                                 CompareOp::Le, CompareOp::Eq, CompareOp::Ne};
constexpr Tristate U = Tristate::Unknown;
constexpr Tristate T = Tristate::True;
constexpr Tristate F = Tristate::False;

CellValue s(std::string_view text) { return CellValue::owned(std::string(text)); }

// A buffered row with the name index of its columns, as a table builder holds them.
struct Buffered {
  // Read at each evaluation, so a test may change the options after values are buffered.
  TableBuilderOptions options;
  ColumnNameIndex index;
  PendingRow row;

  // Gives `name` a column (once) without buffering anything for it.
  uint32_t column(std::string_view name) {
    // `index.size()` is read before the name goes in, so new columns are numbered 0, 1, 2 in the
    // order they first appear; a known name keeps its number.
    return static_cast<uint32_t>(*index.try_emplace(name, index.size()).first);
  }
  // Buffers a value under an output name, replacing an earlier one of the same column.
  Buffered& set(std::string_view name, CellValue value) {
    // Nothing is converted to a declared type here, as `hold` is given none; that happens when a
    // predicate or a text is read.
    row.hold(column(name), std::move(value));
    return *this;
  }
  Buffered& declare(std::string name, FieldType type) {
    options.declared_types.insert(std::move(name), std::move(type));
    return *this;
  }
  // Borrows all three members, so the view must not outlive this object.
  BufferedRowView view() const { return BufferedRowView{&row, index, options}; }
  Tristate partial(const Predicate& p) const { return eval_partial(p, view()); }
  Tristate final(const Predicate& p) const { return eval_row_filter(p, view()); }
  std::optional<std::string> text(std::string_view field) const {
    return field_text(view(), field);
  }
};

// Every leaf kind over both evaluations: with the text "abc" both give the same answer; with
// no value the row-wise filter may stay Unknown, then settles as the column-wise filter settles a
// null cell.
TEST(RowFilter, LeafKindsAgreeWithTheColumnWiseFilter) {
  using Make = std::function<Predicate()>;
  // One leaf kind with its expected answers for the field "a": `with_text` when it holds "abc",
  // `absent_partial` while it holds nothing. The final answer without a value is not listed, as
  // the column-wise filter supplies it.
  struct Case {
    const char* name;
    Make make;
    bool with_text;
    Tristate absent_partial;
  };
  const auto regex = [](const char* pattern) { return std::make_shared<const re2::RE2>(pattern); };
  // clang-format off
  const Case cases[] = {
      {"TextNe", [] { return Predicate::text_ne("a", "abc"); }, false, U},
      {"TextEq", [] { return Predicate::text_eq("a", "abc"); }, true, U},
      {"StartsWith", [] { return Predicate::starts_with("a", "ab"); }, true, U},
      {"EndsWith", [] { return Predicate::ends_with("a", "ab"); }, false, U},
      {"In", [] { return Predicate::in("a", {"x", "abc"}); }, true, F},
      {"NotIn", [] { return Predicate::not_in("a", {"x", "abc"}); }, false, T},
      {"Const", [] { return Predicate::constant(true); }, true, T},
      {"IsEmpty", [] { return Predicate::is_empty("a"); }, false, T},
      {"ArithCompare",
       [] { return Predicate::arith_compare("a", "1", 1, ArithOp::Add, CompareOp::Eq); }, false, U},
      {"TrimCompare",
       [] { return Predicate::trim_compare("a", "abc", TrimKind::Both, CompareOp::Eq); }, true, U},
      {"LowerCompare", [] { return Predicate::lower_compare("a", "abc", CompareOp::Eq); }, true, U},
      {"UpperCompare", [] { return Predicate::upper_compare("a", "ABC", CompareOp::Eq); }, true, U},
      {"ReplaceCompare",
       [] { return Predicate::replace_compare("a", "b", "", "ac", CompareOp::Eq); }, true, U},
      {"CharLenCompare", [] { return Predicate::char_len_compare("a", "3", CompareOp::Eq); }, true,
       U},
      {"Contains", [] { return Predicate::contains("a", "bc"); }, true, U},
      {"IsMissing", [] { return Predicate::is_missing("a"); }, false, T},
      {"TypeIs", [] { return Predicate::type_is("a", FieldType::string()); }, true, F},
      {"TypedCompare", [] { return Predicate::typed_compare("a", "abd", CompareOp::Lt); }, true, U},
      {"FieldCompare", [] { return Predicate::field_compare("a", "a", CompareOp::Eq); }, true, U},
      {"RegexMatch", [regex] { return Predicate::regex_match("a", regex("b.$")); }, true, U},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Predicate predicate = c.make();

    std::vector<ColumnBuilder> columns;
    columns.push_back(new_column_builder(4, FieldType::string()));
    columns[0].append_value(s("abc"));
    // Row 0 now holds "abc" and row 1 a null cell; the 0 and 1 passed to the column-wise filter
    // below pick between them.
    columns[0].append_null();
    ColumnNameIndex index;
    index.try_emplace("a", 0);
    TableBuilderOptions options;
    EXPECT_EQ(eval_predicate_columnar(predicate, columns, index, 0, options.rename_map),
              c.with_text);

    Buffered present;
    present.set("a", s("abc"));
    EXPECT_EQ(present.partial(predicate), c.with_text ? T : F);
    EXPECT_EQ(present.final(predicate), c.with_text ? T : F);

    // The answer for a null cell is taken from the column-wise filter itself, so the final check
    // below compares the two filters directly. For `TextNe` it is True and for `TextEq` False,
    // though both are Unknown in the partial evaluation.
    const bool null_cell =
        eval_predicate_columnar(predicate, columns, index, 1, options.rename_map);
    Buffered absent;
    // The column exists but holds nothing, so the lookup gets past the name index and finds no
    // value.
    absent.column("a");
    EXPECT_EQ(absent.partial(predicate), c.absent_partial);
    EXPECT_EQ(absent.final(predicate), null_cell ? T : F);
  }
}

TEST(RowFilter, DecidesAsValuesArrive) {
  const Predicate eq = Predicate::text_eq("a", "x");
  Buffered row;
  // The index has no column for "a" at all, which reads the same as a column without a value.
  EXPECT_EQ(row.partial(eq), U);
  row.set("a", s("x"));
  EXPECT_EQ(row.partial(eq), T);
  // A settled answer is not kept: the next evaluation reads the replaced value.
  row.set("a", s("y"));
  EXPECT_EQ(row.partial(eq), F);

  const Predicate both =
      Predicate::and_(Predicate::text_eq("a", "x"), Predicate::text_eq("b", "y"));
  const Predicate either =
      Predicate::or_(Predicate::text_eq("a", "x"), Predicate::text_eq("b", "y"));
  Buffered only_a;
  only_a.set("a", s("x"));
  // True and Unknown leave `And` open; at the row's end the missing "b" makes its `TextEq` False
  // and with it the whole node.
  EXPECT_EQ(only_a.partial(both), U);
  EXPECT_EQ(only_a.final(both), F);
  EXPECT_EQ(only_a.partial(either), T);
  only_a.set("b", s("y"));
  EXPECT_EQ(only_a.partial(both), T);

  const Predicate not_ne = Predicate::not_(Predicate::text_ne("a", "x"));
  Buffered missing;
  // A negated Unknown stays Unknown. At the end the missing "a" makes `TextNe` True, so its
  // negation is False, while the negated `TextEq` is True.
  EXPECT_EQ(missing.partial(not_ne), U);
  EXPECT_EQ(missing.final(not_ne), F);
  EXPECT_EQ(missing.final(Predicate::not_(Predicate::text_eq("a", "x"))), T);
}

// The column's type decides the text, not the form the value came in. The timestamp 5 reads "5"
// undeclared but as a formatted time when declared so; "2.50" reads "2.5" as Float64, and "1.5"
// reads "1.50" as a decimal of scale 2. Bytes that are not UTF-8 give no text in a String column,
// yet stay as they are in a dictionary one.
TEST(RowFilter, FieldTextIsTheTextOfTheCellTheColumnWouldStore) {
  struct Case {
    const char* name;
    // None leaves the field undeclared, so its column is a String column.
    std::optional<FieldType> declared;
    std::function<CellValue()> value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // undeclared: the text a text column holds; dates as dates, timestamps as their count
      {"plain text", std::nullopt, [] { return s("007"); }, "007"},
      {"plain int", std::nullopt, [] { return CellValue::int64(-4); }, "-4"},
      {"plain float", std::nullopt, [] { return CellValue::float64(1.0); }, "1"},
      {"plain bool", std::nullopt, [] { return CellValue::boolean(true); }, "true"},
      {"plain date", std::nullopt, [] { return CellValue::date32(19000); }, "2022-01-08"},
      {"plain timestamp", std::nullopt, [] { return CellValue::timestamp(5); }, "5"},
      {"plain null", std::nullopt, [] { return CellValue::null(); }, std::nullopt},
      {"plain not UTF-8", std::nullopt, [] { return s("a\xFF"); }, std::nullopt},
      {"dictionary date", FieldType::dictionary(), [] { return CellValue::date32(1); },
       "1970-01-02"},
      {"dictionary not UTF-8", FieldType::dictionary(), [] { return s("a\xFF"); }, "a\xFF"},
      // declared types: the parsed value in its text form, or none for a null cell
      {"int text", FieldType::int64(), [] { return s("007"); }, "7"},
      {"int bad text", FieldType::int64(), [] { return s("x"); }, std::nullopt},
      {"int float", FieldType::int64(), [] { return CellValue::float64(9.75); }, "9"},
      {"int date", FieldType::int64(), [] { return CellValue::date32(3); }, "3"},
      {"int bool", FieldType::int64(), [] { return CellValue::boolean(true); }, std::nullopt},
      {"float text", FieldType::float64(), [] { return s("2.50"); }, "2.5"},
      {"float int", FieldType::float64(), [] { return CellValue::int64(3); }, "3"},
      {"float timestamp", FieldType::float64(), [] { return CellValue::timestamp(5); }, "5"},
      {"float bool", FieldType::float64(), [] { return CellValue::boolean(true); }, std::nullopt},
      {"bool text", FieldType::boolean(), [] { return s("true"); }, "true"},
      {"bool text TRUE", FieldType::boolean(), [] { return s("TRUE"); }, std::nullopt},
      {"date text", FieldType::date32(), [] { return s(" 1970-01-02 "); }, format_date32(1)},
      {"date value", FieldType::date32(), [] { return CellValue::date32(2); }, format_date32(2)},
      {"date int", FieldType::date32(), [] { return CellValue::int64(2); }, std::nullopt},
      {"timestamp text", FieldType::timestamp(TimeUnit::Second),
       [] { return s("1970-01-01 00:00:05"); }, format_timestamp(5, TimeUnit::Second)},
      {"timestamp value", FieldType::timestamp(TimeUnit::Millisecond),
       [] { return CellValue::timestamp(5); }, format_timestamp(5, TimeUnit::Millisecond)},
      {"timestamp date", FieldType::timestamp(), [] { return CellValue::date32(5); }, std::nullopt},
      {"decimal text", FieldType::decimal128(2), [] { return s("1.5"); }, "1.50"},
      {"decimal int", FieldType::decimal128(2), [] { return CellValue::int64(1); }, std::nullopt},
      {"null declared", FieldType::int64(), [] { return CellValue::null(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffered row;
    if (c.declared) row.declare("a", *c.declared);
    row.set("a", c.value());
    EXPECT_EQ(row.text("a"), c.want);
  }
}

TEST(RowFilter, DeclaredTypesShapeTheTextTests) {
  Buffered padded;
  padded.declare("a", FieldType::int64()).set("a", s("007"));
  EXPECT_EQ(padded.partial(Predicate::text_eq("a", "7")), T);
  EXPECT_EQ(padded.partial(Predicate::text_eq("a", "007")), F);

  Buffered bad;
  bad.declare("a", FieldType::int64()).set("a", s("x"));
  // "x" is no Int64 and makes a null cell, so the leaf stays open as if nothing had come, while
  // `IsMissing` already holds.
  EXPECT_EQ(bad.partial(Predicate::text_eq("a", "x")), U);
  EXPECT_EQ(bad.final(Predicate::text_eq("a", "x")), F);
  EXPECT_EQ(bad.partial(Predicate::is_missing("a")), T);

  // A Null makes a null cell: the field is missing, not the text "Null".
  Buffered null_value;
  null_value.set("a", CellValue::null());
  EXPECT_EQ(null_value.partial(Predicate::is_missing("a")), T);
  EXPECT_EQ(null_value.partial(Predicate::is_empty("a")), T);
  EXPECT_EQ(null_value.partial(Predicate::text_eq("a", "Null")), U);
  EXPECT_EQ(null_value.final(Predicate::text_eq("a", "Null")), F);

  // A field whose output name is excluded has neither text nor value.
  Buffered excluded;
  excluded.set("a", s("x"));
  // "a" keeps its column and its value; the exclusion alone hides them, since a field without an
  // output name is not looked up.
  excluded.options.excluded_fields.insert("a");
  EXPECT_EQ(excluded.text("a"), std::nullopt);
  EXPECT_EQ(excluded.partial(Predicate::text_eq("a", "x")), U);
  EXPECT_EQ(excluded.partial(Predicate::type_is("a", FieldType::string())), F);

  // Without a buffered row there is no text at all.
  Buffered none;
  none.set("a", s("x"));
  // The index still knows "a"; the null row pointer alone makes the result none.
  EXPECT_EQ(field_text(BufferedRowView{nullptr, none.index, none.options}, "a"), std::nullopt);
}

TEST(RowFilter, FieldCompare) {
  const auto compare = [](CompareOp op) { return Predicate::field_compare("a", "b", op); };
  {
    Buffered texts;
    // Undeclared fields compare as texts: "10" comes before "9" because '1' sorts before '9',
    // though 10 is the greater number.
    texts.set("a", s("10")).set("b", s("9"));
    EXPECT_EQ(texts.partial(compare(CompareOp::Lt)), T);  // text order
  }
  {
    Buffered numbers;
    numbers.declare("a", FieldType::int64()).declare("b", FieldType::float64());
    numbers.set("a", s("10")).set("b", s("9.5"));
    // Int64 and Float64 columns compare as numbers, so 10 is greater than 9.5.
    EXPECT_EQ(numbers.partial(compare(CompareOp::Gt)), T);
    // A NaN is a stored value, not a null cell: the node is settled as False under each operator,
    // `Ne` included, and not left Unknown.
    numbers.set("b", s("nan"));
    for (CompareOp op : kAllOps) EXPECT_EQ(numbers.partial(compare(op)), F);
  }
  {
    Buffered strings;
    strings.declare("a", FieldType::string()).declare("b", FieldType::string());
    strings.set("a", s("same")).set("b", s("same"));
    EXPECT_EQ(strings.partial(compare(CompareOp::Eq)), T);
    EXPECT_EQ(strings.partial(compare(CompareOp::Ne)), F);
  }
  {
    Buffered decimals;
    decimals.declare("a", FieldType::decimal128(1)).declare("b", FieldType::decimal128(2));
    decimals.set("a", s("1.5")).set("b", s("1.50"));
    // The scales 1 and 2 differ, but the values are equal; their texts "1.5" and "1.50" would not
    // be.
    EXPECT_EQ(decimals.partial(compare(CompareOp::Eq)), T);
    // Text that does not parse leaves "b" without a value, so the node is open again.
    decimals.set("b", s("x"));
    EXPECT_EQ(decimals.partial(compare(CompareOp::Eq)), U);
  }
  // Incompatible kinds are False, with or without values.
  for (bool with_values : {false, true}) {
    SCOPED_TRACE(with_values);
    Buffered mixed;
    mixed.declare("a", FieldType::int64()).declare("b", FieldType::string());
    Buffered units;
    units.declare("a", FieldType::timestamp(TimeUnit::Second))
        .declare("b", FieldType::timestamp(TimeUnit::Millisecond));
    if (with_values) {
      mixed.set("a", s("1")).set("b", s("1"));
      units.set("a", CellValue::timestamp(1)).set("b", CellValue::timestamp(1));
    }
    // Without values these would be Unknown if the column types were not tested before the values
    // are read.
    for (CompareOp op : kAllOps) {
      EXPECT_EQ(mixed.partial(compare(op)), F);
      EXPECT_EQ(units.partial(compare(op)), F);
    }
  }
  // A text column and a dictionary column both hold texts, which compare in text order.
  Buffered dictionary;
  // Only "b" is listed, so "a" falls back to a String column.
  dictionary.options.dictionary_fields.insert("b");
  EXPECT_EQ(dictionary.partial(compare(CompareOp::Eq)), U);
  dictionary.set("a", s("x")).set("b", s("x"));
  EXPECT_EQ(dictionary.partial(compare(CompareOp::Eq)), T);
  EXPECT_EQ(dictionary.partial(compare(CompareOp::Ne)), F);
  // A compatible pair with a value missing or not converting waits, then fails.
  Buffered waiting;
  waiting.declare("a", FieldType::int64()).declare("b", FieldType::int64()).set("a", s("1"));
  EXPECT_EQ(waiting.partial(compare(CompareOp::Eq)), U);
  EXPECT_EQ(waiting.final(compare(CompareOp::Eq)), F);
  // "one" arrives but does not parse as Int64, which leaves the node as open as before, until the
  // Int64 1 replaces it.
  waiting.set("b", s("one"));
  EXPECT_EQ(waiting.partial(compare(CompareOp::Eq)), U);
  waiting.set("b", CellValue::int64(1));
  EXPECT_EQ(waiting.partial(compare(CompareOp::Eq)), T);
}

TEST(RowFilter, TypedCompareReadsTheStoredValue) {
  // The stored value and the literal fail in different ways. The text " 10" makes a null cell in
  // an Int64 column, so the answer is Unknown, while the literal "9.5" cannot be read as Int64
  // against a stored 10, so the answer is False.
  struct Case {
    const char* name;
    std::optional<FieldType> declared;
    std::function<CellValue()> value;
    // Read as the kind of the stored value. For a date that is a count of days, so "19727" equals
    // 2024-01-05, while the literal "2024-01-05" does not match it. For a decimal the literal is
    // not cut to the column's scale: 1.239 does not equal 1.23.
    const char* literal;
    CompareOp op;
    Tristate want;
  };
  const Case cases[] = {
      // dates, timestamps and decimals are parsed, and the literal read as their kind
      {"date as days", FieldType::date32(), [] { return s("2024-01-05"); }, "19727", CompareOp::Eq,
       T},
      {"date literal as date", FieldType::date32(), [] { return s("2024-01-05"); }, "2024-01-05",
       CompareOp::Eq, F},
      {"date value", FieldType::date32(), [] { return CellValue::date32(1); }, "1", CompareOp::Eq,
       T},
      {"timestamp count", FieldType::timestamp(TimeUnit::Second),
       [] { return s("1970-01-01 00:00:05"); }, "5", CompareOp::Eq, T},
      {"decimal", FieldType::decimal128(0), [] { return s("7"); }, "10", CompareOp::Lt, T},
      {"decimal own scale", FieldType::decimal128(2), [] { return s("1.23"); }, "1.239",
       CompareOp::Eq, F},
      // numbers and booleans
      {"int", FieldType::int64(), [] { return s("10"); }, "9", CompareOp::Gt, T},
      {"int spaced", FieldType::int64(), [] { return s(" 10"); }, "9", CompareOp::Gt, U},
      {"int bad literal", FieldType::int64(), [] { return s("10"); }, "9.5", CompareOp::Gt, F},
      {"int of a float value", FieldType::int64(), [] { return CellValue::float64(9.75); }, "9",
       CompareOp::Eq, T},
      {"float", FieldType::float64(), [] { return s("2.5"); }, "2.50", CompareOp::Eq, T},
      {"bool", FieldType::boolean(), [] { return s("true"); }, "false", CompareOp::Gt, T},
      {"bool literal TRUE", FieldType::boolean(), [] { return s("true"); }, "TRUE", CompareOp::Eq,
       T},
      {"bool text TRUE", FieldType::boolean(), [] { return s("TRUE"); }, "false", CompareOp::Gt, U},
      {"bool of an int value", FieldType::boolean(), [] { return CellValue::int64(1); }, "true",
       CompareOp::Eq, U},
      // undeclared: the text column's text against the literal text
      {"plain text", std::nullopt, [] { return s("10"); }, "9", CompareOp::Lt, T},
      {"plain int", std::nullopt, [] { return CellValue::int64(5); }, "5", CompareOp::Eq, T},
      {"plain null", std::nullopt, [] { return CellValue::null(); }, "Null", CompareOp::Eq, U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffered row;
    if (c.declared) row.declare("a", *c.declared);
    row.set("a", c.value());
    EXPECT_EQ(row.partial(Predicate::typed_compare("a", c.literal, c.op)), c.want);
  }
  Buffered missing;
  EXPECT_EQ(missing.partial(Predicate::typed_compare("a", "1", CompareOp::Eq)), U);
  // `Ne` on a missing field is False at the row's end, unlike `TextNe`, which is True there.
  EXPECT_EQ(missing.final(Predicate::typed_compare("a", "1", CompareOp::Ne)), F);
}

TEST(RowFilter, TypeIsNeverWaits) {
  struct Case {
    const char* name;
    std::optional<FieldType> declared;
    std::function<CellValue()> value;
    // The type asked for, which may differ from the declared one: a Float64 holding "1.0" counts
    // as Int64 and a decimal of scale 2 as one of scale 5, but an Int64 holding "1" does not count
    // as a timestamp.
    FieldType target;
    Tristate want;
  };
  const Case cases[] = {
      // a declared field answers for the cell its column stores, a null cell for no type
      {"declared match", FieldType::int64(), [] { return s("12"); }, FieldType::int64(), T},
      {"declared match of a null cell", FieldType::int64(), [] { return s("x"); },
       FieldType::int64(), F},
      {"declared null cell as string", FieldType::int64(), [] { return s("x"); },
       FieldType::string(), F},
      {"declared float as int", FieldType::float64(), [] { return s("1.0"); }, FieldType::int64(),
       T},
      {"declared timestamp, other format", FieldType::timestamp(TimeUnit::Second, "%d/%m/%Y"),
       [] { return s("05/01/2024"); }, FieldType::timestamp(TimeUnit::Second), T},
      {"declared decimal scale", FieldType::decimal128(2), [] { return s("1"); },
       FieldType::decimal128(5), T},
      {"int as timestamp", FieldType::int64(), [] { return s("1"); }, FieldType::timestamp(), F},
      {"int as decimal", FieldType::int64(), [] { return s("1"); }, FieldType::decimal128(0), F},
      // undeclared: what the text reads as
      {"plain int text", std::nullopt, [] { return s("12"); }, FieldType::int64(), T},
      {"plain float text", std::nullopt, [] { return s("1.5"); }, FieldType::int64(), F},
      {"plain int value", std::nullopt, [] { return CellValue::int64(12); }, FieldType::int64(), T},
      {"plain float", std::nullopt, [] { return s("1.5"); }, FieldType::float64(), T},
      {"plain bool-like", std::nullopt, [] { return s("Yes"); }, FieldType::boolean(), T},
      {"plain as string", std::nullopt, [] { return CellValue::int64(1); }, FieldType::string(), T},
      {"plain as dictionary", std::nullopt, [] { return s("1"); }, FieldType::dictionary(), T},
      {"plain date", std::nullopt, [] { return s("2024-01-05"); }, FieldType::date32(), T},
      {"plain date-time", std::nullopt, [] { return s("2024-01-05 10:00:00"); },
       FieldType::timestamp(), T},
      {"plain null", std::nullopt, [] { return CellValue::null(); }, FieldType::string(), F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffered row;
    // Undeclared text is judged by what it can be read as: "12" is an Int64, "1.5" a Float64 but
    // not an Int64, "Yes" a boolean.
    if (c.declared) row.declare("a", *c.declared);
    row.set("a", c.value());
    EXPECT_EQ(row.partial(Predicate::type_is("a", c.target)), c.want);
  }
  Buffered missing;
  missing.declare("a", FieldType::int64());
  // The declared type matches, but without a value there is no cell to answer for, so the answer
  // is False.
  EXPECT_EQ(missing.partial(Predicate::type_is("a", FieldType::int64())), F);
  Buffered dictionary;
  dictionary.options.dictionary_fields.insert("a");
  dictionary.set("a", s("12"));
  EXPECT_EQ(dictionary.partial(Predicate::type_is("a", FieldType::dictionary())), T);
  // The text "12" counts as an Int64 in an undeclared String column, but not in a dictionary
  // column.
  EXPECT_EQ(dictionary.partial(Predicate::type_is("a", FieldType::int64())), F);
}

TEST(RowFilter, ArithCompare) {
  // The operation is applied to the field's value, and its result is compared with the literal 5.
  const auto arith = [](double operand, ArithOp op, CompareOp cmp) {
    return Predicate::arith_compare("a", "5", operand, op, cmp);
  };
  Buffered missing;
  EXPECT_EQ(missing.partial(arith(1, ArithOp::Add, CompareOp::Eq)), U);
  EXPECT_EQ(missing.final(arith(1, ArithOp::Add, CompareOp::Eq)), F);
  Buffered number;
  number.set("a", s("10"));
  // 10 / 2 equals 5, and 10 - 5 is 5 too, which satisfies `Ge`.
  EXPECT_EQ(number.partial(arith(2, ArithOp::Div, CompareOp::Eq)), T);
  EXPECT_EQ(number.partial(arith(5, ArithOp::Sub, CompareOp::Ge)), T);
  Buffered word;
  word.set("a", s("ten"));
  for (CompareOp op : kAllOps) {
    // Division by zero satisfies no operator, not even `Ne`, and neither does arithmetic on "ten",
    // which is not a number. Since a value has arrived, the answer is False, not Unknown.
    EXPECT_EQ(number.partial(arith(0, ArithOp::Div, op)), F);
    EXPECT_EQ(number.partial(arith(-0.0, ArithOp::Div, op)), F);
    EXPECT_EQ(word.partial(arith(1, ArithOp::Add, op)), F);
  }
}

TEST(RowFilter, CoercePendingValueByDeclaredType) {
  TableBuilderOptions options;
  options.declared_types.insert("i", FieldType::int64());
  options.declared_types.insert("d", FieldType::date32());
  options.declared_types.insert("dec", FieldType::decimal128(2));
  options.declared_types.insert("b", FieldType::boolean());
  options.rename_map.insert("input", "i");

  EXPECT_EQ(coerce_pending_value(options, "i", s("7"))->as_int64(), 7);
  EXPECT_EQ(coerce_pending_value(options, "input", s("8"))->as_int64(), 8);  // by output name
  EXPECT_FALSE(coerce_pending_value(options, "i", s(" 7")).has_value());     // untrimmed
  // The fraction is cut towards zero: -9.75 becomes -9, where rounding down would give -10.
  EXPECT_EQ(coerce_pending_value(options, "i", CellValue::float64(-9.75))->as_int64(), -9);
  EXPECT_FALSE(coerce_pending_value(options, "i", CellValue::boolean(true)).has_value());
  // Spaces around a date text are accepted, unlike those around an Int64; 1970-01-03 is day 2
  // counted from 1970-01-01.
  EXPECT_EQ(coerce_pending_value(options, "d", s(" 1970-01-03 "))->as_date32(), 2);
  // The text "1" does make a decimal cell, but no cell value can carry it. The Int64 1 in the next
  // check makes a null cell in a decimal column.
  EXPECT_FALSE(coerce_pending_value(options, "dec", s("1")).has_value());
  EXPECT_FALSE(coerce_pending_value(options, "dec", CellValue::int64(1)).has_value());
  // A boolean column does not take "True", though it parses the same word in lower case.
  EXPECT_FALSE(coerce_pending_value(options, "b", s("True")).has_value());
  EXPECT_EQ(coerce_pending_value(options, "plain", s("x"))->text(), "x");
  EXPECT_EQ(coerce_pending_value(options, "plain", CellValue::date32(0))->text(), "1970-01-01");
  EXPECT_FALSE(coerce_pending_value(options, "plain", CellValue::null()).has_value());
}

}  // namespace
}  // namespace tarvex_core
