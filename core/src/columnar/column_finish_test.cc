/*
 * Checks that a filled column builder turns into a valid Arrow array with the right type, cells,
 * nulls and buffers, and that storage moves rather than being copied. Most tests make a builder
 * through builder_of, pass it to finish_ok, and read the array back through bits, validity_bits or
 * values. finish_ok takes the builder by reference, so a test can still look at what the finish
 * left behind. Tests about storage must record addresses before the finish, because the builder
 * gives up its lists during it.
 */
#include "columnar/column_finish.h"

#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <gtest/gtest.h>

namespace tarvex_core {
namespace {

// Finishes the builder and returns the array after Arrow's full validation and a type comparison,
// or null with a recorded failure. The caller keeps the builder, since std::move here only casts a
// reference.
std::shared_ptr<arrow::Array> finish_ok(ColumnBuilder& builder) {
  Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
  if (!array) {
    // ADD_FAILURE records the error and lets the function go on to return null; the fatal ASSERT
    // macros need a function returning void.
    ADD_FAILURE() << array.error().display();
    return nullptr;
  }
  const arrow::Status valid = (*array)->ValidateFull();
  EXPECT_TRUE(valid.ok()) << valid.ToString();
  // The type is asked of the builder after its cells are gone, so this also checks that finishing
  // leaves the type unchanged.
  EXPECT_TRUE((*array)->type()->Equals(*builder_data_type(builder)));
  return *array;
}

// Appends the cells in order, moving each one out of the list. The capacity requested is one more
// than the number of cells, so an empty list still asks for one.
ColumnBuilder builder_of(const FieldType& type, std::vector<CellValue> cells) {
  ColumnBuilder builder = new_column_builder(cells.size() + 1, type);
  for (CellValue& cell : cells) builder.append_value(std::move(cell));
  return builder;
}

// Lets a test list cells as arguments. The constraint accepts only CellValue rvalues: an lvalue
// deduces a reference type and is rejected. A vector argument fails it too, so the call with the
// collected list reaches the overload above instead of recursing.
template <class... Cells>
  requires(std::is_same_v<Cells, CellValue> && ...)
ColumnBuilder builder_of(const FieldType& type, Cells&&... cells) {
  // Cells are pushed one at a time because an initializer list would copy them rather than move
  // them.
  std::vector<CellValue> list;
  (list.push_back(std::move(cells)), ...);
  return builder_of(type, std::move(list));
}

// Unpacks the first length bits in Arrow's order, least significant bit first: index 9 is bit 1 of
// byte 1. It starts at bit 0 of the buffer and applies no array offset.
std::vector<bool> bits(const arrow::Buffer* buffer, int64_t length) {
  std::vector<bool> out;
  for (int64_t i = 0; i < length; ++i) out.push_back((buffer->data()[i / 8] >> (i % 8)) & 1);
  return out;
}

// Asks the array rather than its bitmap, so it also works when there is no bitmap and each cell
// counts as valid.
std::vector<bool> validity_bits(const arrow::Array& array) {
  std::vector<bool> out;
  for (int64_t i = 0; i < array.length(); ++i) out.push_back(array.IsValid(i));
  return out;
}

// Copies the raw slots of buffer 1, null slots included, so tests can pin what lies under a null.
// T must have the width of the stored values: int32_t for Date32 and dictionary indices, int64_t
// for Int64 and Timestamp.
template <class T>
std::vector<T> values(const arrow::Array& array) {
  const T* data = array.data()->GetValues<T>(1);
  return std::vector<T>(data, data + array.length());
}

// One type per column kind. The ByKind test pairs these entries with its expected names by
// position, so a new entry or another order needs the same change there.
const FieldType kAllTypes[] = {
    FieldType::string(),      FieldType::int64(),      FieldType::float64(),
    FieldType::boolean(),     FieldType::date32(),     FieldType::timestamp(TimeUnit::Nanosecond),
    FieldType::decimal128(4), FieldType::dictionary(),
};

TEST(BuilderDataType, ByKind) {
  const std::string want[] = {
      "string",
      "int64",
      "double",
      "bool",
      "date32[day]",
      "timestamp[ns]",
      "decimal128(38, 4)",
      "dictionary<values=string, indices=int32, ordered=0>",
  };
  for (std::size_t k = 0; k < std::size(kAllTypes); ++k) {
    ColumnBuilder builder = new_column_builder(4, kAllTypes[k]);
    EXPECT_EQ(builder_data_type(builder)->ToString(), want[k]);
  }
  // The custom parse format plays no part in the output type.
  ColumnBuilder formatted = new_column_builder(4, FieldType::timestamp(TimeUnit::Second, "%Y"));
  EXPECT_EQ(builder_data_type(formatted)->ToString(), "timestamp[s]");
}

// Covers builders that have a capacity but no cells. Comparing the capacity in bytes with that of
// a fresh builder shows that the finish left the reserved lists in place.
TEST(FinishColumn, EmptyBuildersGiveEmptyArraysOfTheirType) {
  for (const FieldType& type : kAllTypes) {
    SCOPED_TRACE(field_type_debug(type));
    ColumnBuilder builder = new_column_builder(16, type);
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->length(), 0);
    EXPECT_EQ(array->null_bitmap(), nullptr);
    if (type.kind == FieldKind::Dictionary) {
      EXPECT_EQ(static_cast<const arrow::DictionaryArray&>(*array).dictionary()->length(), 0);
    }
    // The builder is not touched.
    EXPECT_EQ(builder.capacities().list_bytes(),
              new_column_builder(16, type).capacities().list_bytes());
  }
}

TEST(FinishColumn, NoNullsMeansNoNullBitmap) {
  for (const FieldType& type : kAllTypes) {
    SCOPED_TRACE(field_type_debug(type));
    std::vector<CellValue> cells;
    for (int i = 0; i < 20; ++i) {
      // Each kind gets cells it can store, since a text that does not parse becomes a null cell
      // and would break the zero null count. The texts "0" to "3" serve the numeric and text kinds
      // and repeat, so the dictionary sees duplicates.
      cells.push_back(
          type.kind == FieldKind::Boolean     ? CellValue::borrowed(i % 3 ? "true" : "false")
          : type.kind == FieldKind::Date32    ? CellValue::date32(i)
          : type.kind == FieldKind::Timestamp ? CellValue::timestamp(i)
                                              : CellValue::owned(std::to_string(i % 4)));
    }
    ColumnBuilder builder = builder_of(type, std::move(cells));
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->length(), 20);
    EXPECT_EQ(array->null_count(), 0);
    // Buffer 0 is the validity slot in Arrow's layout; an absent bitmap means that all cells are
    // valid.
    EXPECT_EQ(array->data()->buffers[0], nullptr);
  }
}

TEST(FinishColumn, ValuesAndNullsByKind) {
  {
    SCOPED_TRACE("Int64 5, null, 7");
    ColumnBuilder builder =
        builder_of(FieldType::int64(), CellValue::int64(5), CellValue::null(), CellValue::int64(7));
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    // The slot under the null holds 0, not leftover data.
    EXPECT_EQ(values<int64_t>(*array), (std::vector<int64_t>{5, 0, 7}));
    EXPECT_EQ(validity_bits(*array), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(array->null_count(), 1);
  }
  {
    SCOPED_TRACE("Str ab, null, empty");
    ColumnBuilder builder = builder_of(FieldType::string(), CellValue::borrowed("ab"),
                                       CellValue::null(), CellValue::borrowed(""));
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    const auto& strings = static_cast<const arrow::StringArray&>(*array);
    // Three cells need four offsets. "ab" spans 0 to 2, while the null and the empty text both
    // span 2 to 2, so only the validity bitmap tells them apart.
    EXPECT_EQ(std::vector<int32_t>(strings.raw_value_offsets(), strings.raw_value_offsets() + 4),
              (std::vector<int32_t>{0, 2, 2, 2}));
    EXPECT_EQ(strings.value_data()->ToString(), "ab");
    EXPECT_EQ(validity_bits(*array), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(strings.GetView(2), "");
  }
  {
    SCOPED_TRACE("Bool true, null, false");
    ColumnBuilder builder = builder_of(FieldType::boolean(), CellValue::boolean(true),
                                       CellValue::null(), CellValue::boolean(false));
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    // The null and the false both have a clear value bit; the validity bits separate them.
    EXPECT_EQ(bits(array->data()->buffers[1].get(), 3), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(validity_bits(*array), (std::vector<bool>{true, false, true}));
  }
  {
    SCOPED_TRACE("Dictionary b, null, a, b");
    ColumnBuilder builder =
        builder_of(FieldType::dictionary(), CellValue::borrowed("b"), CellValue::null(),
                   CellValue::borrowed("a"), CellValue::borrowed("b"));
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
    // Keys follow first appearance: "b" gets 0 and "a" gets 1. The null also stores 0, which is
    // hidden by its clear validity bit.
    EXPECT_EQ(values<int32_t>(*dict.indices()), (std::vector<int32_t>{0, 0, 1, 0}));
    EXPECT_EQ(validity_bits(*array), (std::vector<bool>{true, false, true, true}));
    // The explicit length of 12 covers three 32-bit offsets for two entries; without it the string
    // would end at the first zero byte.
    EXPECT_EQ(dict.dictionary()->ToString(),
              arrow::StringArray(
                  2, arrow::Buffer::FromString(std::string("\0\0\0\0\1\0\0\0\2\0\0\0", 12)),
                  arrow::Buffer::FromString("ba"))
                  .ToString());
    EXPECT_EQ(dict.dictionary()->null_count(), 0);
    EXPECT_FALSE(static_cast<const arrow::DictionaryType&>(*dict.type()).ordered());
  }
  {
    SCOPED_TRACE("Dictionary of nulls only");
    ColumnBuilder builder = builder_of(FieldType::dictionary(), CellValue::null(),
                                       CellValue::null(), CellValue::null());
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
    // Key 0 points at nothing in an empty dictionary. The array still passes full validation
    // because Arrow checks index bounds only for valid slots.
    EXPECT_EQ(values<int32_t>(*dict.indices()), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(array->null_count(), 3);
    EXPECT_EQ(dict.dictionary()->length(), 0);
  }
  {
    SCOPED_TRACE("Decimal128(2) 1.50, null");
    ColumnBuilder builder =
        builder_of(FieldType::decimal128(2), CellValue::borrowed("1.50"), CellValue::null());
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    EXPECT_EQ(array->type()->ToString(), "decimal128(38, 2)");
    const auto* raw = reinterpret_cast<const i128*>(array->data()->buffers[1]->data());
    // Decimals are stored unscaled: 1.50 at scale 2 is 150. The null slot is zero.
    EXPECT_TRUE(raw[0] == 150 && raw[1] == 0);
    EXPECT_EQ(validity_bits(*array), (std::vector<bool>{true, false}));
    EXPECT_EQ(static_cast<const arrow::Decimal128Array&>(*array).FormatValue(0), "1.50");
  }
  {
    SCOPED_TRACE("Decimal128(0) negative and large");
    // The negative value checks that the sign reaches the upper half of the 128 bits, and the
    // large one needs more than 64 bits.
    ColumnBuilder builder =
        builder_of(FieldType::decimal128(0), CellValue::borrowed("-12"),
                   CellValue::borrowed("99999999999999999999999999999999999999"));
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    const auto& decimals = static_cast<const arrow::Decimal128Array&>(*array);
    EXPECT_EQ(decimals.FormatValue(0), "-12");
    EXPECT_EQ(decimals.FormatValue(1), "99999999999999999999999999999999999999");
  }
  {
    SCOPED_TRACE("Timestamp, Date32, Float64 with nulls");
    ColumnBuilder stamps = builder_of(FieldType::timestamp(TimeUnit::Millisecond, "%Y"),
                                      CellValue::timestamp(-1), CellValue::null());
    std::shared_ptr<arrow::Array> array = finish_ok(stamps);
    EXPECT_EQ(array->type()->ToString(), "timestamp[ms]");
    // The count -1 is stored as given: a Timestamp cell undergoes no unit conversion, and the "%Y"
    // format matters only for texts.
    EXPECT_EQ(values<int64_t>(*array), (std::vector<int64_t>{-1, 0}));
    ColumnBuilder dates = builder_of(FieldType::date32(), CellValue::null(), CellValue::date32(3));
    EXPECT_EQ(values<int32_t>(*finish_ok(dates)), (std::vector<int32_t>{0, 3}));
    ColumnBuilder floats =
        builder_of(FieldType::float64(), CellValue::float64(0.5), CellValue::null());
    std::shared_ptr<arrow::Array> float_array = finish_ok(floats);
    EXPECT_EQ(values<double>(*float_array), (std::vector<double>{0.5, 0.0}));
    EXPECT_EQ(float_array->null_count(), 1);
  }
}

// Bool packing across whole and partial bytes, with and without nulls.
TEST(FinishColumn, BoolBitsPackEveryCell) {
  // The lengths fall on and around the 8-bit and 64-bit boundaries. A length of 1 has no null,
  // since the first null comes at index 4.
  for (int n : {1, 7, 8, 9, 63, 64, 65, 200}) {
    SCOPED_TRACE(n);
    ColumnBuilder builder = new_column_builder(static_cast<uint64_t>(n), FieldType::boolean());
    std::vector<bool> want;
    std::vector<bool> valid;
    for (int i = 0; i < n; ++i) {
      const bool is_null = i % 5 == 4;
      // True at multiples of 3 unless the cell is null. Index 9 is both, so its value bit is
      // expected to be clear, which pins the bits under nulls as well.
      const bool value = !is_null && (i * 7) % 3 == 0;
      builder.append_value(is_null ? CellValue::null() : CellValue::boolean(value));
      want.push_back(value);
      valid.push_back(!is_null);
    }
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    EXPECT_EQ(bits(array->data()->buffers[1].get(), n), want);
    EXPECT_EQ(validity_bits(*array), valid);
  }
}

// A finish takes the cells of every kind, Decimal128 included: a second finish is empty.
TEST(FinishColumn, SecondFinishIsEmpty) {
  for (const FieldType& type : kAllTypes) {
    SCOPED_TRACE(field_type_debug(type));
    // A text that a kind cannot parse becomes a null cell, as "1" does for Boolean, so the length
    // is 2 for each kind.
    ColumnBuilder builder = builder_of(type, CellValue::borrowed("1"), CellValue::null());
    std::shared_ptr<arrow::Array> first = finish_ok(builder);
    ASSERT_EQ(first->length(), 2);
    // Reuses the finished builder; finish_ok again checks the type, so the empty array must still
    // have the declared one.
    std::shared_ptr<arrow::Array> second = finish_ok(builder);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->length(), 0);
    EXPECT_EQ(builder.cell_count(), 0u);
  }
}

TEST(FinishColumn, RefusalByValidationIsAnArrowError) {
  ColumnBuilder builder = new_column_builder(4, FieldType::string());
  // Appends straight to the string column. The byte 0xFF never occurs in UTF-8, so Arrow's
  // validation refuses the array.
  append_str(*builder.get_if<StrColumn>(), std::string_view("\xFF"));
  Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error().kind(), ErrorKind::Arrow);
  EXPECT_EQ(array.error().text(), array.error().arrow_status().ToString());
  EXPECT_NE(array.error().text().find("UTF8"), std::string::npos) << array.error().text();
}

TEST(IntoNullBuffer, MovesTheBytesAndCountsItself) {
  ValidityBitmap validity;
  // Ten bits take two bytes, with one null in each: index 3 in the first, index 9 in the second.
  // The unused bits of the second byte must not add to the null count of 2.
  for (int i = 0; i < 10; ++i) validity.push(i != 3 && i != 9);
  const uint8_t* bytes = validity.bytes.data();
  std::optional<NullBitmap> nulls = into_null_buffer(std::move(validity));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->buffer->data(), bytes);
  EXPECT_EQ(nulls->bit_len, 10);
  EXPECT_EQ(nulls->null_count, 2);
  EXPECT_EQ(validity.bytes.data(), nullptr);  // NOLINT: the consumed bitmap is empty
  EXPECT_EQ(validity.bit_len, 0u);

  // Without nulls the result is empty rather than a bitmap of set bits.
  ValidityBitmap all_valid;
  all_valid.push(true);
  EXPECT_FALSE(into_null_buffer(std::move(all_valid)));
}

// The storage a builder filled is the storage of the array: same addresses, nothing copied.
// Bool values and Decimal128 values are rebuilt by design, as are the Decimal128 and Dictionary
// null bitmaps; everything else moves.
TEST(FinishColumn, MovesBuffersWithoutCopying) {
  // Makes 100 cells with nulls at 3, 13 and so on up to 93, ten in all. The text must parse as the
  // given kind, or there would be more nulls.
  auto with_null = [](const FieldType& type, const char* text) {
    std::vector<CellValue> cells;
    for (int i = 0; i < 100; ++i) {
      cells.push_back(i % 10 == 3 ? CellValue::null() : CellValue::borrowed(text));
    }
    return builder_of(type, std::move(cells));
  };
  {
    SCOPED_TRACE("Str");
    ColumnBuilder builder = with_null(FieldType::string(), "text");
    // The reference stays usable after the finish, because the column remains inside the builder
    // and only its lists are moved out.
    const StrColumn& column = *builder.get_if<StrColumn>();
    const void* text = column.text.data();
    const void* offsets = column.offsets.data();
    const void* validity = column.validity.bytes.data();
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    // A string array has its validity, offsets and text in buffers 0, 1 and 2.
    EXPECT_EQ(array->data()->buffers[0]->data(), validity);
    EXPECT_EQ(array->data()->buffers[1]->data(), offsets);
    EXPECT_EQ(array->data()->buffers[2]->data(), text);
    EXPECT_EQ(column.text.data(), nullptr);
  }
  // One row per kind that keeps its values and validity in a plain buffer. The accessors are
  // function pointers, which lambdas without captures convert to, so one loop can reach
  // differently typed columns.
  struct Fixed {
    FieldType type;
    const char* text;
    const void* (*values)(const ColumnBuilder&);
    const void* (*validity)(const ColumnBuilder&);
  };
  const Fixed fixed[] = {
      {FieldType::int64(), "12",
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<Int64Column>()->buffer.values.data();
       },
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<Int64Column>()->buffer.validity.bytes.data();
       }},
      {FieldType::float64(), "1.5",
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<Float64Column>()->buffer.values.data();
       },
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<Float64Column>()->buffer.validity.bytes.data();
       }},
      {FieldType::date32(), "2024-01-02",
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<Date32Column>()->buffer.values.data();
       },
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<Date32Column>()->buffer.validity.bytes.data();
       }},
      {FieldType::timestamp(), "2024-01-02T03:04:05",
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<TimestampColumn>()->buffer.values.data();
       },
       [](const ColumnBuilder& b) -> const void* {
         return b.get_if<TimestampColumn>()->buffer.validity.bytes.data();
       }},
  };
  for (const Fixed& f : fixed) {
    SCOPED_TRACE(field_type_debug(f.type));
    ColumnBuilder builder = with_null(f.type, f.text);
    const void* values_before = f.values(builder);
    const void* validity_before = f.validity(builder);
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    // Exactly ten nulls also proves that the row's text parsed in the other 90 cells.
    EXPECT_EQ(array->null_count(), 10);
    EXPECT_EQ(array->data()->buffers[0]->data(), validity_before);
    EXPECT_EQ(array->data()->buffers[1]->data(), values_before);
  }
  {
    SCOPED_TRACE("Bool: the validity moves, the bits are new");
    ColumnBuilder builder = with_null(FieldType::boolean(), "true");
    const void* validity = builder.get_if<BoolColumn>()->buffer.validity.bytes.data();
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    EXPECT_EQ(array->data()->buffers[0]->data(), validity);
  }
  {
    SCOPED_TRACE("Dictionary: keys rewritten in place, text and offsets moved");
    ColumnBuilder builder = with_null(FieldType::dictionary(), "value");
    const DictionaryColumn& column = *builder.get_if<DictionaryColumn>();
    const void* keys = column.keys.values.data();
    const void* text = column.dictionary_text.data();
    const void* offsets = column.dictionary_offsets.data();
    std::shared_ptr<arrow::Array> array = finish_ok(builder);
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
    // The keys are in buffer 1 of the indices, while the offsets and text belong to the separate
    // dictionary array.
    EXPECT_EQ(dict.indices()->data()->buffers[1]->data(), keys);
    EXPECT_EQ(dict.dictionary()->data()->buffers[1]->data(), offsets);
    EXPECT_EQ(dict.dictionary()->data()->buffers[2]->data(), text);
    EXPECT_EQ(array->null_count(), 10);
    EXPECT_EQ(column.dictionary_index.size(), 1u);  // the index stays with the builder
  }
}

}  // namespace
}  // namespace tarvex_core
