/*
 * Exercises column builders from reservation through appends and pops to the finished Arrow array.
 * Tests either inspect the raw lists inside a column (values, offsets, validity bits, dictionary
 * text) or finish the builder and compare its cells as text. Everything read through `cell_texts`
 * has also passed Arrow's full validation, so those checks cover the array's layout as well as its
 * values. The offset tests push text ends by hand, because reaching the 32-bit limit for real
 * would take over two gigabytes of text.
 */
#include "columnar/column_builder.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <gtest/gtest.h>

#include "columnar/column_finish.h"

namespace tarvex_core {
namespace {

// The eight declared types in the order of the builder kinds.
const FieldType kTypes[] = {
    FieldType::string(),      FieldType::int64(),      FieldType::float64(),
    FieldType::boolean(),     FieldType::date32(),     FieldType::timestamp(TimeUnit::Microsecond),
    FieldType::decimal128(2), FieldType::dictionary(),
};

// A finished cell as text: "null", or the value (doubles through f64_text, dates and
// timestamps as their counts, decimals with their scale, dictionary cells as their text).
std::string cell_text(const arrow::Array& array, int64_t i) {
  // Nulls are answered before the type switch, because the value slot under a null carries no
  // meaning and must not be printed.
  if (array.IsNull(i)) return "null";
  switch (array.type_id()) {
    case arrow::Type::STRING:
      return std::string(static_cast<const arrow::StringArray&>(array).GetView(i));
    case arrow::Type::INT64:
      return std::to_string(static_cast<const arrow::Int64Array&>(array).Value(i));
    case arrow::Type::DOUBLE:
      return f64_text(static_cast<const arrow::DoubleArray&>(array).Value(i));
    case arrow::Type::BOOL:
      return static_cast<const arrow::BooleanArray&>(array).Value(i) ? "true" : "false";
    case arrow::Type::DATE32:
      return std::to_string(static_cast<const arrow::Date32Array&>(array).Value(i));
    case arrow::Type::TIMESTAMP:
      return std::to_string(static_cast<const arrow::TimestampArray&>(array).Value(i));
    case arrow::Type::DECIMAL128:
      return static_cast<const arrow::Decimal128Array&>(array).FormatValue(i);
    case arrow::Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(array);
      // The row's key selects an entry of the dictionary, and the recursion prints that entry by
      // the dictionary's own type. With keys 0, 1, 0 over the texts b and a, row 2 reads entry 0
      // and gives "b".
      return cell_text(*dict.dictionary(), dict.GetValueIndex(i));
    }
    default:
      return "unexpected type " + array.type()->ToString();
  }
}

// Finishes the builder by moving from the caller's variable, so checks on its raw lists or cell
// count belong before this call. A failed finish is recorded without stopping the test and gives a
// null pointer, which callers have to check.
std::shared_ptr<arrow::Array> finished(ColumnBuilder& builder) {
  Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
  if (!array) ADD_FAILURE() << array.error().display();
  if (!array) return nullptr;
  EXPECT_TRUE((*array)->ValidateFull().ok());
  return *array;
}

// A failed finish gives an empty vector, so a comparison with expected cells fails as well instead
// of reading through a null array.
std::vector<std::string> cell_texts(ColumnBuilder& builder) {
  std::shared_ptr<arrow::Array> array = finished(builder);
  std::vector<std::string> texts;
  if (array) {
    for (int64_t i = 0; i < array->length(); ++i) texts.push_back(cell_text(*array, i));
  }
  return texts;
}

// Copies the used entries, not the reserved ones, so an expectation states the list's exact length
// along with its content.
template <class T>
std::vector<T> contents(const GrowableList<T>& list) {
  return std::vector<T>(list.data(), list.data() + list.size());
}

TEST(AppendValue, EveryValueKindIntoEveryColumnKind) {
  // 2^63 is exactly representable as a double and is one more than the largest int64, which makes
  // it the smallest positive input that has to saturate. Its negative is exactly the smallest
  // int64 and converts without clamping.
  constexpr double kTwo63 = 9223372036854775808.0;
  const std::string max = "9223372036854775807";
  const std::string min = "-9223372036854775808";
  // `want` is indexed like `kTypes`, one expected cell for each column kind. `make` is a function
  // and not a stored value because each round moves its value into a builder, so the next round
  // needs a fresh one.
  struct Case {
    const char* label;
    CellValue (*make)();
    // Str, Int64, Float64, Bool, Date32, Timestamp(us), Decimal128(2), Dictionary
    std::vector<std::string> want;
  };
  // Marks a cell whose value does not convert to the column's type. Worked numbers for the table:
  // 2024-01-02 is day 19724, and 19724 * 86400 = 1704153600 seconds, written in microseconds for
  // the timestamp column; 03:04:05 adds 11045 seconds. 2^53 + 1 lies halfway between two doubles
  // and goes to the even one, 9007199254740992.
  const std::string n = "null";
  // clang-format off
  const Case cases[] = {
      // texts: integer, float and boolean parses take the text as it is; dates, timestamps
      // and decimals trim it
      {"Str 12",
       [] { return CellValue::borrowed("12"); },
       {"12", "12", "12", n, n, n, "12.00", "12"}},
      {"Str ' 12'",
       [] { return CellValue::borrowed(" 12"); },
       {" 12", n, n, n, n, n, "12.00", " 12"}},
      {"owned Str 1.5",
       [] { return CellValue::owned("1.5"); },
       {"1.5", n, "1.5", n, n, n, "1.50", "1.5"}},
      {"Str true",
       [] { return CellValue::borrowed("true"); },
       {"true", n, n, "true", n, n, n, "true"}},
      {"Str false",
       [] { return CellValue::borrowed("false"); },
       {"false", n, n, "false", n, n, n, "false"}},
      {"Str TRUE", [] { return CellValue::borrowed("TRUE"); }, {"TRUE", n, n, n, n, n, n, "TRUE"}},
      {"Str date",
       [] { return CellValue::borrowed(" 2024-01-02 "); },
       {" 2024-01-02 ", n, n, n, "19724", "1704153600000000", n, " 2024-01-02 "}},
      {"Str date-time",
       [] { return CellValue::borrowed("2024-01-02T03:04:05"); },
       {"2024-01-02T03:04:05", n, n, n, n, "1704164645000000", n, "2024-01-02T03:04:05"}},
      {"Str empty", [] { return CellValue::borrowed(""); }, {"", n, n, n, n, n, n, ""}},
      // integers
      {"Int64 -5", [] { return CellValue::int64(-5); }, {"-5", "-5", "-5", n, n, n, n, "-5"}},
      {"Int64 2^53+1 rounds to even",
       [] { return CellValue::int64(9007199254740993); },
       {"9007199254740993", "9007199254740993", "9007199254740992", n, n, n, n,
        "9007199254740993"}},
      // floats: toward zero, saturating, NaN 0
      {"Float64 3.9",
       [] { return CellValue::float64(3.9); },
       {"3.9", "3", "3.9", n, n, n, n, "3.9"}},
      {"Float64 -3.9",
       [] { return CellValue::float64(-3.9); },
       {"-3.9", "-3", "-3.9", n, n, n, n, "-3.9"}},
      {"Float64 1e300",
       [] { return CellValue::float64(1e300); },
       {f64_text(1e300), max, f64_text(1e300), n, n, n, n, f64_text(1e300)}},
      {"Float64 -inf",
       [] { return CellValue::float64(-INFINITY); },
       {"-inf", min, "-inf", n, n, n, n, "-inf"}},
      {"Float64 2^63",
       [] { return CellValue::float64(kTwo63); },
       {f64_text(kTwo63), max, f64_text(kTwo63), n, n, n, n, f64_text(kTwo63)}},
      {"Float64 -2^63",
       [] { return CellValue::float64(-kTwo63); },
       {f64_text(-kTwo63), min, f64_text(-kTwo63), n, n, n, n, f64_text(-kTwo63)}},
      {"Float64 NaN",
       [] { return CellValue::float64(NAN); },
       {"NaN", "0", "NaN", n, n, n, n, "NaN"}},
      // booleans, dates and timestamps
      {"Bool true",
       [] { return CellValue::boolean(true); },
       {"true", n, n, "true", n, n, n, "true"}},
      {"Bool false",
       [] { return CellValue::boolean(false); },
       {"false", n, n, "false", n, n, n, "false"}},
      {"Date32 0",
       [] { return CellValue::date32(0); },
       {"1970-01-01", "0", "0", n, "0", n, n, "1970-01-01"}},
      {"Date32 -1",
       [] { return CellValue::date32(-1); },
       {"1969-12-31", "-1", "-1", n, "-1", n, n, "1969-12-31"}},
      {"Timestamp 5", [] { return CellValue::timestamp(5); }, {"5", "5", "5", n, n, "5", n, "5"}},
      // null
      {"Null", [] { return CellValue::null(); }, {n, n, n, n, n, n, n, n}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // `k` serves as the index into `kTypes`, the index into `want` and the expected kind number,
    // so the three orders have to be changed together.
    for (std::size_t k = 0; k < std::size(kTypes); ++k) {
      SCOPED_TRACE(std::string(c.label) + " into " + field_type_debug(kTypes[k]));
      ColumnBuilder builder = new_column_builder(4, kTypes[k]);
      // Ties the order of `kTypes` to the numbering of the kinds. A mismatch would make every
      // later expectation in the row point at the wrong column, so the test stops here.
      ASSERT_EQ(static_cast<std::size_t>(builder.kind()), k);
      CellValue value = c.make();
      if (value.is_str()) {
        // The text entry takes a text exactly as a Str value does.
        ColumnBuilder by_text = new_column_builder(4, kTypes[k]);
        // This has to run before `value` is moved into the other builder below, since it reads the
        // text that `value` still holds.
        by_text.append_text(value.text());
        EXPECT_EQ(cell_texts(by_text), std::vector<std::string>{c.want[k]});
      }
      builder.append_value(std::move(value));
      // A value that does not convert still adds one cell, a null. Skipping it would leave this
      // column a row shorter than its neighbours.
      EXPECT_EQ(builder.cell_count(), 1u);
      EXPECT_EQ(cell_texts(builder), std::vector<std::string>{c.want[k]});
    }
  }
}

TEST(AppendValue, TimestampColumnUsesItsUnitAndFormat) {
  // The custom format puts the day first, so "02/01/2024" is 2 January and gives 1704153600, the
  // same day as the ISO text below, which is one second later. Reading the month first would give
  // 1 February.
  ColumnBuilder seconds = new_column_builder(4, FieldType::timestamp(TimeUnit::Second, "%d/%m/%Y"));
  seconds.append_value(CellValue::borrowed("02/01/2024"));
  seconds.append_value(CellValue::borrowed("2024-01-02T00:00:01"));  // the defaults still apply
  seconds.append_value(CellValue::timestamp(7));  // a count is taken as it is, whatever its unit
  EXPECT_EQ(cell_texts(seconds), (std::vector<std::string>{"1704153600", "1704153601", "7"}));
}

// Checks each list a new column reserves, in the order `capacities` reports them. For text that is
// bytes, offsets and validity: 10 rows give 10 * 16 = 160 bytes, 10 + 1 = 11 offsets and 10 / 8
// rounded up = 2 validity bytes. At 5,000,000 rows the row count is first cut to 1,000,000, which
// then sets all three sizes.
TEST(NewColumnBuilder, ReservesByKind) {
  struct Case {
    FieldType type;
    uint64_t capacity;
    std::vector<std::pair<uint64_t, uint64_t>> lists;  // entries, element size
  };
  // clang-format off
  const Case cases[] = {
      // a text column reserves for at most 1,000,000 rows
      {FieldType::string(), 5'000'000, {{16'000'000, 1}, {1'000'001, 4}, {125'000, 1}}},
      {FieldType::string(), 10, {{160, 1}, {11, 4}, {2, 1}}},
      // the fixed-width kinds reserve the whole capacity
      {FieldType::int64(), 5'000'000, {{5'000'000, 8}, {625'000, 1}}},
      {FieldType::float64(), 9, {{9, 8}, {2, 1}}},
      {FieldType::boolean(), 9, {{9, 1}, {2, 1}}},
      {FieldType::date32(), 8, {{8, 4}, {1, 1}}},
      {FieldType::timestamp(TimeUnit::Second, "%Y"), 3, {{3, 8}, {1, 1}}},
      {FieldType::decimal128(5), 3, {{3, 16}, {1, 1}}},
      // keys and their validity; no dictionary text and one offset
      {FieldType::dictionary(), 1000, {{1000, 4}, {125, 1}, {0, 1}, {1, 4}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(field_type_debug(c.type) + " capacity " + std::to_string(c.capacity));
    ColumnBuilder builder = new_column_builder(c.capacity, c.type);
    // The declared type has to come back whole, including the timestamp's unit and format and the
    // decimal's scale.
    EXPECT_EQ(builder.field_type(), c.type);
    EXPECT_EQ(builder.cell_count(), 0u);
    const ColumnCapacities capacities = builder.capacities();
    std::vector<std::pair<uint64_t, uint64_t>> lists;
    for (const ListCapacity& list : capacities.lists()) {
      lists.emplace_back(list.entries, list.element_size);
    }
    EXPECT_EQ(lists, c.lists);
    // Only a type with a format contributes here: "%Y" counts as 2, and a type without one counts
    // as 0.
    EXPECT_EQ(capacities.format_length, c.type.format ? c.type.format->size() : 0);
    // The lookup index of a dictionary column reserves nothing up front, even when 1000 keys are
    // reserved.
    EXPECT_EQ(capacities.dictionary_index_capacity, 0u);
  }
}

TEST(NewColumnBuilder, CapacityBeyondTheByteRangeIsAFault) {
  // A decimal takes 16 bytes, so 2^62 entries would need 2^66 bytes, more than a 64-bit size can
  // hold. The request has to fail with a Fault and not wrap to a small allocation.
  EXPECT_THROW((void)new_column_builder(uint64_t{1} << 62, FieldType::decimal128(0)), Fault);
}

// Full lists grow to the largest of twice their capacity, what the append needs, and 8 entries
// for byte lists or 4 for the others.
TEST(GrowableList, GrowthRule) {
  // Each branch of the rule wins once. The first push takes the minimum of 8; appending 20 bytes
  // to 1 needs 21, more than twice 8; the next push finds 21 of 21 used and doubles to 42.
  GrowableList<uint8_t> bytes;
  bytes.push_back(1);
  EXPECT_EQ(bytes.capacity(), 8u);
  const std::string text(20, 'x');
  bytes.append(reinterpret_cast<const uint8_t*>(text.data()), 20);
  EXPECT_EQ(bytes.capacity(), 21u);
  bytes.push_back(2);
  EXPECT_EQ(bytes.capacity(), 42u);

  // The second push finds the single entry used, and the minimum of 4 beats both the doubled
  // capacity of 2 and the 2 entries needed. The loop then brings the size to 5, which doubles 4 to
  // 8. The content check shows that entries survive each move to larger storage.
  GrowableList<int32_t> offsets = GrowableList<int32_t>::with_capacity(1);
  offsets.push_back(0);
  offsets.push_back(1);
  EXPECT_EQ(offsets.capacity(), 4u);
  for (int i = 0; i < 3; ++i) offsets.push_back(i);
  EXPECT_EQ(offsets.capacity(), 8u);
  EXPECT_EQ(contents(offsets), (std::vector<int32_t>{0, 1, 0, 1, 2}));

  // A text column of capacity 1 reserves 16 bytes; a 17-byte text doubles that.
  ColumnBuilder column = new_column_builder(1, FieldType::string());
  // 17 bytes do not fit in the 16 reserved, and twice 16 is more than the 17 needed, so the first
  // list, the text bytes, grows to 32.
  column.append_value(CellValue::borrowed("12345678901234567"));
  EXPECT_EQ(column.capacities().lists()[0].entries, 32u);
  // Pops do not give capacity back.
  column.pop_last_row();
  EXPECT_EQ(column.capacities().lists()[0].entries, 32u);
}

TEST(GrowableList, StorageIsSixtyFourByteAligned) {
  GrowableList<int64_t> list = GrowableList<int64_t>::with_capacity(3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.data()) % 64, 0u);
  // One hundred pushes outgrow the 3 reserved entries several times, so the second check covers
  // storage obtained by growing and not just the first allocation.
  for (int i = 0; i < 100; ++i) list.push_back(i);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.data()) % 64, 0u);
}

// Bits fill each byte from the lowest up, and a set bit means valid. Eight valid rows make 0xFF,
// and the ninth row, a null, opens a second byte that stays 0x00. Popping it has to drop that byte
// and lower the null count together.
TEST(ValidityBitmap, NinthNullAndItsPop) {
  ValidityBitmap validity = ValidityBitmap::with_capacity(9);
  for (int i = 0; i < 8; ++i) validity.push(true);
  validity.push(false);
  EXPECT_EQ(contents(validity.bytes), (std::vector<uint8_t>{0xFF, 0x00}));
  EXPECT_EQ(validity.null_count, 1u);
  EXPECT_EQ(validity.bit_len, 9u);
  validity.pop();
  EXPECT_EQ(contents(validity.bytes), (std::vector<uint8_t>{0xFF}));
  EXPECT_EQ(validity.null_count, 0u);
  // A popped valid bit is cleared, so a later null in its place reads as null.
  validity.pop();
  // The null lands on bit 7, which held a valid row a moment ago. The byte becomes 0x7F only if
  // the pop cleared that bit; otherwise the row would read as valid while the null count said 1.
  validity.push(false);
  EXPECT_EQ(contents(validity.bytes), (std::vector<uint8_t>{0x7F}));
  EXPECT_FALSE(validity.is_valid(7));
  EXPECT_EQ(validity.null_count, 1u);
  ValidityBitmap empty;
  // Popping an empty bitmap must leave both counters at 0.
  empty.pop();
  EXPECT_EQ(empty.bit_len, 0u);
  EXPECT_EQ(empty.null_count, 0u);
}

TEST(StrColumn, CellsReadBackAndPop) {
  ColumnBuilder builder = new_column_builder(64, FieldType::string());
  builder.append_value(CellValue::borrowed("ab"));
  builder.append_null();
  builder.append_value(CellValue::borrowed(""));
  // The reference reaches into the builder's own column, so the checks below see each later append
  // and pop without fetching it again.
  const StrColumn& column = *builder.get_if<StrColumn>();
  // There is one more offset than there are rows. The null and the empty text both span 2 to 2, so
  // only the validity bit tells them apart, as the reads below show.
  EXPECT_EQ(contents(column.offsets), (std::vector<int32_t>{0, 2, 2, 2}));
  EXPECT_EQ(contents(column.text), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(builder.str_value_at(0), std::optional<std::string_view>("ab"));
  EXPECT_EQ(builder.str_value_at(1), std::nullopt);
  EXPECT_EQ(builder.str_value_at(2), std::optional<std::string_view>(""));
  // Row 3 is past the end, and it answers the same way as a null.
  EXPECT_EQ(builder.str_value_at(3), std::nullopt);
  // The two pops remove the empty text and then the null, so the offsets shrink by two and the
  // null count returns to 0, while the bytes of "ab" stay.
  builder.pop_last_row();
  builder.pop_last_row();
  EXPECT_EQ(contents(column.offsets), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(builder.cell_count(), 1u);
  EXPECT_EQ(column.validity.null_count, 0u);
  // A popped text is cut away.
  builder.append_value(CellValue::borrowed("cd"));
  // The bytes of "cd" have to go with their offset. If they stayed, the next text would be written
  // after them and its span would begin at the wrong byte.
  builder.pop_last_row();
  EXPECT_EQ(contents(column.text), (std::vector<uint8_t>{'a', 'b'}));
  // Only text columns answer str_value_at.
  ColumnBuilder numbers = new_column_builder(4, FieldType::int64());
  numbers.append_value(CellValue::int64(1));
  EXPECT_EQ(numbers.str_value_at(0), std::nullopt);
}

TEST(StrColumn, BytesThatAreNotUtf8ReadAsNone) {
  ColumnBuilder made = new_column_builder(4, FieldType::string());
  // Takes the column out of its builder so that the free functions `append_str` and `str_value_at`
  // can be tested on it directly.
  StrColumn column = std::move(*made.get_if<StrColumn>());
  append_str(column, std::string_view("\xC3\xA9t\xC3\xA9"));  // été
  append_str(column, std::string_view("\xFF"));
  append_str(column, std::string_view("\xC3"));          // cut short
  append_str(column, std::string_view("\xED\xA0\x80"));  // a surrogate
  append_str(column, std::string_view("\xC0\xAF"));      // overlong
  EXPECT_EQ(str_value_at(column, 0), std::optional<std::string_view>("\xC3\xA9t\xC3\xA9"));
  // Rows 1 to 4 hold the four malformed texts. Each answers nothing, as a null does, and they do
  // not disturb row 0, which still reads back.
  for (uint64_t row = 1; row < 5; ++row) EXPECT_EQ(str_value_at(column, row), std::nullopt) << row;
}

TEST(DictionaryColumn, KeysInFirstSeenOrderAndPopKeepsValues) {
  ColumnBuilder builder = new_column_builder(8, FieldType::dictionary());
  for (const char* text : {"x", "y", "x"}) builder.append_value(CellValue::borrowed(text));
  builder.append_null();
  builder.append_value(CellValue::owned("y"));
  const DictionaryColumn& column = *builder.get_if<DictionaryColumn>();
  // Keys number the texts by first appearance: x is 0 and y is 1. The null at row 3 also stores
  // key 0, the key of x, so a reader has to check validity before using a key.
  EXPECT_EQ(contents(column.keys.values), (std::vector<uint32_t>{0, 1, 0, 0, 1}));
  EXPECT_FALSE(column.keys.validity.is_valid(3));
  EXPECT_EQ(column.keys.validity.null_count, 1u);
  EXPECT_EQ(contents(column.dictionary_text), (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(contents(column.dictionary_offsets), (std::vector<int32_t>{0, 1, 2}));
  // This removes the last y, but row 1 still uses key 1, so the text must stay in the index.
  // Appending y again then finds key 1 and does not create key 2.
  builder.pop_last_row();
  EXPECT_EQ(builder.cell_count(), 4u);
  EXPECT_NE(column.dictionary_index.find(std::string_view("y")), nullptr);
  builder.append_value(CellValue::borrowed("y"));
  EXPECT_EQ(column.keys.values.back(), 1u);
  // The empty text is a value of its own.
  builder.append_value(CellValue::borrowed(""));
  EXPECT_EQ(column.keys.values.back(), 2u);
  // The empty text adds an offset but no bytes, so entry 2 spans 2 to 2. The index's text bytes
  // likewise stay at 2, one each for x and y.
  EXPECT_EQ(contents(column.dictionary_offsets), (std::vector<int32_t>{0, 1, 2, 2}));
  const ColumnCapacities capacities = builder.capacities();
  EXPECT_EQ(capacities.dictionary_index_capacity, column.dictionary_index.capacity());
  EXPECT_EQ(capacities.dictionary_index_text_bytes, 2u);
}

TEST(DictionaryColumn, BuiltFromTheFieldsAsTheEncoderDoes) {
  DictionaryColumn column = DictionaryColumn::with_capacity(3);
  for (std::string_view text : {"b", "a", "b"}) {
    // `intern_dictionary_value` updates text, offsets and index together and returns the key to
    // store. A repeated text gets its earlier key, so b, a, b become 0, 1, 0.
    column.keys.push_valid(intern_dictionary_value(
        column.dictionary_text, column.dictionary_offsets, column.dictionary_index, text));
  }
  column.keys.push_null();
  ColumnBuilder builder(std::move(column));
  EXPECT_EQ(builder.kind(), ColumnKind::Dictionary);
  EXPECT_EQ(cell_texts(builder), (std::vector<std::string>{"b", "a", "b", "null"}));
}

// A popped cell takes back the text it brought in, and only that: a text another cell holds
// stays, also when its key came in by a path other than `append_value`.
TEST(DictionaryColumn, PopTakesBackATextOnlyThatCellHeld) {
  ColumnBuilder builder = new_column_builder(8, FieldType::dictionary());
  const DictionaryColumn& column = *builder.get_if<DictionaryColumn>();
  // Rebuilds the string from the live column at each call, because pops and appends change both
  // the length and possibly the storage.
  const auto texts = [&] {
    return std::string(column.dictionary_text.data(),
                       column.dictionary_text.data() + column.dictionary_text.size());
  };
  for (const char* text : {"x", "yy"}) builder.append_value(CellValue::borrowed(text));
  // No other cell holds "yy", so the pop has to remove it from the text, the offsets and the index
  // alike. An entry left in the index would hand out a key with no offsets behind it.
  builder.pop_last_row();
  EXPECT_EQ(texts(), "x");
  EXPECT_EQ(contents(column.dictionary_offsets), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(column.dictionary_index.find(std::string_view("yy")), nullptr);
  for (const char* text : {"z", "z", "x"}) builder.append_value(CellValue::borrowed(text));
  // The key freed by "yy" goes to "z", so keys stay dense: x, z, z, x become 0, 1, 1, 0.
  EXPECT_EQ(contents(column.keys.values), (std::vector<uint32_t>{0, 1, 1, 0}));
  builder.append_null();
  // A null's key slot is not a use of the text under that key, so popping the null must leave the
  // dictionary alone.
  builder.pop_last_row();  // the null
  builder.pop_last_row();  // x, held by the first cell
  builder.pop_last_row();  // z, held by the second
  EXPECT_EQ(texts(), "xz");
  builder.pop_last_row();  // the last z
  EXPECT_EQ(texts(), "x");
  EXPECT_EQ(column.dictionary_index.size(), 1u);

  DictionaryColumn encoded = DictionaryColumn::with_capacity(3);
  // These keys go straight into the column, without `append_value`. The column still has to know
  // that two cells hold "a": the first pop keeps it and the second removes it, and the third
  // removes "b", leaving just the leading offset 0.
  for (std::string_view text : {"b", "a", "a"}) {
    encoded.keys.push_valid(intern_dictionary_value(
        encoded.dictionary_text, encoded.dictionary_offsets, encoded.dictionary_index, text));
  }
  ColumnBuilder from_encoder(std::move(encoded));
  const DictionaryColumn& keys = *from_encoder.get_if<DictionaryColumn>();
  from_encoder.pop_last_row();
  EXPECT_EQ(contents(keys.dictionary_offsets), (std::vector<int32_t>{0, 1, 2}));
  from_encoder.pop_last_row();
  from_encoder.pop_last_row();
  EXPECT_EQ(contents(keys.dictionary_offsets), (std::vector<int32_t>{0}));
  EXPECT_EQ(keys.dictionary_index.size(), 0u);
}

// Null adds exactly one cell; a pop removes it and restores everything but capacities; a pop
// of an empty builder does nothing.
TEST(ColumnBuilder, NullAndPopOnEveryKind) {
  for (const FieldType& type : kTypes) {
    SCOPED_TRACE(field_type_debug(type));
    ColumnBuilder builder = new_column_builder(2, type);
    // A pop on a builder that never held a row must leave it at 0 cells.
    builder.pop_last_row();
    EXPECT_EQ(builder.cell_count(), 0u);
    builder.append_value(CellValue::borrowed("1"));
    builder.append_value(CellValue::null());
    EXPECT_EQ(builder.cell_count(), 2u);
    builder.append_null();
    EXPECT_EQ(builder.cell_count(), 3u);
    // Four cells go into a column reserved for 2, so the pops also run on lists that have grown.
    // Removing this cell and the null before it leaves the first value and the first null.
    builder.append_value(CellValue::borrowed("2"));
    builder.pop_last_row();
    builder.pop_last_row();
    std::vector<std::string> texts = cell_texts(builder);
    ASSERT_EQ(texts.size(), 2u);
    // Only the second cell is compared, because the first differs by kind: "1" is a value in a
    // number column but does not convert to a boolean or a date.
    EXPECT_EQ(texts[1], "null");
  }
}

// Offsets past the 32-bit range: the column keeps the true end of every cell from the first one
// that passed, reads and pops through them, and is sound again once pops bring it back.
TEST(TextOffsets, PastTheLimitCellsKeepTheirTrueEnds) {
  GrowableList<int32_t> offsets;
  // The offsets begin with a 0, the start of the first cell, so five pushed ends make six entries,
  // and the end of row r is entry r + 1.
  offsets.push_back(0);
  internal::WideEnds wide;
  const uint64_t limit = kMaxTextBytes;
  internal::push_text_end(offsets, wide, 10);
  internal::push_text_end(offsets, wide, limit);  // exactly at the limit still fits
  EXPECT_TRUE(wide.ends.empty());
  internal::push_text_end(offsets, wide, limit + 1);
  internal::push_text_end(offsets, wide, limit + 1);                // a null cell after the limit
  internal::push_text_end(offsets, wide, (uint64_t{1} << 32) + 5);  // wraps to a small offset
  // Rows 0 and 1 end within the limit, so the wide list starts at row 2 and holds one 64-bit end
  // for every row from there on, including the null that adds no bytes.
  ASSERT_EQ(wide.first_row, 2u);
  EXPECT_EQ(wide.ends, (std::vector<uint64_t>{limit + 1, limit + 1, (uint64_t{1} << 32) + 5}));
  EXPECT_EQ(offsets.size(), 6u);
  // The limit is 2^31 - 1, so the end of row 2 is 2^31, which wraps to the smallest int32. The end
  // of row 4, 2^32 + 5, keeps just its low 32 bits and looks like a harmless 5, so the sign alone
  // cannot reveal an overflow.
  EXPECT_EQ(offsets[3], std::numeric_limits<int32_t>::min());  // the 32-bit form has wrapped
  EXPECT_EQ(offsets[5], 5);

  using Span = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(internal::text_span(offsets, wide, 0), (Span{0, 10}));
  EXPECT_EQ(internal::text_span(offsets, wide, 1), (Span{10, limit}));
  // Row 2 straddles the two forms: its start is the last end that fits in 32 bits, and its end
  // comes from the wide list.
  EXPECT_EQ(internal::text_span(offsets, wide, 2), (Span{limit, limit + 1}));
  EXPECT_EQ(internal::text_span(offsets, wide, 3), (Span{limit + 1, limit + 1}));
  EXPECT_EQ(internal::text_span(offsets, wide, 4), (Span{limit + 1, (uint64_t{1} << 32) + 5}));

  // A pop returns the end of the row that is now last, which is the length the text has to be cut
  // to. The third pop removes row 2, the first wide one, and so empties the wide list; from there
  // the 32-bit offsets are exact again.
  EXPECT_EQ(internal::pop_text_end(offsets, wide), limit + 1);
  EXPECT_EQ(internal::pop_text_end(offsets, wide), limit + 1);
  EXPECT_EQ(internal::pop_text_end(offsets, wide), limit);
  EXPECT_TRUE(wide.ends.empty());
  EXPECT_EQ(internal::pop_text_end(offsets, wide), 10u);
  EXPECT_EQ(internal::pop_text_end(offsets, wide), 0u);
  EXPECT_EQ(offsets.size(), 1u);
}

TEST(TextOffsets, AColumnPastTheLimitFinishesIntoAnArrowError) {
  ColumnBuilder builder = new_column_builder(4, FieldType::string());
  // Mutable access, needed to put the column into its oversized state by hand.
  StrColumn& column = *builder.get_if<StrColumn>();
  append_str(column, std::string_view("a"));
  // The state a column reaches past 2^31 - 1 bytes of text, without writing them.
  internal::push_text_end(column.offsets, column.wide_ends, kMaxTextBytes + 7);
  // Keeps the validity bits in step with the offsets. Without this push the column would have two
  // text ends but just one row in its bitmap.
  column.validity.push(true);
  ASSERT_TRUE(column.exceeds_offset_limit());
  EXPECT_EQ(builder.str_value_at(0), std::optional<std::string_view>("a"));
  EXPECT_EQ(builder.str_value_at(1), std::nullopt);  // its bytes are not there to read

  // The end pushed above is 2147483647 + 7 = 2147483654, the byte count the message has to name.
  // The failure has to arrive as an error result holding Arrow's capacity status, not as a thrown
  // Fault.
  Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error().kind(), ErrorKind::Arrow);
  EXPECT_TRUE(array.error().arrow_status().IsCapacityError());
  EXPECT_NE(array.error().text().find(
                "a text column holds 2147483654 bytes, more than the 2147483647 bytes"),
            std::string::npos)
      << array.error().text();
  EXPECT_EQ(builder.cell_count(), 2u);  // refused before anything was taken out

  // Popping the cell that passed brings the column back into range.
  builder.pop_last_row();
  EXPECT_FALSE(column.exceeds_offset_limit());
  EXPECT_EQ(cell_texts(builder), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tarvex_core
