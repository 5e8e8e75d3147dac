/*
 * Drives table builders row by row through begin_row, push_value and end_row, or push_row, and
 * checks the pending row, the columns, the observer's calls and the finished batch. While
 * buffering is on, a value waits in the pending row, the decision follows the filter's fields, and
 * end_row either moves the row into the columns or drops it. The switch to the column-wise path is
 * made in begin_row, from the kept rows and the first filter column, so several tests open one
 * more row to read it. finish_ok and finish_batch consume the builder, so they come last.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <gtest/gtest.h>

#include "engine/table_builder/predicates/pending_row.h"
#include "engine/table_builder/table_builder.h"
#include "engine/table_builder/testing.h"

namespace tarvex_core {
namespace {

using test_support::filtered_by;
using test_support::finish_ok;
using test_support::push_row;
using test_support::RecordingObserver;
using test_support::Row;
using test_support::text_cells;
using Texts = test_support::Texts;

const PendingRow& pending(const TableBuilder& builder) {
  const PendingRow* row = builder.pending_row();
  if (row == nullptr) ADD_FAILURE() << "no buffered row";
  return *row;
}

// Each value of a filter column makes the builder evaluate the predicate over what is buffered so
// far, so the answer can turn within a row: x gives True, a later y for the same field gives
// False. A value of another column, such as b, leaves the decision as it was.
TEST(BufferedRows, TheDecisionFollowsTheFilterValues) {
  TableBuilder builder = new_table_builder(filtered_by(Predicate::text_eq("a", "x")), 4);
  builder.begin_row();
  EXPECT_EQ(pending(builder).decision(), Tristate::Unknown);
  builder.push_value("a", CellValue::borrowed("x"));
  EXPECT_EQ(pending(builder).decision(), Tristate::True);
  builder.push_value("b", CellValue::borrowed("z"));
  EXPECT_EQ(pending(builder).decision(), Tristate::True);
  builder.push_value("a", CellValue::borrowed("y"));  // replaces x in place
  EXPECT_EQ(pending(builder).decision(), Tristate::False);
  ASSERT_EQ(pending(builder).cells().size(), 2u);
  EXPECT_EQ(pending(builder).cells()[0].value.text(), "y");
  // The value came in borrowed, but the buffer holds a text of its own, so the caller's bytes need
  // not last until the row ends.
  EXPECT_TRUE(pending(builder).cells()[0].value.is_owned());
  for (const ColumnBuilder& column : builder.columns()) EXPECT_EQ(column.cell_count(), 0u);
  builder.end_row();
  EXPECT_EQ(builder.rows_rejected(), 1u);
  EXPECT_EQ(builder.rows_accepted(), 0u);
  EXPECT_TRUE(pending(builder).cells().empty());
  EXPECT_EQ(pending(builder).decision(), Tristate::Unknown);

  push_row(builder, {{"b", "1"}, {"a", "x"}});
  push_row(builder, {{"b", "2"}});  // no filter value: decided at the row end, TextEq drops it
  push_row(builder, {{"a", "x"}, {"b", "3"}});
  EXPECT_EQ(builder.rows_rejected(), 2u);
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(builder));
  ASSERT_TRUE(batch);
  EXPECT_EQ(text_cells(*batch, "a"), (Texts{"x", "x"}));
  EXPECT_EQ(text_cells(*batch, "b"), (Texts{"1", "3"}));
}

// With a equal to x and b unseen, And is still open because b could make it false, while Or is
// already True whatever b brings.
TEST(BufferedRows, AndWaitsForBothOrForOne) {
  const auto both = Predicate::and_(Predicate::text_eq("a", "x"), Predicate::text_eq("b", "y"));
  TableBuilder and_builder = new_table_builder(filtered_by(clone_predicate(both)), 4);
  and_builder.begin_row();
  and_builder.push_value("a", CellValue::borrowed("x"));
  EXPECT_EQ(pending(and_builder).decision(), Tristate::Unknown);
  and_builder.push_value("b", CellValue::borrowed("y"));
  EXPECT_EQ(pending(and_builder).decision(), Tristate::True);

  TableBuilder or_builder = new_table_builder(
      filtered_by(Predicate::or_(Predicate::text_eq("a", "x"), Predicate::text_eq("b", "y"))), 4);
  or_builder.begin_row();
  or_builder.push_value("a", CellValue::borrowed("x"));
  EXPECT_EQ(pending(or_builder).decision(), Tristate::True);

  // Missing fields settle at the row end: TextNe keeps, TextEq drops.
  TableBuilder ne_builder = new_table_builder(filtered_by(Predicate::text_ne("a", "x")), 4);
  push_row(ne_builder, {{"b", "1"}});
  EXPECT_EQ(ne_builder.rows_accepted(), 1u);
}

// A commit walks the buffered cells from the last to the first. The first row is held as a, b, c
// with b replaced in place, so it is reported as c, b, a. Values of the rejected row are not
// reported, since on the buffered path on_value runs only as a kept row enters the columns.
TEST(BufferedRows, ObserverSeesCommittedValuesLastFirstAndRejectedRowIndexes) {
  auto options = filtered_by(Predicate::text_ne("a", "drop"));
  auto observer = std::make_shared<RecordingObserver>();
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 4);
  push_row(builder, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"b", "2b"}});
  // With neither a frozen schema nor a selection, the three columns present are the expected
  // count: 4 x 3 / 5 gives threshold 2, a is column 0, and the rows stay buffered.
  push_row(builder, {{"a", "drop"}, {"b", "9"}});
  push_row(builder, {});  // no values: kept, every column null
  EXPECT_EQ(builder.rows_committed(), 2u);
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(builder));
  ASSERT_TRUE(batch);
  const std::vector<std::string> want = {
      "start 0",
      "value 0 c 2 Str(\"3\")",
      "value 0 b 1 Str(\"2b\")",  // the second value of b, once
      "value 0 a 0 Str(\"1\")",
      "accepted 0",
      "start 1",
      "rejected 1",
      "start 1",
      "accepted 1",
      "chunk 3",
  };
  // Index 1 is started twice because a rejected row uses up no index: the next row begins with the
  // same count of accepted rows.
  EXPECT_EQ(observer->calls, want);
  EXPECT_EQ(text_cells(*batch, "a"), (Texts{"1", std::nullopt}));
  EXPECT_EQ(text_cells(*batch, "b"), (Texts{"2b", std::nullopt}));
  EXPECT_EQ(text_cells(*batch, "c"), (Texts{"3", std::nullopt}));
}

// A frozen schema that is not exact changes no intake; its ten names keep buffering on for a
// filter on an early column.
std::shared_ptr<const FrozenSchema> ten_frozen_names() {
  // Ten names make the threshold 8. The one or two columns these tests create would give 0 or 1
  // and could end buffering after the first kept row.
  auto frozen = std::make_shared<FrozenSchema>();
  for (int i = 0; i < 10; ++i) {
    frozen->names.push_back(std::make_shared<const std::string>("f" + std::to_string(i)));
  }
  return frozen;
}

// A column is created when its first value is buffered, before the row is decided, and it stays
// when that row is dropped. So late exists from the third row on with nulls for the two kept rows,
// and the next kept row lands at index 2 in both columns.
TEST(BufferedRows, AFieldFirstSeenInADiscardedRowIsBackFilled) {
  TableBuilder builder = new_table_builder(filtered_by(Predicate::text_ne("a", "drop")), 4,
                                           std::nullopt, ten_frozen_names());
  push_row(builder, {{"a", "1"}});
  push_row(builder, {{"a", "2"}});
  push_row(builder, {{"a", "drop"}, {"late", "never"}});
  ASSERT_EQ(builder.columns().size(), 2u);
  EXPECT_EQ(builder.columns()[1].cell_count(), 2u);  // back-filled, nothing for the dropped row
  push_row(builder, {{"late", "kept"}});
  EXPECT_TRUE(pending(builder).buffering());
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(builder));
  ASSERT_TRUE(batch);
  EXPECT_EQ(text_cells(*batch, "late"), (Texts{std::nullopt, std::nullopt, "kept"}));
  EXPECT_EQ(text_cells(*batch, "a"), (Texts{"1", "2", std::nullopt}));
}

// Five selected names put the switch-off threshold at 4.
std::shared_ptr<TableBuilderOptions> five_selected(std::string filter_field) {
  // The filter field is one of the selected names, and selected columns are laid out in list
  // order, so its position there is its column: d is 3, e is 4.
  auto options = filtered_by(Predicate::text_ne(filter_field, "drop"));
  options->selected_fields = {"a", "b", "c", "d", "e"};
  return options;
}

// begin_row decides whether buffering stops, before a value of the row arrives, so a row is not
// split between the pending row and the columns. Three conditions must hold: a row has been kept,
// a filter value has been buffered, and the filter's first column is at or above the threshold.
TEST(BufferedRows, BufferingSwitchesOffForGoodAtARowStart) {
  TableBuilder late = new_table_builder(five_selected("e"), 4);  // column 4: at the threshold
  push_row(late, {{"e", "drop"}});
  late.begin_row();
  EXPECT_TRUE(pending(late).buffering());  // nothing kept yet
  late.push_value("e", CellValue::borrowed("1"));
  late.end_row();
  EXPECT_TRUE(pending(late).buffering());
  late.begin_row();
  EXPECT_FALSE(pending(late).buffering());
  // From here values go straight into the columns and a rejected row is popped again.
  late.push_value("a", CellValue::borrowed("gone"));
  late.push_value("e", CellValue::borrowed("drop"));
  // Column a holds the null of the kept row plus gone, appended before the filter has answered;
  // end_row then has to take it out again.
  EXPECT_EQ(late.columns()[0].cell_count(), 2u);
  late.end_row();
  for (const ColumnBuilder& column : late.columns()) EXPECT_EQ(column.cell_count(), 1u);
  EXPECT_EQ(late.rows_rejected(), 2u);
  push_row(late, {{"a", "kept"}});
  EXPECT_FALSE(pending(late).buffering());
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(late));
  ASSERT_TRUE(batch);
  EXPECT_EQ(text_cells(*batch, "a"), (Texts{std::nullopt, "kept"}));
  EXPECT_EQ(text_cells(*batch, "e"), (Texts{"1", std::nullopt}));

  TableBuilder early = new_table_builder(five_selected("d"), 4);  // column 3: below it
  for (int i = 0; i < 3; ++i) push_row(early, {{"d", "1"}});
  early.begin_row();
  EXPECT_TRUE(pending(early).buffering());
}

// Takes the conditions one at a time. One selected name gives 4 / 5, rounded down to 0, so column
// 0 already reaches the threshold, and only the lack of a kept row or of a filter value can hold
// the switch back.
TEST(BufferingSwitchOff, NeedsAKeptRowAndABufferedFilterValue) {
  auto one_selected = filtered_by(Predicate::text_ne("a", "drop"));
  one_selected->selected_fields = {"a"};  // threshold 0
  TableBuilder builder = new_table_builder(one_selected, 4);
  push_row(builder, {{"a", "drop"}});
  push_row(builder, {{"a", "drop"}});
  builder.begin_row();
  EXPECT_TRUE(pending(builder).buffering());  // every row so far discarded
  builder.push_value("a", CellValue::borrowed("x"));
  builder.end_row();
  builder.begin_row();
  EXPECT_FALSE(pending(builder).buffering());

  // The filter reads a, but only b arrives. A filter column is noted when a value for it is
  // buffered, so first_filter_column stays empty although two rows were kept and the threshold is
  // 0.
  auto unseen = filtered_by(Predicate::text_ne("a", "drop"));
  unseen->selected_fields = {"b"};
  TableBuilder no_filter_value = new_table_builder(unseen, 4);
  push_row(no_filter_value, {{"b", "1"}});
  push_row(no_filter_value, {{"b", "2"}});
  no_filter_value.begin_row();
  EXPECT_TRUE(pending(no_filter_value).buffering());
  EXPECT_FALSE(pending(no_filter_value).first_filter_column().has_value());

  // A filter without fields: nothing to seed, no early decision, buffering never stops.
  TableBuilder fieldless =
      new_table_builder(filtered_by(Predicate::and_(Predicate::constant(true),
                                                    Predicate::not_(Predicate::constant(false)))),
                        4);
  for (int i = 0; i < 3; ++i) {
    fieldless.begin_row();
    fieldless.push_value("a", CellValue::borrowed("1"));
    // An early decision needs a value of a filter column, and here no column is one. Even a
    // constant filter thus waits for end_row, which evaluates it and keeps the row.
    EXPECT_EQ(pending(fieldless).decision(), Tristate::Unknown);
    EXPECT_TRUE(pending(fieldless).filter_fields().empty());
    fieldless.end_row();
  }
  fieldless.begin_row();
  EXPECT_TRUE(pending(fieldless).buffering());
  EXPECT_EQ(fieldless.rows_accepted(), 3u);
}

// The threshold is four fifths of the frozen name count, rounded down: 3 names give 12 / 5 = 2, so
// a filter on column 1 stays buffered and one on column 2 does not. The frozen count wins over the
// columns present: for {10, 7} eight columns exist, which alone would give 6 and switch off, while
// ten names give 8.
TEST(BufferingSwitchOff, ThresholdFollowsTheExpectedColumnCount) {
  struct Case {
    std::size_t frozen_names;
    uint32_t first_filter_column;
    bool stays_on;
  };
  // clang-format off
  const Case cases[] = {
      {1, 0, false}, {2, 0, true}, {2, 1, false}, {3, 1, true},
      {3, 2, false}, {5, 3, true}, {10, 7, true}, {10, 8, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frozen_names) + " names, filter column " +
                 std::to_string(c.first_filter_column));
    auto frozen = std::make_shared<FrozenSchema>();
    for (std::size_t i = 0; i < c.frozen_names; ++i) {
      frozen->names.push_back(std::make_shared<const std::string>("f" + std::to_string(i)));
    }
    const std::string filter_field = "f" + std::to_string(c.first_filter_column);
    TableBuilder builder = new_table_builder(filtered_by(Predicate::text_ne(filter_field, "drop")),
                                             4, std::nullopt, frozen);
    Row row;
    // Pushing the fields in number order gives the filter field its own number as column. The text
    // v differs from drop, so this is the kept row the switch needs.
    for (uint32_t i = 0; i <= c.first_filter_column; ++i)
      row.emplace_back("f" + std::to_string(i), "v");
    push_row(builder, row);
    ASSERT_EQ(pending(builder).first_filter_column(), c.first_filter_column);
    builder.begin_row();
    EXPECT_EQ(pending(builder).buffering(), c.stays_on);
  }
}

// Four fifths rounded down, also for counts where 4 x expected no longer fits 32 bits.
TEST(BufferingSwitchOff, ThresholdDoesNotWrap) {
  // At 2^30 the product 4 x expected is 2^32, which 32-bit arithmetic would wrap to 0. For the
  // largest 64-bit count the product needs more than 64 bits, yet the quotient fits again.
  struct Case {
    uint64_t expected;
    uint64_t want;
  };
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {2, 1},
      {5, 4},
      {10, 8},
      {uint64_t{1} << 30, 858'993'459},
      {uint64_t{1} << 32, 3'435'973'836},
      {~uint64_t{0}, 14'757'395'258'967'641'292u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(internal::buffering_threshold(c.expected), c.want);
  }
}

// An excluded field is left out before anything is stored, so it gets neither a cell nor a column.
// A value that does not parse as its declared type is noted as an error but still buffered, and
// intake goes on.
TEST(BufferedRows, IntakeDropsAndRecords) {
  auto options = filtered_by(Predicate::text_ne("a", "drop"));
  options->excluded_fields.insert("b");
  options->declared_types.insert("n", FieldType::int64());
  options->strict_types = true;
  TableBuilder builder = new_table_builder(options, 4);
  builder.begin_row();
  builder.push_value("b", CellValue::borrowed("excluded"));
  EXPECT_TRUE(pending(builder).cells().empty());
  EXPECT_TRUE(builder.columns().empty());
  builder.push_value("n", CellValue::borrowed("x"));
  builder.push_value("a", CellValue::borrowed("drop"));
  builder.end_row();
  // The filter rejected the row, but the strict check ran as soon as n was pushed. The error
  // outlives the row and is what finish_batch returns.
  ASSERT_TRUE(builder.pending_error().has_value());
  EXPECT_EQ(builder.pending_error()->display(),
            "plan error: strict_types: value \"x\" in column \"n\" at row 0 does not parse as "
            "declared type Int64");
  EXPECT_EQ(builder.rows_rejected(), 1u);
  Result<std::shared_ptr<arrow::RecordBatch>> batch = std::move(builder).finish_batch();
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind(), ErrorKind::Plan);
}

// The first unknown field is the one reported: zz stores the message, and for yy the stored
// message makes the check step aside. Neither gets a column, and rows are taken until finish_batch
// returns the error as Merge.
TEST(BufferedRows, FrozenSchemaMissOnTheBufferedPathStoresTheShortMessage) {
  auto frozen = std::make_shared<FrozenSchema>();
  frozen->names = {std::make_shared<const std::string>("a")};
  frozen->exact = true;
  TableBuilder builder =
      new_table_builder(filtered_by(Predicate::text_ne("a", "drop")), 4, std::nullopt, frozen);
  push_row(builder, {{"a", "1"}, {"zz", "2"}, {"yy", "3"}});
  ASSERT_TRUE(builder.deferred_schema_message().has_value());
  EXPECT_EQ(*builder.deferred_schema_message(),
            "unknown field \"zz\" not in frozen schema (1 columns, exact=true); pass schema=[...]");
  EXPECT_EQ(builder.columns().size(), 1u);
  EXPECT_EQ(std::move(builder).finish_batch().error().kind(), ErrorKind::Merge);
}

// On the direct path a value is appended and reported as it is pushed, before the filter is asked.
// The observer therefore sees values in arrival order, even those of the rejected row, unlike on
// the buffered path.
TEST(RowFilterInTheBuilder, ColumnWiseRejectionPopsTheRowFromEveryColumn) {
  // Two selected names put the threshold at 1, where the filter's column a lies: the direct path
  // takes over after one kept row.
  auto options = filtered_by(Predicate::text_ne("a", "drop"));
  options->selected_fields = {"b", "a"};
  auto observer = std::make_shared<RecordingObserver>();
  options->observer = observer;
  TableBuilder builder = new_table_builder(options, 4);
  push_row(builder, {{"a", "1"}, {"b", "x"}});
  observer->calls.clear();
  push_row(builder, {{"b", "y"}, {"a", "drop"}});
  EXPECT_FALSE(pending(builder).buffering());
  push_row(builder, {{"b", "z"}});
  for (const ColumnBuilder& column : builder.columns()) EXPECT_EQ(column.cell_count(), 2u);
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(builder));
  ASSERT_TRUE(batch);
  const std::vector<std::string> want = {
      "start 1",
      "value 1 b 0 Str(\"y\")",
      "value 1 a 1 Str(\"drop\")",
      "rejected 1",
      "start 1",
      "value 1 b 0 Str(\"z\")",
      "accepted 1",
      "chunk 3",
  };
  EXPECT_EQ(observer->calls, want);
  EXPECT_EQ(text_cells(*batch, "a"), (Texts{"1", std::nullopt}));
  EXPECT_EQ(text_cells(*batch, "b"), (Texts{"x", "z"}));
}

// The filter needs c although only a is selected, so c gets a column behind the selected ones,
// with its declared type, and is left out of the batch. The seeded filter fields follow the
// predicate instead, c before a.
TEST(RowFilterInTheBuilder, SetUpCreatesTheFilterColumnsAfterTheSelectedOnes) {
  auto options = filtered_by(Predicate::and_(Predicate::typed_compare("c", "3", CompareOp::Gt),
                                             Predicate::text_ne("a", "x")));
  options->selected_fields = {"a"};
  options->declared_types.insert("c", FieldType::int64());
  TableBuilder builder = new_table_builder(options, 4);
  ASSERT_EQ(builder.column_names().size(), 2u);
  EXPECT_EQ(builder.column_names()[0], "a");
  EXPECT_EQ(builder.column_names()[1], "c");
  EXPECT_EQ(builder.columns()[1].kind(), ColumnKind::Int64);
  EXPECT_EQ(pending(builder).filter_fields().size(), 0u);  // seeded at the first value
  push_row(builder, {{"c", "4"}, {"a", "y"}});
  EXPECT_EQ(pending(builder).filter_fields(), (std::vector<std::string>{"c", "a"}));
  push_row(builder, {{"c", "3"}, {"a", "y"}});
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(builder));
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->num_columns(), 1);  // only the selected name is output
  EXPECT_EQ(text_cells(*batch, "a"), (Texts{"y"}));

  auto no_selection = filtered_by(Predicate::text_eq("c", "1"));
  EXPECT_TRUE(new_table_builder(no_selection, 4).columns().empty());
}

TEST(RowFilterInTheBuilder, MemoryEstimateCountsTheBufferedRow) {
  TableBuilder plain = new_table_builder(std::make_shared<TableBuilderOptions>(), 4);
  TableBuilder filtered = new_table_builder(filtered_by(Predicate::constant(true)), 4);
  EXPECT_EQ(filtered.memory_estimate(), plain.memory_estimate() + 1192);
  filtered.begin_row();
  filtered.push_value("a", CellValue::borrowed("twelve bytes"));
  const uint64_t with_column = filtered.memory_estimate();
  filtered.push_value("a", CellValue::borrowed("twenty-four bytes long!!"));
  // The second text replaces the first in the same entry, so the estimate rises by 24 - 12 = 12
  // bytes and not by 24. The first reading is taken after the column exists, which keeps the
  // column's own cost out of the difference.
  EXPECT_EQ(filtered.memory_estimate(), with_column + 12);
}

// n is compared as a number: 7 passes as less than 10, though as text it would sort after it. Text
// in d that is no date becomes a null instead of an error, as strict_types is not set.
TEST(BufferedRows, CommittedValuesTakeTheirColumnsTypes) {
  auto options = filtered_by(Predicate::typed_compare("n", "10", CompareOp::Lt));
  options->declared_types.insert("n", FieldType::int64());
  options->declared_types.insert("d", FieldType::date32());
  TableBuilder builder = new_table_builder(options, 4, std::nullopt, ten_frozen_names());
  push_row(builder, {{"n", "7"}, {"d", " 1970-01-02 "}});
  push_row(builder, {{"n", "12"}, {"d", "1970-01-03"}});  // rejected before any column sees it
  push_row(builder, {{"n", "-1"}, {"d", "not a date"}});
  EXPECT_EQ(builder.rows_rejected(), 1u);
  EXPECT_TRUE(pending(builder).buffering());
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(builder));
  ASSERT_TRUE(batch);
  ASSERT_TRUE(batch->ValidateFull().ok());
  const auto& n = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("n"));
  ASSERT_EQ(n.length(), 2);
  EXPECT_EQ(n.Value(0), 7);
  EXPECT_EQ(n.Value(1), -1);
  const auto& d = static_cast<const arrow::Date32Array&>(*batch->GetColumnByName("d"));
  EXPECT_EQ(d.Value(0), 1);
  EXPECT_TRUE(d.IsNull(1));
}

// The limit lies 5000 above the estimate of an empty builder with the same options, so fixed costs
// do not matter. Two kept texts of 3000 bytes pass it; further rows can still be pushed, and the
// error waits in pending_error until finish_batch returns it.
TEST(BufferedRows, AnExceededBudgetEndsTheBuildWithItsError) {
  auto options = filtered_by(Predicate::text_ne("a", "drop"));
  TableBuilder probe = new_table_builder(options, 4);
  const uint64_t start = probe.memory_estimate();
  TableBuilder builder = new_table_builder(options, 4, start + 5000);
  std::string long_text(3000, 'x');
  for (int i = 0; i < 4; ++i) push_row(builder, {{"a", long_text}});
  ASSERT_TRUE(builder.pending_error().has_value());
  EXPECT_EQ(builder.pending_error()->kind(), ErrorKind::MemoryBudget);
  Result<std::shared_ptr<arrow::RecordBatch>> batch = std::move(builder).finish_batch();
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind(), ErrorKind::MemoryBudget);
}

// Few distinct values turn a text column into a dictionary even when it is declared as string: few
// has 2 in 600 rows, declared has 1. many has 600 distinct texts and stays utf8, while dict has as
// many but was declared a dictionary and remains one. n repeats a single value and is still int64.
TEST(AutoDictionaryInTheBuilder, TextColumnsWithFewValuesComeOutAsDictionaries) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->auto_dictionary = true;
  options->declared_types.insert("declared", FieldType::string());
  options->declared_types.insert("dict", FieldType::dictionary());
  options->declared_types.insert("n", FieldType::int64());
  TableBuilder builder = new_table_builder(options, 600);
  for (int i = 0; i < 600; ++i) {
    push_row(builder, {{"few", i % 3 ? "a" : "b"},
                       {"many", std::to_string(i)},
                       {"declared", "same"},
                       {"dict", std::to_string(i)},
                       {"n", "1"}});
  }
  const std::shared_ptr<arrow::RecordBatch> batch = finish_ok(std::move(builder));
  ASSERT_TRUE(batch);
  ASSERT_TRUE(batch->ValidateFull().ok());
  const auto dictionary = arrow::dictionary(arrow::int32(), arrow::utf8());
  EXPECT_TRUE(batch->schema()->GetFieldByName("few")->type()->Equals(dictionary));
  EXPECT_TRUE(batch->schema()->GetFieldByName("declared")->type()->Equals(dictionary));
  EXPECT_TRUE(batch->schema()->GetFieldByName("dict")->type()->Equals(dictionary));
  EXPECT_TRUE(batch->schema()->GetFieldByName("many")->type()->Equals(arrow::utf8()));
  EXPECT_TRUE(batch->schema()->GetFieldByName("n")->type()->Equals(arrow::int64()));
  EXPECT_EQ(batch->column(0)->type()->id(), arrow::Type::DICTIONARY);
  const auto& few = static_cast<const arrow::DictionaryArray&>(*batch->GetColumnByName("few"));
  EXPECT_EQ(few.dictionary()->length(), 2);
  EXPECT_EQ(few.GetValueIndex(0), 0);  // "b" first
  EXPECT_EQ(few.GetValueIndex(1), 1);
}

}  // namespace
}  // namespace tarvex_core
