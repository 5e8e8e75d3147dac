/*
 * Checks which text columns are re-encoded as dictionaries and what the re-encoded columns hold.
 * One helper builds a column with a known number of distinct texts, another runs a single column
 * through the encoder and reports whether it came out as a dictionary, so pairs of counts at and
 * just past the threshold pin the boundary. The later tests encode a list of columns in place and
 * look into the result, either as a finished Arrow array or in the builder's own lists.
 */
#include "engine/table_builder/auto_dictionary.h"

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

// A text column of `cells` cells cycling through `distinct` texts "v0", "v1", ...
ColumnBuilder cycling_column(uint64_t cells, uint64_t distinct,
                             const FieldType& type = FieldType::string()) {
  ColumnBuilder column = new_column_builder(cells, type);
  for (uint64_t i = 0; i < cells; ++i) {
    // The first `distinct` cells bring in all the texts, so the column has exactly that many only
    // if `cells` is at least as large; `distinct` must not be 0, as it is the divisor.
    column.append_value(CellValue::owned("v" + std::to_string(i % distinct)));
  }
  return column;
}

// Takes the column by value because the encoder replaces the builder inside the list it is given,
// so the outcome has to be read from the list afterwards.
bool encodes(ColumnBuilder column, const TableBuilderOptions& options) {
  std::vector<ColumnBuilder> columns;
  columns.push_back(std::move(column));
  auto_dictionary_encode(columns, options);
  return columns[0].kind() == ColumnKind::Dictionary;
}

TEST(AutoDictionary, Threshold) {
  struct Case {
    uint64_t cells;
    double ratio;
    uint64_t limit;
    uint64_t want;
  };
  const Case cases[] = {
      {512, 0.05, 256, 25},      // 25.6 truncated
      {10'000, 0.05, 256, 256},  // capped by the limit
      {1'000, 0.001, 256, 16},   // raised to the floor
      {100'000, 0.5, 8, 8},      // the floor does not lift it above the limit
      {1'000, 0.5, 0, 0},
      {1'000, -1.0, 256, 16},
      {1'000, std::nan(""), 256, 16},
      {1'000, std::numeric_limits<double>::infinity(), UINT64_MAX, UINT64_MAX},
      {1'000, 1e300, 5'000, 5'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cells) + " x " + std::to_string(c.ratio));
    EXPECT_EQ(auto_dictionary_threshold(c.cells, c.ratio, c.limit), c.want);
  }
}

TEST(AutoDictionary, ChoosesColumnsByLengthAndDistinctCount) {
  TableBuilderOptions defaults;
  EXPECT_FALSE(encodes(cycling_column(511, 1), defaults));  // too short
  // 512 x 0.05 is 25.6, truncated to 25. A count equal to the threshold still encodes and 26 does
  // not.
  EXPECT_TRUE(encodes(cycling_column(512, 25), defaults));
  EXPECT_FALSE(encodes(cycling_column(512, 26), defaults));
  // The ratio alone would allow 500 texts here; the default limit of 256 decides.
  EXPECT_TRUE(encodes(cycling_column(10'000, 256), defaults));
  EXPECT_FALSE(encodes(cycling_column(10'000, 257), defaults));
  EXPECT_TRUE(encodes(cycling_column(600, 5, FieldType::string()), defaults));

  TableBuilderOptions low_ratio;
  low_ratio.dictionary_ratio = 0.001;
  // The ratio allows only 1 text of 1,000 cells, so the floor of 16 decides.
  EXPECT_TRUE(encodes(cycling_column(1'000, 16), low_ratio));
  EXPECT_FALSE(encodes(cycling_column(1'000, 17), low_ratio));

  TableBuilderOptions small_limit;
  small_limit.dictionary_limit = 8;
  // The default ratio would allow 50 texts, but the limit of 8 is below both that and the floor.
  EXPECT_TRUE(encodes(cycling_column(1'000, 8), small_limit));
  EXPECT_FALSE(encodes(cycling_column(1'000, 9), small_limit));

  TableBuilderOptions no_values;
  // A limit of 0 makes the threshold 0, so a single distinct text is already too many. Nulls are
  // not counted as texts, so an all-null column has 0 distinct texts and still encodes.
  no_values.dictionary_limit = 0;
  EXPECT_FALSE(encodes(cycling_column(1'000, 1), no_values));
  ColumnBuilder nulls = new_column_builder(600, FieldType::string());
  for (int i = 0; i < 600; ++i) nulls.append_null();
  EXPECT_TRUE(encodes(std::move(nulls), no_values));

  // The empty text counts as a value; other kinds are never touched.
  ColumnBuilder empties = new_column_builder(600, FieldType::string());
  for (int i = 0; i < 600; ++i) empties.append_value(CellValue::owned(""));
  EXPECT_FALSE(encodes(std::move(empties), no_values));
  ColumnBuilder numbers = new_column_builder(600, FieldType::int64());
  for (int i = 0; i < 600; ++i) numbers.append_value(CellValue::int64(1));
  EXPECT_FALSE(encodes(std::move(numbers), defaults));
}

TEST(AutoDictionary, KeysFollowFirstOccurrenceAndNullsStayNull) {
  ColumnBuilder column = new_column_builder(600, FieldType::string());
  column.append_value(CellValue::owned("b"));
  column.append_value(CellValue::owned("a"));
  column.append_value(CellValue::owned("b"));
  column.append_null();
  column.append_value(CellValue::owned("a"));
  // Row 5 is odd and brings the first "c", the third new text, which therefore gets key 2. Three
  // distinct texts are well under the threshold of 30 for 600 cells.
  for (int i = 5; i < 600; ++i) column.append_value(CellValue::owned(i % 2 ? "c" : "a"));
  std::vector<ColumnBuilder> columns;
  columns.push_back(std::move(column));
  columns.push_back(cycling_column(600, 600));  // too many distinct texts: stays text
  auto_dictionary_encode(columns, TableBuilderOptions{});

  // Kind and type are checked before the finish, which consumes the builder.
  ASSERT_EQ(columns[0].kind(), ColumnKind::Dictionary);
  EXPECT_EQ(columns[1].kind(), ColumnKind::Str);
  EXPECT_TRUE(
      builder_data_type(columns[0])->Equals(arrow::dictionary(arrow::int32(), arrow::utf8())));
  Result<std::shared_ptr<arrow::Array>> finished = finish_column(std::move(columns[0]));
  ASSERT_TRUE(finished);
  // Full validation also checks that the keys lie within the dictionary, so the reads below rest
  // on a well-formed array.
  ASSERT_TRUE((*finished)->ValidateFull().ok());
  const auto& dictionary = static_cast<const arrow::DictionaryArray&>(**finished);
  EXPECT_EQ(dictionary.length(), 600);
  // The null sits among the keys; the dictionary itself holds just the three texts.
  EXPECT_EQ(dictionary.null_count(), 1);
  const auto& texts = static_cast<const arrow::StringArray&>(*dictionary.dictionary());
  ASSERT_EQ(texts.length(), 3);
  EXPECT_EQ(texts.GetView(0), "b");
  EXPECT_EQ(texts.GetView(1), "a");
  EXPECT_EQ(texts.GetView(2), "c");
  const auto& keys = static_cast<const arrow::Int32Array&>(*dictionary.indices());
  EXPECT_EQ(keys.Value(0), 0);
  EXPECT_EQ(keys.Value(1), 1);
  EXPECT_EQ(keys.Value(2), 0);
  EXPECT_TRUE(keys.IsNull(3));
  EXPECT_EQ(keys.Value(4), 1);
  EXPECT_EQ(keys.Value(5), 2);
}

TEST(AutoDictionary, AllNullColumnBecomesAnEmptyDictionary) {
  std::vector<ColumnBuilder> columns;
  columns.push_back(new_column_builder(600, FieldType::string()));
  for (int i = 0; i < 600; ++i) columns[0].append_null();
  auto_dictionary_encode(columns, TableBuilderOptions{});
  ASSERT_EQ(columns[0].kind(), ColumnKind::Dictionary);
  // The assertion on the kind stops the test first if this is no dictionary, so the pointer is not
  // null here.
  const DictionaryColumn& dictionary = *columns[0].get_if<DictionaryColumn>();
  EXPECT_EQ(dictionary.keys.cell_count(), 600u);
  EXPECT_EQ(dictionary.keys.validity.null_count, 600u);
  // The offsets run one longer than the texts, so a dictionary without texts still has its
  // starting offset.
  EXPECT_EQ(dictionary.dictionary_offsets.size(), 1u);
  EXPECT_TRUE(dictionary.dictionary_index.empty());
  // A null row still takes a slot in the key values, filled with 0, which keeps the values aligned
  // with the rows.
  for (uint64_t i = 0; i < 600; ++i) ASSERT_EQ(dictionary.keys.values[i], 0u);
}

// A cell that holds bytes that are not UTF-8 would read as absent: re-encoding would turn it
// into a null and let a column through that its own finish refuses.
TEST(AutoDictionary, LeavesAColumnWithInvalidTextAlone) {
  std::vector<ColumnBuilder> columns;
  columns.push_back(cycling_column(600, 2));
  // The two valid texts are far below the threshold of 30, so it is this cell that keeps the
  // column as text: the byte 0xFF never occurs in UTF-8.
  columns[0].append_value(CellValue::owned("\xFF"));
  auto_dictionary_encode(columns, TableBuilderOptions{});
  EXPECT_EQ(columns[0].kind(), ColumnKind::Str);
  EXPECT_FALSE(finish_column(std::move(columns[0])));
}

}  // namespace
}  // namespace tarvex_core
