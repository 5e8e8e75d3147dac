/*
 * Drives table builders through the row protocol (`begin_row`, `push_value`, `end_row`) and
 * compares the finished Arrow batch, or the finish error, with values worked out by hand. A
 * typical test fills an options record, makes a builder from it, pushes rows, checks the builder's
 * counters and columns, and then moves the builder into `finish_ok` or `finish_error`. Finishing
 * consumes the builder, so checks of its state have to come before that move. `TableBuilderSteps`
 * calls single inner steps, for states that `push_value` would not reach. The budget and estimate
 * tests rest on the fixed byte figures of the memory estimate and change with them.
 */
#include "engine/table_builder/table_builder.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <gtest/gtest.h>

#include "columnar/column_finish.h"
#include "engine/table_builder/schema_messages.h"
#include "engine/table_builder/testing.h"
#include "fault.h"

namespace tarvex_core {
namespace {

using test_support::Batch;
using test_support::cast_options;
using test_support::finish_error;
using test_support::finish_ok;
using test_support::frozen;
using test_support::int64_cells;
using test_support::RecordingObserver;
using test_support::TableBuilderSteps;
using test_support::text_cells;

// Runs the cast's row loop over `texts` (none for a null row).
TableBuilder cast_rows(FieldType type, const std::vector<std::optional<std::string>>& texts) {
  // `cast_options` names one column, "value", and turns strict typing on, so a text that does not
  // parse leaves a pending error in the returned builder. The number of texts serves as the row
  // hint.
  TableBuilder builder = new_table_builder(cast_options(std::move(type)), texts.size());
  for (const std::optional<std::string>& text : texts) {
    builder.begin_row();
    // A null row pushes nothing at all; its cell comes from the null fill in `end_row`, not from a
    // pushed null value.
    if (text) builder.push_value("value", CellValue::borrowed(*text));
    builder.end_row();
  }
  return builder;
}

// The names are read from the finished schema, so a column that is output twice appears twice
// here, unlike in `names_of`.
std::vector<std::string> field_names(const Batch& batch) {
  std::vector<std::string> names;
  for (const auto& field : batch->schema()->fields()) names.push_back(field->name());
  return names;
}

// Copies the names in column index order. The copies are owned, so they do not depend on the
// builder once it has been moved into a finish.
std::vector<std::string> names_of(const TableBuilder& builder) {
  return {builder.column_names().begin(), builder.column_names().end()};
}

// --- set-up ---------------------------------------------------------------------------------

TEST(TableBuilderSetUp, CastColumnReservesTheRowHintAtLeast64) {
  struct Case {
    uint64_t hint;
    uint64_t want_capacity;
  };
  // A hint of 1000 is taken as it is, while 10 and 0 are both raised to the floor of 64 entries.
  for (const Case c : {Case{1000, 1000}, Case{10, 64}, Case{0, 64}}) {
    SCOPED_TRACE(c.hint);
    TableBuilder builder = new_table_builder(cast_options(FieldType::int64()), c.hint);
    ASSERT_EQ(builder.columns().size(), 1u);
    EXPECT_EQ(builder.columns()[0].kind(), ColumnKind::Int64);
    EXPECT_EQ(builder.columns()[0].capacities().lists()[0].entries, c.want_capacity);
    EXPECT_EQ(names_of(builder), std::vector<std::string>{"value"});
    // One seen word holds the bits of 64 columns, so a single column needs exactly one.
    EXPECT_EQ(builder.seen().size(), 1u);
  }
  // No rows: the batch still holds the column, empty and of the declared type.
  Batch batch = finish_ok(new_table_builder(cast_options(FieldType::date32()), 0));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->num_rows(), 0);
  ASSERT_EQ(batch->num_columns(), 1);
  EXPECT_TRUE(batch->schema()->field(0)->type()->Equals(arrow::date32()));
  EXPECT_TRUE(batch->schema()->field(0)->nullable());
}

TEST(TableBuilderSetUp, SelectedNamesOnceInListOrderWithoutExcluded) {
  auto options = std::make_shared<TableBuilderOptions>();
  // The second "b" adds no column, and "x" is excluded and gets none either, which leaves "b" at
  // index 0 and "a" at index 1. The list itself keeps its duplicate, and finish follows the list.
  options->selected_fields = {"b", "a", "b", "x"};
  options->excluded_fields.insert("x");
  TableBuilder builder = new_table_builder(options, 0);
  EXPECT_EQ(names_of(builder), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(builder.column_index("a"), 1u);
  EXPECT_EQ(builder.column_index("x"), std::nullopt);
}

TEST(TableBuilderSetUp, ColumnTypeFromDeclaredTypesThenDictionaryFieldsThenString) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->selected_fields = {"t", "d", "both", "plain"};
  options->declared_types.insert("t", FieldType::timestamp(TimeUnit::Second, "%Y"));
  options->declared_types.insert("both", FieldType::float64());
  options->dictionary_fields.insert("d");
  // "both" is declared and is also a dictionary field. The declared type wins, so its column is
  // Float64; "d" has no declared type and becomes a dictionary, and "plain" is in neither set and
  // falls back to Str.
  options->dictionary_fields.insert("both");
  TableBuilder builder = new_table_builder(options, 0);
  const ColumnKind want[] = {ColumnKind::Timestamp, ColumnKind::Dictionary, ColumnKind::Float64,
                             ColumnKind::Str};
  ASSERT_EQ(builder.columns().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(builder.columns()[i].kind(), want[i]) << i;
  // The kind alone would not show a lost unit or format, so the whole field type is compared.
  EXPECT_EQ(builder.columns()[0].field_type(), FieldType::timestamp(TimeUnit::Second, "%Y"));
}

TEST(TableBuilderSetUp, NeedsItsOptions) {
  // Null options are refused when the builder is made, not at the first row that would read them.
  EXPECT_THROW((void)new_table_builder(nullptr, 0), Fault);
}

// --- rows and finish ------------------------------------------------------------------------

TEST(TableBuilderRows, NullRowsAreFilledAndAccepted) {
  // The second and fourth rows push no value, and the null fill gives each of them a cell, so the
  // column still has one cell per row.
  TableBuilder builder = cast_rows(FieldType::int64(), {"1", std::nullopt, "3", std::nullopt});
  EXPECT_EQ(builder.rows_accepted(), 4u);
  // Without a row filter no row can be rejected, so the accepted and committed counts agree.
  EXPECT_EQ(builder.rows_committed(), 4u);
  EXPECT_FALSE(builder.pending_error().has_value());
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(field_names(batch), std::vector<std::string>{"value"});
  EXPECT_EQ(int64_cells(batch->column(0)),
            (std::vector<std::optional<int64_t>>{1, std::nullopt, 3, std::nullopt}));
}

TEST(TableBuilderRows, WithoutAnyColumnTheBatchIsEmpty) {
  // Five rows are accepted, yet the batch reports none: with no column names `finish_batch`
  // returns an empty batch with a row count of 0 before it reaches `assemble_batch`, which would
  // refuse a batch without columns.
  for (int rows : {0, 5}) {
    SCOPED_TRACE(rows);
    TableBuilder builder = new_table_builder(std::make_shared<TableBuilderOptions>(), 0);
    for (int i = 0; i < rows; ++i) {
      builder.begin_row();
      builder.end_row();
    }
    EXPECT_EQ(builder.rows_accepted(), static_cast<uint64_t>(rows));
    Batch batch = finish_ok(std::move(builder));
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->num_columns(), 0);
    EXPECT_EQ(batch->num_rows(), 0);
    EXPECT_EQ(batch->schema()->num_fields(), 0);
    EXPECT_EQ(batch->schema()->metadata(), nullptr);
  }
}

TEST(TableBuilderRows, LastValueOfAFieldInARowWins) {
  auto observer = std::make_shared<RecordingObserver>();
  auto options = std::make_shared<TableBuilderOptions>();
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 0);
  builder.begin_row();
  builder.push_value("a", CellValue::borrowed("first"));
  builder.push_value("b", CellValue::int64(7));
  builder.push_value("a", CellValue::owned("second"));
  // The counter follows the pushes that reach a column, repeats included, so it says 3, while
  // column "a" holds a single cell because its second value replaced the first.
  EXPECT_EQ(builder.cells_in_row(), 3u);
  EXPECT_EQ(builder.columns()[0].cell_count(), 1u);
  builder.end_row();
  EXPECT_EQ(observer->calls, (std::vector<std::string>{
                                 "start 0", R"(value 0 a 0 Str("first"))", "value 0 b 1 Int64(7)",
                                 R"(value 0 a 0 Str("second"))", "accepted 0"}));

  // The order has one entry per push of the first row, not one per column, so the repeated "a"
  // appears again at position 2 with column 0.
  ASSERT_EQ(builder.first_row_order().size(), 3u);
  const uint32_t want_columns[] = {0, 1, 0};
  const char* want_names[] = {"a", "b", "a"};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(builder.first_row_order()[i].has_value());
    EXPECT_EQ(builder.first_row_order()[i]->column, want_columns[i]);
    EXPECT_EQ(builder.first_row_order()[i]->name, want_names[i]);
  }
  // Only the first row writes the order.
  builder.begin_row();
  // This row starts with "b". If later rows also wrote the order, entry 0 would now be "b"; the
  // cell counter, in contrast, starts again from 0 at each `begin_row`.
  builder.push_value("b", CellValue::int64(8));
  EXPECT_EQ(builder.cells_in_row(), 1u);
  builder.end_row();
  EXPECT_EQ(builder.first_row_order()[0]->name, "a");

  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(field_names(batch), (std::vector<std::string>{"a", "b"}));
  // The second row pushed no "a", so that cell is a filled null.
  EXPECT_EQ(text_cells(batch->column(0)),
            (std::vector<std::optional<std::string>>{"second", std::nullopt}));
  // Neither field has a declared type, so both columns hold text and the integers 7 and 8 are
  // stored as their decimal texts.
  EXPECT_EQ(text_cells(batch->column(1)), (std::vector<std::optional<std::string>>{"7", "8"}));
}

TEST(TableBuilderRows, ALateFieldIsBackFilledAndMadeMidRow) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->declared_types.insert("late", FieldType::int64());
  TableBuilder builder = new_table_builder(options, 0);
  // Three rows end before "late" is first seen, so its column has to catch up by three cells when
  // it is made.
  for (int row = 0; row < 3; ++row) {
    builder.begin_row();
    builder.push_value("early", CellValue::int64(row));
    builder.end_row();
  }
  builder.begin_row();
  builder.push_value("early", CellValue::int64(3));
  builder.push_value("late", CellValue::borrowed("42"));
  // Three back-filled nulls plus the 42 make four cells while row 3 is still open: the back fill
  // happens at the push, not at the row end.
  EXPECT_EQ(builder.columns()[1].cell_count(), 4u);
  builder.end_row();
  builder.begin_row();
  // Once the column exists, a row that leaves it out is handled by the ordinary null fill, which
  // gives the last null of the expected cells.
  builder.push_value("early", CellValue::int64(4));
  builder.end_row();
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(field_names(batch), (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(int64_cells(batch->column(1)),
            (std::vector<std::optional<int64_t>>{std::nullopt, std::nullopt, std::nullopt, 42,
                                                 std::nullopt}));
}

TEST(TableBuilderRows, ManyColumnsFillOnlyTheMissingOnes) {
  // 70 columns cover two seen words; after a full row each row leaves out one column.
  TableBuilder builder = new_table_builder(std::make_shared<TableBuilderOptions>(), 0);
  // The first row leaves nothing out and so makes all the columns. Column 5 lies in the first seen
  // word; 64 and 69 are bits 0 and 5 of the second, which are the first bit after the word
  // boundary and the last column in use.
  const int left_out[] = {-1, 5, 64, 69};
  for (int skip : left_out) {
    builder.begin_row();
    for (int column = 0; column < 70; ++column) {
      if (column != skip) builder.push_value("c" + std::to_string(column), CellValue::int64(1));
    }
    builder.end_row();
    // The null fill swaps each word with 0 while reading it. A bit that stayed set would make the
    // next row treat a missing column as present and leave that column one cell short.
    for (uint64_t word : builder.seen()) EXPECT_EQ(word, 0u);
  }
  EXPECT_EQ(builder.seen().size(), 2u);
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->num_columns(), 70);
  EXPECT_EQ(batch->num_rows(), 4);
  for (int column = 0; column < 70; ++column) {
    // Each of these columns was left out of exactly one of the four rows, so one null is expected;
    // more would mean that the fill touched columns that already had a cell.
    const bool skipped = column == 5 || column == 64 || column == 69;
    EXPECT_EQ(batch->column(column)->null_count(), skipped ? 1 : 0) << column;
  }
  // Column 64 is the third entry of `left_out`, so its null belongs in row 2. The null count alone
  // would not show a null in the wrong row.
  EXPECT_TRUE(batch->column(64)->IsNull(2));
}

TEST(TableBuilderFinish, DropsTheCellsOfARowThatNeverEnded) {
  TableBuilder builder = new_table_builder(std::make_shared<TableBuilderOptions>(), 0);
  builder.begin_row();
  builder.push_value("a", CellValue::borrowed("kept"));
  builder.end_row();
  // This row is never ended, so `rows_accepted_` stays at 1 and finish pops cells from each column
  // until one is left.
  builder.begin_row();
  builder.push_value("a", CellValue::borrowed("open"));
  builder.push_value("b", CellValue::borrowed("new"));
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->num_rows(), 1);
  EXPECT_EQ(text_cells(batch->column(0)), (std::vector<std::optional<std::string>>{"kept"}));
  // "b" was made in the open row with one back-filled null and then "new". Popping down to one
  // cell removes "new" and keeps the null; the column itself stays in the batch.
  EXPECT_EQ(text_cells(batch->column(1)), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(TableBuilderFinish, OutputFollowsTheSelectedOrder) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->selected_fields = {"b", "a", "gone"};
  options->excluded_fields.insert("gone");
  TableBuilder builder = new_table_builder(options, 0);
  builder.begin_row();
  // The values arrive as "a" then "b", the reverse of the selection, so arrival order and selected
  // order give different batches.
  builder.push_value("a", CellValue::borrowed("1"));
  builder.push_value("b", CellValue::borrowed("2"));
  builder.push_value("gone", CellValue::borrowed("3"));
  builder.push_value("other", CellValue::borrowed("4"));
  builder.end_row();
  // "gone" is excluded and "other" is not selected, so neither push makes a column. The two
  // remaining columns were made at set-up, in list order.
  EXPECT_EQ(names_of(builder), (std::vector<std::string>{"b", "a"}));
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(field_names(batch), (std::vector<std::string>{"b", "a"}));
  // Checking a cell as well as the names shows that data and name move together when the columns
  // are ordered.
  EXPECT_EQ(text_cells(batch->column(0)), (std::vector<std::optional<std::string>>{"2"}));
}

// A name selected twice shares one column, finished once: both entries carry the same array.
TEST(TableBuilderFinish, ANameSelectedTwiceOutputsItsColumnTwice) {
  struct Case {
    // Names the case in the failure trace only; it plays no part in the build.
    const char* label;
    FieldType type;
    int rows;
  };
  // clang-format off
  const Case cases[] = {
      {"int64", FieldType::int64(), 3},           {"text", FieldType::string(), 2},
      {"dictionary", FieldType::dictionary(), 2}, {"decimal", FieldType::decimal128(2), 2},
      {"no rows", FieldType::int64(), 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto options = std::make_shared<TableBuilderOptions>();
    // Two columns serve three output entries: entries 0 and 2 both lead to column "a".
    options->selected_fields = {"a", "b", "a"};
    options->declared_types.insert("a", c.type);
    TableBuilder builder = new_table_builder(options, 0);
    for (int row = 0; row < c.rows; ++row) {
      builder.begin_row();
      // The temporary string lives until the end of the full expression, so the borrowed text
      // stays valid for the whole push.
      builder.push_value("a", CellValue::borrowed(std::to_string(row + 1)));
      builder.end_row();
    }
    Batch batch = finish_ok(std::move(builder));
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(field_names(batch), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(batch->num_rows(), c.rows);
    EXPECT_EQ(batch->column(0)->length(), c.rows);
    // A second finish of the spent column would give entry 2 an empty array, and a batch with rows
    // would then fail the equal-length check. With no rows both arrays are empty either way, so
    // that case covers only the names and counts.
    EXPECT_TRUE(batch->column(0)->Equals(*batch->column(2)));
    // "b" never receives a value, so its null count equals the number of rows.
    EXPECT_EQ(batch->column(1)->null_count(), c.rows);
  }
}

TEST(TableBuilderFinish, NoOutputColumnWhileColumnsExistIsAnArrowError) {
  auto options = std::make_shared<TableBuilderOptions>();
  // The only selected name is also excluded, so set-up makes no column and the output list at
  // finish is empty.
  options->selected_fields = {"a"};
  options->excluded_fields.insert("a");
  TableBuilder builder = new_table_builder(options, 0);
  builder.begin_row();
  // The direct step skips the projection that `push_value` applies. It makes column "z", so
  // `finish_batch` does not take its early return for a builder without columns and goes on to
  // `assemble_batch` with no arrays.
  TableBuilderSteps::push_field_value(builder, "z",
                                      CellValue::borrowed("1"));  // a column outside the selection
  builder.end_row();
  const CoreError error = finish_error(std::move(builder));
  EXPECT_EQ(error.kind(), ErrorKind::Arrow);
  EXPECT_EQ(error.display(),
            "Arrow error: Invalid argument error: must either specify a row count or at least one "
            "column");
}

// --- projection on the direct path ----------------------------------------------------------

TEST(TableBuilderProjection, DroppedFieldsLeaveNoTrace) {
  auto observer = std::make_shared<RecordingObserver>();
  auto options = std::make_shared<TableBuilderOptions>();
  options->selected_fields = {"keep"};
  options->excluded_fields.insert("out");
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 0);
  builder.begin_row();
  // "out" is dropped by the exclusion and "stranger" because it is not in the selection. Both come
  // before "keep", so a dropped value that still counted would show in the cell count.
  builder.push_value("out", CellValue::borrowed("1"));
  builder.push_value("stranger", CellValue::owned("2"));
  builder.push_value("stranger", CellValue::owned("3"));  // a remembered drop
  builder.push_value("keep", CellValue::borrowed("4"));
  builder.end_row();
  EXPECT_EQ(names_of(builder), std::vector<std::string>{"keep"});
  EXPECT_EQ(builder.cells_in_row(), 1u);
  EXPECT_FALSE(builder.pending_error().has_value());
  // The observer hears of a value only when it is about to enter a column, so the three drops
  // leave no call between the row start and the value of "keep".
  EXPECT_EQ(observer->calls,
            (std::vector<std::string>{"start 0", R"(value 0 keep 0 Str("4"))", "accepted 0"}));
}

TEST(TableBuilderProjection, ColumnsAppearInPushOrderUnderTheirNames) {
  TableBuilder builder = new_table_builder(std::make_shared<TableBuilderOptions>(), 0);
  builder.begin_row();
  // Without a selection a column is made at the first value of its field, so the order of first
  // arrival is the column order. The second "a" finds its column and adds none.
  for (const char* name : {"z", "a", "m", "a"}) builder.push_value(name, CellValue::int64(1));
  builder.end_row();
  EXPECT_EQ(names_of(builder), (std::vector<std::string>{"z", "a", "m"}));
}

// Rows that change their field order, skip fields or repeat them route every value as a fresh
// lookup would.
TEST(TableBuilderProjection, FieldOrderMayChangeFromRowToRow) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->selected_fields = {"a", "b"};
  // Input "x" is routed to column "a". The last row pushes "a" under its own name, which must
  // reach the same column, while "q" is not selected and is dropped.
  options->rename_map.insert("x", "a");
  TableBuilder builder = new_table_builder(options, 0);
  // The first two rows repeat one order, the third swaps it, the fourth puts a dropped field in
  // front, the fifth skips "x", the sixth repeats it and the last uses the target name. A column
  // remembered by position alone would send some of these values to the wrong place.
  const std::vector<std::vector<std::pair<const char*, const char*>>> rows = {
      {{"x", "1"}, {"b", "2"}},
      {{"x", "3"}, {"b", "4"}},
      {{"b", "5"}, {"x", "6"}},
      {{"q", "-"}, {"x", "7"}, {"b", "8"}},
      {{"b", "9"}},
      {{"x", "10"}, {"x", "11"}, {"b", "12"}},
      {{"a", "13"}, {"q", "-"}},
  };
  for (const auto& row : rows) {
    builder.begin_row();
    for (const auto& [field, text] : row) builder.push_value(field, CellValue::borrowed(text));
    builder.end_row();
  }
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(field_names(batch), (std::vector<std::string>{"a", "b"}));
  using Cells = std::vector<std::optional<std::string>>;
  // Row 4 has no "x", hence the null, and in row 5 the later 11 replaces 10.
  EXPECT_EQ(text_cells(batch->column(0)), (Cells{"1", "3", "6", "7", std::nullopt, "11", "13"}));
  EXPECT_EQ(text_cells(batch->column(1)), (Cells{"2", "4", "5", "8", "9", "12", std::nullopt}));
}

TEST(TableBuilderProjection, RenamedFieldUsesTheTargetsDeclaredType) {
  auto options = cast_options(FieldType::int64());
  // This replaces the selection made by `cast_options`, so its column "value" is not made,
  // although its declared type stays in the map.
  options->selected_fields = {"b"};
  options->declared_types.insert("b", FieldType::int64());
  options->rename_map.insert("a", "b");
  TableBuilder builder = new_table_builder(options, 0);
  builder.begin_row();
  builder.push_value("a", CellValue::borrowed("12"));
  builder.end_row();
  builder.begin_row();
  // The text is pushed as "a", but both the type it is tested against and the column named in the
  // message are those of "b".
  builder.push_value("a", CellValue::borrowed("x"));
  builder.end_row();
  ASSERT_TRUE(builder.pending_error().has_value());
  EXPECT_EQ(
      builder.pending_error()->text(),
      R"(strict_types: value "x" in column "b" at row 1 does not parse as declared type Int64)");
  EXPECT_EQ(names_of(builder), std::vector<std::string>{"b"});
  EXPECT_EQ(builder.columns()[0].kind(), ColumnKind::Int64);
}

// --- strict typing --------------------------------------------------------------------------

TEST(TableBuilderStrict, FirstFailureIsRecordedAndEveryBadCellIsNull) {
  // Rows 1 and 2 both hold texts that are not integers. Only the failure in row 1 is recorded, so
  // the message must name "x" and not "y".
  TableBuilder builder = cast_rows(FieldType::int64(), {"1", "x", "y", std::nullopt, ""});
  ASSERT_TRUE(builder.pending_error().has_value());
  EXPECT_EQ(builder.pending_error()->kind(), ErrorKind::Plan);
  EXPECT_EQ(
      builder.pending_error()->text(),
      R"(strict_types: value "x" in column "value" at row 1 does not parse as declared type Int64)");
  // A strict failure does not stop the intake: all five rows are accepted, and the error is held
  // back until finish.
  EXPECT_EQ(builder.rows_accepted(), 5u);
  const CoreError error = finish_error(std::move(builder));
  // `display` puts the error kind in front of the message that `text` returns alone.
  EXPECT_EQ(
      error.display(),
      R"(plan error: strict_types: value "x" in column "value" at row 1 does not parse as declared type Int64)");
}

// A strict build with a failure returns its error instead of a batch, so its cells cannot be read
// from the output.
TEST(TableBuilderStrict, CellsOfFailedTextsAreNull) {
  // The same rows without strict typing show the cells the strict build made.
  auto options = cast_options(FieldType::int64());
  // `cast_options` turns strict typing on, so it has to be turned off again here.
  options->strict_types = false;
  TableBuilder builder = new_table_builder(options, 0);
  for (const char* text : {"1", "x", "y"}) {
    builder.begin_row();
    builder.push_value("value", CellValue::borrowed(text));
    builder.end_row();
  }
  EXPECT_FALSE(builder.pending_error().has_value());
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  // The unreadable texts become nulls in place, so the rows after them keep their positions.
  EXPECT_EQ(int64_cells(batch->column(0)),
            (std::vector<std::optional<int64_t>>{1, std::nullopt, std::nullopt}));
}

TEST(TableBuilderStrict, WhichTextsPassEachDeclaredType) {
  struct Case {
    FieldType type;
    std::string text;
    bool passes;
  };
  // The long negative number is the smallest 64-bit integer. A parser that read the digits as a
  // positive number first and negated afterwards would overflow on it.
  const Case cases[] = {
      // booleans are exact and case-sensitive
      {FieldType::boolean(), "true", true},
      {FieldType::boolean(), "false", true},
      {FieldType::boolean(), "TRUE", false},
      {FieldType::boolean(), "True", false},
      {FieldType::boolean(), " true", false},
      // dates, timestamps and decimals are trimmed; integers and floats are not
      {FieldType::date32(), " 2024-01-05 ", true},
      {FieldType::date32(), "2024-13-01", false},
      {FieldType::int64(), " 1", false},
      {FieldType::int64(), "-9223372036854775808", true},
      {FieldType::float64(), "1e3", true},
      {FieldType::float64(), " 1.5", false},
      {FieldType::timestamp(), "2024-01-05 10:00:00", true},
      {FieldType::timestamp(), "yesterday", false},
      {FieldType::decimal128(2), " 12.5 ", true},
      {FieldType::decimal128(2), "12.5.1", false},
      // every text is a string or a dictionary value
      {FieldType::string(), "anything", true},
      {FieldType::dictionary(), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(field_type_debug(c.type) + " " + c.text);
    // Each text gets a builder of its own, because a builder keeps only its first failure and
    // would hide later ones.
    TableBuilder builder = cast_rows(c.type, {c.text});
    EXPECT_EQ(!builder.pending_error().has_value(), c.passes);
    if (!c.passes) {
      // The message must name the declared type in its debug form; the exact wording around it is
      // checked in other tests.
      EXPECT_NE(builder.pending_error()->text().find(field_type_debug(c.type)), std::string::npos);
    }
  }
}

TEST(TableBuilderStrict, MessageCutsTheTextAt64CharactersBeforeQuoting) {
  struct Case {
    std::string text;
    // The expected text in its quoted and escaped form, with the outer quotes.
    std::string shown;
  };
  // These 64 characters take 128 bytes and must be shown uncut, which proves that the limit counts
  // characters and not bytes. One more character, the "z", is cut off.
  std::string two_byte;
  for (int i = 0; i < 64; ++i) two_byte += "\xC3\xA9";  // é
  // clang-format off
  const Case cases[] = {
      {std::string(100, 'a'), "\"" + std::string(64, 'a') + "\""},
      {two_byte, "\"" + two_byte + "\""},
      {two_byte + "z", "\"" + two_byte + "\""},
      {"a\"b\nc", R"("a\"b\nc")"},
      {std::string(63, 'q') + "\"tail", "\"" + std::string(63, 'q') + "\\\"\""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TableBuilder builder = cast_rows(FieldType::int64(), {c.text});
    ASSERT_TRUE(builder.pending_error().has_value());
    // In the last case 63 letters and a quote make up the 64 characters that are kept, and "tail"
    // is lost. Escaping comes after the cut, so the quote still appears whole as a backslash and a
    // quote, and the shown text is longer than 64 characters.
    EXPECT_EQ(builder.pending_error()->text(),
              "strict_types: value " + c.shown +
                  " in column \"value\" at row 0 does not parse as declared type Int64");
  }
}

TEST(TableBuilderStrict, NoCheckWithoutADeclaredTestableTypeOrWithStrictOff) {
  struct Case {
    const char* label;
    std::function<void(TableBuilderOptions&)> set_up;
    // A plain function pointer is enough because the lambdas capture nothing; each case makes its
    // value at the push.
    CellValue (*value)();
  };
  const Case cases[] = {
      {"declared String", [](auto& o) { o.declared_types.insert("f", FieldType::string()); },
       [] { return CellValue::borrowed("x"); }},
      {"declared Dictionary",
       [](auto& o) { o.declared_types.insert("f", FieldType::dictionary()); },
       [] { return CellValue::borrowed("x"); }},
      {"no declared type", [](auto&) {}, [] { return CellValue::borrowed("x"); }},
      {"dictionary field", [](auto& o) { o.dictionary_fields.insert("f"); },
       [] { return CellValue::borrowed("x"); }},
      {"strict off",
       [](auto& o) {
         o.declared_types.insert("f", FieldType::int64());
         o.strict_types = false;
       },
       [] { return CellValue::borrowed("x"); }},
      {"not a text", [](auto& o) { o.declared_types.insert("f", FieldType::boolean()); },
       [] { return CellValue::int64(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto options = std::make_shared<TableBuilderOptions>();
    options->strict_types = true;
    // Runs after strict typing is turned on, so that the "strict off" case can turn it off again.
    // The other cases keep it on and must pass for their own reason.
    c.set_up(*options);
    TableBuilder builder = new_table_builder(options, 0);
    builder.begin_row();
    // Most cases push a text that would fail as a number. The last pushes the integer 3 into a
    // boolean column, which records nothing because only texts are tested.
    builder.push_value("f", c.value());
    builder.end_row();
    EXPECT_FALSE(builder.pending_error().has_value());
  }
}

TEST(TableBuilderStrict, ObservedBuildsReportTheSameFailure) {
  auto observer = std::make_shared<RecordingObserver>();
  auto options = cast_options(FieldType::int64());
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 0);
  for (const char* text : {"5", "nope"}) {
    builder.begin_row();
    builder.push_value("value", CellValue::owned(text));
    builder.end_row();
  }
  ASSERT_TRUE(builder.pending_error().has_value());
  EXPECT_EQ(
      builder.pending_error()->text(),
      R"(strict_types: value "nope" in column "value" at row 1 does not parse as declared type Int64)");
  // Row 0 takes calls 0 to 2 (start, value, accepted) and row 1 starts at call 3, so call 4 is the
  // failing value. The observer sees the original text, not the null that is stored.
  EXPECT_EQ(observer->calls[4], R"(value 1 value 0 Str("nope"))");
}

// --- frozen schema --------------------------------------------------------------------------

TEST(FrozenSchemaMessages, LongAndShortTexts) {
  using internal::FrozenMessageForm;
  // The count in the message is printed even when it is 0, the field name is quoted with its inner
  // quotes escaped, and the long form differs from the short one only in the advice at its end.
  EXPECT_EQ(
      internal::frozen_schema_message("c", 2, FrozenMessageForm::Long),
      R"(unknown field "c" not in frozen schema (2 columns, exact=true); pass schema=[...] with full column list or use full-scan discovery)");
  EXPECT_EQ(
      internal::frozen_schema_message("a\"b", 0, FrozenMessageForm::Short),
      R"(unknown field "a\"b" not in frozen schema (0 columns, exact=true); pass schema=[...])");
}

TEST(TableBuilderFrozenSchema, ExactSchemaDropsAndReportsTheFirstStranger) {
  // The third argument is the memory budget; `std::nullopt` means that none is set.
  TableBuilder builder = new_table_builder(std::make_shared<TableBuilderOptions>(), 0, std::nullopt,
                                           frozen({"a", "b"}, true));
  // Frozen names get their columns as their values arrive, in arrival order.
  builder.begin_row();
  builder.push_value("b", CellValue::borrowed("1"));
  builder.push_value("a", CellValue::borrowed("2"));
  builder.end_row();
  EXPECT_FALSE(builder.deferred_schema_message().has_value());
  EXPECT_EQ(names_of(builder), (std::vector<std::string>{"b", "a"}));

  builder.begin_row();
  builder.push_value("a", CellValue::borrowed("3"));
  // "c" is not in the frozen list, so its value is dropped and the message is recorded while the
  // row goes on. The pushed "a" is kept, and the missing "b" is filled with a null.
  builder.push_value("c", CellValue::borrowed("4"));
  builder.end_row();
  const std::string want =
      R"(unknown field "c" not in frozen schema (2 columns, exact=true); pass schema=[...] with full column list or use full-scan discovery)";
  ASSERT_TRUE(builder.deferred_schema_message().has_value());
  EXPECT_EQ(*builder.deferred_schema_message(), want);
  EXPECT_EQ(names_of(builder), (std::vector<std::string>{"b", "a"}));
  // Later misses, through any step, keep the first message.
  builder.begin_row();
  builder.push_value("d", CellValue::borrowed("5"));
  // The lookup that would normally add a column returns nothing for a stranger, so the caller has
  // no column index to write to.
  EXPECT_EQ(TableBuilderSteps::column_index_or_add(builder, "e"), std::nullopt);
  TableBuilderSteps::push_field_value(builder, "f", CellValue::int64(6));
  builder.end_row();
  EXPECT_EQ(*builder.deferred_schema_message(), want);
  EXPECT_EQ(builder.columns().size(), 2u);
  // A dropped value does not reject its row: all three rows count, even the last, in which no
  // value reached a column.
  EXPECT_EQ(builder.rows_accepted(), 3u);

  // The build fails only here: the recorded message turns into a merge error, and finish tests it
  // before anything else.
  const CoreError error = finish_error(std::move(builder));
  EXPECT_EQ(error.kind(), ErrorKind::Merge);
  EXPECT_EQ(error.display(), "merge error: " + want);
}

TEST(TableBuilderFrozenSchema, ExactSchemaWithSelectionKeepsTheProjectionFirst) {
  auto options = std::make_shared<TableBuilderOptions>();
  // "c" fails both the selection and the frozen list. Tested by the selection first, it is dropped
  // silently; tested by the list first, it would make the whole build fail at finish.
  options->selected_fields = {"a"};
  TableBuilder builder = new_table_builder(options, 0, std::nullopt, frozen({"a"}, true));
  builder.begin_row();
  builder.push_value("a", CellValue::borrowed("1"));
  builder.push_value("c", CellValue::borrowed("2"));  // not selected: dropped before the test
  builder.end_row();
  EXPECT_FALSE(builder.deferred_schema_message().has_value());
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(field_names(batch), std::vector<std::string>{"a"});
}

TEST(TableBuilderFrozenSchema, LooseSchemaChangesNothing) {
  TableBuilder builder = new_table_builder(std::make_shared<TableBuilderOptions>(), 0, std::nullopt,
                                           frozen({"a"}, false));
  // Two rows without "c" come first, so the later column needs two back-filled nulls.
  for (int row = 0; row < 2; ++row) {
    builder.begin_row();
    builder.push_value("a", CellValue::int64(row));
    builder.end_row();
  }
  builder.begin_row();
  // "c" is outside the list, but without `exact` it makes a column like any other field and
  // records no message.
  builder.push_value("c", CellValue::int64(9));
  builder.end_row();
  EXPECT_FALSE(builder.deferred_schema_message().has_value());
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(text_cells(batch->column(1)),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "9"}));
}

TEST(ContainsName, ByteForByte) {
  // The list holds an uppercase name and an empty one, so a comparison that ignored case, or that
  // treated an empty name as absent, would fail here.
  const auto schema = frozen({"a", "B", ""}, true);
  EXPECT_TRUE(contains_name(schema->names, "a"));
  EXPECT_TRUE(contains_name(schema->names, ""));
  EXPECT_FALSE(contains_name(schema->names, "b"));
  EXPECT_FALSE(contains_name(schema->names, "a "));
  // With no names at all, nothing is found.
  EXPECT_FALSE(contains_name({}, "a"));
}

// --- outcome order at finish ----------------------------------------------------------------

TEST(TableBuilderFinish, SchemaMessageBeatsPendingErrorWhichBeatsTheBudget) {
  auto options = cast_options(FieldType::int64());
  {
    TableBuilder builder = new_table_builder(options, 0, std::nullopt, frozen({"value"}, true));
    builder.begin_row();
    builder.push_value("value", CellValue::borrowed("x"));
    // The build now holds two failures: the strict error from "x" and the schema message from
    // "other". The second was recorded later, yet finish reports it, so the order is that of the
    // tests in `finish_batch` and not that of the events.
    TableBuilderSteps::push_field_value(builder, "other", CellValue::borrowed("1"));
    builder.end_row();
    ASSERT_TRUE(builder.pending_error().has_value());
    EXPECT_EQ(finish_error(std::move(builder)).kind(), ErrorKind::Merge);
  }
  {
    // The budget lets the push through but not the first row's bookkeeping after it.
    const uint64_t set_up = new_table_builder(options, 0).memory_estimate();
    // The text "x" counts 2 * (1 + 5) = 12 bytes, which meets this limit exactly, so the push is
    // admitted and records its strict error.
    TableBuilder builder = new_table_builder(options, 0, set_up + 12);
    builder.begin_row();
    builder.push_value("value", CellValue::borrowed("x"));
    // The first row's order has grown by now, so the budget test fails and the row is not ended.
    // The test leaves an existing pending error alone, so the strict error stays.
    builder.end_row();
    // Shows that the budget really is exceeded at finish. The expected Plan error therefore comes
    // from the pending error being tested earlier, not from a budget that still holds.
    EXPECT_GT(builder.memory_estimate(), set_up + 12);
    EXPECT_EQ(finish_error(std::move(builder)).kind(), ErrorKind::Plan);
  }
}

// --- observer -------------------------------------------------------------------------------

TEST(TableBuilderObserver, CallsFollowTheRows) {
  auto observer = std::make_shared<RecordingObserver>();
  auto options = cast_options(FieldType::int64());
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 0);
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("7"), std::optional<std::string>(),
        std::optional<std::string>("9")}) {
    builder.begin_row();
    // The middle row pushes nothing, and its null fill is not announced, so it shows only a start
    // and an acceptance.
    if (text) builder.push_value("value", CellValue::borrowed(*text));
    builder.end_row();
  }
  Batch batch = finish_ok(std::move(builder));
  ASSERT_NE(batch, nullptr);
  // The final count is the committed rows plus the rejected ones, here 3 + 0.
  EXPECT_EQ(observer->calls,
            (std::vector<std::string>{"start 0", R"(value 0 value 0 Str("7"))", "accepted 0",
                                      "start 1", "accepted 1", "start 2",
                                      R"(value 2 value 0 Str("9"))", "accepted 2", "chunk 3"}));
}

TEST(TableBuilderObserver, AFailureInChunkCompleteBecomesAParserError) {
  struct Case {
    const char* label;
    // Runs inside the observer's `on_chunk_complete` and throws from there.
    std::function<void()> fail;
    // What follows the fixed prefix. A fault without text and a thrown value that is no standard
    // exception carry no message to show, so both end up as "unknown panic".
    std::string want;
  };
  const Case cases[] = {
      {"fault with text", [] { fault("boom"); }, "boom"},
      {"fault with static text", [] { fault_with("static boom"); }, "static boom"},
      {"fault without text", [] { fault_with(Fault::Opaque{}); }, "unknown panic"},
      {"standard exception", [] { throw std::runtime_error("bad state"); }, "bad state"},
      {"anything else", [] { throw 42; }, "unknown panic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto observer = std::make_shared<RecordingObserver>();
    // Set before the observer is handed over; the rows themselves run without failing, so the
    // error can come only from the call at finish.
    observer->fail_on_chunk_complete = c.fail;
    auto options = std::make_shared<TableBuilderOptions>();
    options->observer = observer;
    TableBuilder builder = new_table_builder(options, 0);
    builder.begin_row();
    builder.push_value("a", CellValue::borrowed("1"));
    builder.end_row();
    const CoreError error = finish_error(std::move(builder));
    EXPECT_EQ(error.kind(), ErrorKind::Parser);
    // `text` holds the bare message, and `display` adds the name of the error kind in front.
    EXPECT_EQ(error.text(), "observer panicked at chunk completion: " + c.want);
    EXPECT_EQ(error.display(), "parser error: observer panicked at chunk completion: " + c.want);
  }
}

TEST(TableBuilderObserver, OtherCallsAreNotCaught) {
  auto observer = std::make_shared<RecordingObserver>();
  observer->fail_on_row_start = [] { fault("row start broke"); };
  auto options = std::make_shared<TableBuilderOptions>();
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 0);
  // Only the call at chunk completion is wrapped in a catch. A fault from a row callback passes
  // through `begin_row` to whoever drives the builder and is not turned into a pending error.
  EXPECT_THROW(builder.begin_row(), Fault);
}

TEST(TableBuilderObserver, NotToldOfChunkCompleteWhenAnErrorComesFirst) {
  auto observer = std::make_shared<RecordingObserver>();
  auto options = cast_options(FieldType::int64());
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 0);
  builder.begin_row();
  builder.push_value("value", CellValue::borrowed("x"));
  builder.end_row();
  // `finish_batch` returns the pending strict error before it reaches the observer, so no "chunk"
  // call follows the last "accepted".
  EXPECT_EQ(finish_error(std::move(builder)).kind(), ErrorKind::Plan);
  EXPECT_EQ(observer->calls.back(), "accepted 0");
}

// --- memory budget --------------------------------------------------------------------------

TEST(TableBuilderBudget, ATextNeedsTwiceItsLengthPlusFiveAndAnyOtherValue74) {
  struct Case {
    const char* label;
    CellValue (*value)();
    // For a text this is twice its length plus five: 2 * (10 + 5) = 30 and 2 * (0 + 5) = 10. Every
    // other value, a null included, counts 74.
    uint64_t increment;
  };
  const Case cases[] = {
      {"10-byte text", [] { return CellValue::borrowed("0123456789"); }, 30},
      {"empty text", [] { return CellValue::owned(""); }, 10},
      {"integer", [] { return CellValue::int64(1); }, 74},
      {"null", [] { return CellValue::null(); }, 74},
  };
  // Without columns or rows every list of the builder is unreserved, so only the fixed builder
  // figure remains.
  const uint64_t fresh = 272;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto options = std::make_shared<TableBuilderOptions>();
    {
      // The limit equals the estimate plus the increment. The test is "at most", so the value
      // still fits.
      TableBuilder builder = new_table_builder(options, 0, fresh + c.increment);
      ASSERT_EQ(builder.memory_estimate(), fresh);
      // Pushed without a `begin_row`, so that the only budget test that runs is the one for the
      // value.
      builder.push_value("a", c.value());
      EXPECT_EQ(builder.columns().size(), 1u);
      EXPECT_FALSE(builder.pending_error().has_value());
    }
    {
      // One byte less refuses the value before its column is made.
      TableBuilder builder = new_table_builder(options, 0, fresh + c.increment - 1);
      builder.push_value("a", c.value());
      EXPECT_EQ(builder.columns().size(), 0u);
      ASSERT_TRUE(builder.pending_error().has_value());
      EXPECT_EQ(builder.pending_error()->kind(), ErrorKind::MemoryBudget);
      // The reported use is what the estimate would have come to with the value, 302 for the
      // 10-byte text, and not the 272 bytes held.
      EXPECT_EQ(builder.pending_error()->used(), fresh + c.increment);
      EXPECT_EQ(builder.pending_error()->limit(), fresh + c.increment - 1);
      // Every later value is dropped; the first error stays.
      builder.push_value("b", CellValue::owned(""));
      // In the integer case an empty text would fit by itself, as 272 + 10 is below the limit of
      // 345. It is still refused, because once a budget error is pending the values are turned
      // away without a new estimate.
      EXPECT_EQ(builder.columns().size(), 0u);
      EXPECT_EQ(builder.pending_error()->used(), fresh + c.increment);
    }
  }
}

TEST(TableBuilderBudget, BelowTheSetUpNoRowStartsOrEnds) {
  auto observer = std::make_shared<RecordingObserver>();
  auto options = std::make_shared<TableBuilderOptions>();
  options->observer = observer;
  // The last argument is a budget of zero bytes, which is not the same as no budget. The bare
  // builder already counts 272.
  TableBuilder builder = new_table_builder(options, 0, 0);
  for (int row = 0; row < 3; ++row) {
    builder.begin_row();
    builder.push_value("a", CellValue::int64(row));
    builder.end_row();
  }
  // `begin_row` returns before it calls the observer, `push_value` drops the value and `end_row`
  // returns before it counts the row, so the loop leaves no trace but the error.
  EXPECT_TRUE(observer->calls.empty());
  EXPECT_EQ(builder.rows_accepted(), 0u);
  const CoreError error = finish_error(std::move(builder));
  EXPECT_EQ(error.kind(), ErrorKind::MemoryBudget);
  // The first `begin_row` records the bare estimate without any increment, as no value was
  // involved.
  EXPECT_EQ(error.used(), 272u);
  EXPECT_EQ(error.limit(), 0u);
  EXPECT_EQ(error.display(), "memory budget exceeded: 272 bytes used, limit 0 bytes");
}

TEST(TableBuilderBudget, AnotherPendingErrorIsKeptWhileValuesAreDropped) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->declared_types.insert("a", FieldType::int64());
  options->strict_types = true;
  // The first push needs 272 + 12 = 284, which fits. The four column slots reserved by it add 576
  // bytes, so the second push can no longer fit.
  TableBuilder builder = new_table_builder(options, 0, 300);
  builder.push_value("a", CellValue::borrowed("x"));  // 272 + 12 fits: Plan is recorded
  ASSERT_TRUE(builder.pending_error().has_value());
  EXPECT_EQ(builder.pending_error()->kind(), ErrorKind::Plan);
  builder.push_value("a", CellValue::borrowed("1"));  // over the budget now: dropped
  EXPECT_EQ(builder.pending_error()->kind(), ErrorKind::Plan);
  // The single cell is the one of the failed "x"; the second text never reached the column.
  EXPECT_EQ(builder.columns()[0].cell_count(), 1u);
  EXPECT_EQ(finish_error(std::move(builder)).kind(), ErrorKind::Plan);
}

TEST(TableBuilderBudget, StrictTypingRecordsNothingAfterABudgetError) {
  auto options = cast_options(FieldType::int64());
  // Measured on a separate builder with the same options and hint, so that the limit follows the
  // set-up cost without repeating its figures here.
  const uint64_t set_up = new_table_builder(options, 0).memory_estimate();
  TableBuilder builder = new_table_builder(options, 0, set_up + 20);
  // The text counts 2 * (100 + 5) = 210 bytes against the 20 that are left, so it is refused
  // before its type is tested.
  builder.push_value("value", CellValue::owned(std::string(100, 'x')));
  ASSERT_TRUE(builder.pending_error().has_value());
  EXPECT_EQ(builder.pending_error()->kind(), ErrorKind::MemoryBudget);
  // Called directly, since `push_value` would drop the text before it came to this test. A budget
  // error already pending must not be replaced by the strict one.
  TableBuilderSteps::check_strict_type(builder, 0, CellValue::borrowed("x"));
  EXPECT_EQ(builder.pending_error()->kind(), ErrorKind::MemoryBudget);
}

// --- memory estimate ------------------------------------------------------------------------

TEST(MemoryEstimate, FreshBuilderWithoutColumns) {
  // The smallest estimate a builder can have, on which the hand-worked budget limits are based.
  EXPECT_EQ(new_table_builder(std::make_shared<TableBuilderOptions>(), 0).memory_estimate(), 272u);
}

TEST(MemoryEstimate, CastSetUpsByHand) {
  // builder 272; 4 column slots of 144 (the first push reserves 4); the column's term; 4 name
  // slots of 24 and the five bytes of "value"; a name index of 7 entries (8 slots) at 33 and its
  // key; one seen word of 8.
  const uint64_t around = 272 + 144 * 4 + 24 * 4 + 5 + 33 * 7 + 5 + 8;
  struct Case {
    FieldType type;
    uint64_t hint;
    // The bytes of the column's own lists, for the capacity that the hint leads to.
    uint64_t column_term;
  };
  // The int64 case has 1000 values of 8 bytes and 1000 / 8 = 125 validity bytes. The date32 hint
  // of 10 is raised to 64 entries. A boolean takes a whole byte per value, and its 100 validity
  // bits round up to 13 bytes. The timestamp adds the 5 bytes of its format. The text column
  // counts 16 bytes of text per row and one offset more than rows.
  const Case cases[] = {
      {FieldType::int64(), 1000, 8 * 1000 + 125},
      {FieldType::date32(), 10, 4 * 64 + 8},
      {FieldType::boolean(), 100, 100 + 13},
      {FieldType::decimal128(3), 64, 16 * 64 + 8},
      {FieldType::timestamp(TimeUnit::Second, "%Y-%m"), 64, 8 * 64 + 8 + 5},
      // text reserves for at most 1,000,000 rows
      {FieldType::string(), 5'000'000, 16'000'000 + 4 * 1'000'001 + 125'000},
      {FieldType::dictionary(), 64, 4 * 64 + 8 + 0 + 4 * 1 + 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(field_type_debug(c.type));
    TableBuilder builder = new_table_builder(cast_options(c.type), c.hint);
    // The comparison is exact: the int64 case comes to 1193 + 8125 = 9318 bytes. A change to any
    // fixed figure or growth rule therefore shows up here.
    EXPECT_EQ(builder.memory_estimate(), around + c.column_term);
  }
}

TEST(MemoryEstimate, GrowsWithTheListsNotWithEveryCell) {
  TableBuilder builder = new_table_builder(cast_options(FieldType::int64()), 0);
  const uint64_t set_up = builder.memory_estimate();
  builder.begin_row();
  builder.push_value("value", CellValue::int64(0));
  builder.end_row();
  // The first row's order: 4 entries of 32 and the name "value".
  const uint64_t after_first = builder.memory_estimate();
  EXPECT_EQ(after_first, set_up + 32 * 4 + 5);
  // With the first row these make 64, which fills the reserved values exactly without growing
  // them.
  for (int row = 1; row < 64; ++row) {
    builder.begin_row();
    builder.push_value("value", CellValue::int64(row));
    builder.end_row();
  }
  EXPECT_EQ(builder.memory_estimate(), after_first);
  // Row 65 doubles the 64 values (8 bytes each) and grows the 8 validity bytes to 16.
  builder.begin_row();
  builder.push_value("value", CellValue::int64(64));
  const uint64_t grown = builder.memory_estimate();
  // The growth is 512 bytes of values and 8 of validity, 520 in all. It shows at the push, before
  // the row has ended.
  EXPECT_EQ(grown, after_first + 8 * 64 + 8);
  builder.push_value("value", CellValue::int64(65));  // pops and appends: no change
  builder.end_row();
  // The column already has its cell for this row, so ending the row appends nothing.
  EXPECT_EQ(builder.memory_estimate(), grown);
}

TEST(MemoryEstimate, NewColumnsGrowTheBuildersOwnLists) {
  TableBuilder builder = new_table_builder(std::make_shared<TableBuilderOptions>(), 0);
  builder.begin_row();
  // Even a null value makes the column and enters the first row's order. The two bytes of "ab" are
  // therefore counted three times, as column name, as index key and as order entry, and the whole
  // estimate comes to 2633.
  builder.push_value("ab", CellValue::null());
  // A Str column of capacity 64: 1024 text bytes, 65 offsets, 8 validity bytes.
  const uint64_t text_column = 1024 + 4 * 65 + 8;
  // 4 column slots, 4 name slots with "ab", a 7-entry index with "ab", seen grown to 4 words,
  // 4 first-row entries with "ab".
  EXPECT_EQ(builder.memory_estimate(),
            272 + 144 * 4 + text_column + 24 * 4 + 2 + 33 * 7 + 2 + 8 * 4 + 32 * 4 + 2);
}

}  // namespace
}  // namespace tarvex_core
