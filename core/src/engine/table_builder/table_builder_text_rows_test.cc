#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <gtest/gtest.h>

#include "columnar/text_column_fixture.h"
#include "engine/table_builder/table_builder.h"
#include "engine/table_builder/testing.h"

namespace tarvex_core {
namespace {

using fixtures::repeated;
using fixtures::TextColumn;
using fixtures::Texts;
using test_support::cast_options;

// What a build leaves: the counters, the estimate, and the finish.
struct Outcome {
  uint64_t rows_accepted;
  uint64_t rows_committed;
  uint32_t cells_in_row;
  uint64_t memory_estimate;
  std::shared_ptr<arrow::Array> array;
  std::string error;
};

Outcome outcome_of(TableBuilder&& builder) {
  Outcome out{builder.rows_accepted(),
              builder.rows_committed(),
              builder.cells_in_row(),
              builder.memory_estimate(),
              nullptr,
              ""};
  Result<std::shared_ptr<arrow::RecordBatch>> batch = std::move(builder).finish_batch();
  if (batch) {
    EXPECT_TRUE((*batch)->ValidateFull().ok());
    out.array = (*batch)->column(0);
  } else {
    out.error = batch.error().display();
  }
  return out;
}

Outcome row_by_row(const FieldType& type, bool strict, const Texts& texts) {
  TableBuilder builder = new_table_builder(cast_options(type, strict), 10);
  for (const std::optional<std::string>& text : texts) {
    builder.begin_row();
    if (text) builder.push_value("value", CellValue::borrowed(*text));
    builder.end_row();
  }
  return outcome_of(std::move(builder));
}

// The rows in runs cut at `cuts`; the rows before `per_row` go through the row protocol.
Outcome in_runs(const FieldType& type, bool strict, const Texts& texts, const TextColumn& column,
                const std::vector<int64_t>& cuts, bool large, std::size_t per_row = 0) {
  TableBuilder builder = new_table_builder(cast_options(type, strict), 10);
  for (std::size_t row = 0; row < per_row; ++row) {
    builder.begin_row();
    if (texts[row]) builder.push_value("value", CellValue::borrowed(*texts[row]));
    builder.end_row();
  }
  int64_t begin = static_cast<int64_t>(per_row);
  for (const int64_t cut : cuts) {
    builder.push_text_rows("value", column.run(begin, cut, large));
    begin = cut;
  }
  builder.push_text_rows("value", column.run(begin, static_cast<int64_t>(texts.size()), large));
  return outcome_of(std::move(builder));
}

void expect_same(const Outcome& want, const Outcome& got, bool same_estimate = true) {
  EXPECT_EQ(got.rows_accepted, want.rows_accepted);
  EXPECT_EQ(got.rows_committed, want.rows_committed);
  EXPECT_EQ(got.cells_in_row, want.cells_in_row);
  if (same_estimate) {
    EXPECT_EQ(got.memory_estimate, want.memory_estimate);
  }
  EXPECT_EQ(got.error, want.error);
  ASSERT_EQ(got.array == nullptr, want.array == nullptr);
  if (want.array) {
    EXPECT_TRUE(got.array->Equals(*want.array, arrow::EqualOptions().nans_equal(true)))
        << got.array->ToString() << "\nwanted\n"
        << want.array->ToString();
  }
}

// The cells themselves are the column kernels' (their own tests cover every kind); here, what
// the row protocol leaves besides: counters, the first row's entry, the first strict-typing
// failure and, but for a text column's exact reservation, the estimate.
TEST(TableBuilderTextRuns, EqualToTheRowProtocol) {
  struct Case {
    const char* name;
    FieldType type;
    Texts texts;  // good and bad texts, nulls between
  };
  // clang-format off
  const Case cases[] = {
      {"string", FieldType::string(), {"alpha", std::nullopt, "", "\xc3\xa9t\xc3\xa9"}},
      {"dictionary", FieldType::dictionary(), {"red", "green", std::nullopt, "red", ""}},
      {"int64", FieldType::int64(), {"12", std::nullopt, "12x", " 3", "0", std::nullopt}},
      {"decimal128", FieldType::decimal128(2), {std::nullopt, "0.5", "1.234", "x"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const bool strict : {true, false}) {
      for (const Texts& texts : {c.texts, repeated(c.texts, 203)}) {
        SCOPED_TRACE(std::string(c.name) + (strict ? " strict " : " loose ") +
                     std::to_string(texts.size()));
        const Outcome want = row_by_row(c.type, strict, texts);
        const auto rows = static_cast<int64_t>(texts.size());
        const TextColumn column(texts, "", 3);
        const bool same_estimate = c.type.kind != FieldKind::String;
        for (const bool large : {false, true}) {
          expect_same(want, in_runs(c.type, strict, texts, column, {}, large), same_estimate);
          expect_same(want, in_runs(c.type, strict, texts, column, {1, rows / 2, rows / 2}, large),
                      same_estimate);
          expect_same(want, in_runs(c.type, strict, texts, column, {rows - 1}, large, 2),
                      same_estimate);
        }
      }
    }
  }
}

// A run of a field the builder has no column for yet goes row by row, and ends as the rows do.
TEST(TableBuilderTextRuns, OtherBuildersTakeTheRowProtocol) {
  const Texts texts = {"1", std::nullopt, "x", "4"};
  const TextColumn column(texts, "", 0);
  // Nothing selected: the column appears with the first value.
  auto options = std::make_shared<TableBuilderOptions>();
  options->declared_types.insert("value", FieldType::int64());
  options->strict_types = true;

  TableBuilder rows = new_table_builder(options, 4);
  for (const std::optional<std::string>& text : texts) {
    rows.begin_row();
    if (text) rows.push_value("value", CellValue::borrowed(*text));
    rows.end_row();
  }
  TableBuilder runs = new_table_builder(options, 4);
  runs.push_text_rows("value", column.run(0, 4, false));
  expect_same(outcome_of(std::move(rows)), outcome_of(std::move(runs)));
}

// Text known to be UTF-8 spares the finish only its UTF-8 check: a later cell that is not UTF-8
// still fails the finish as it does row by row, and one of a row that never ended is dropped.
TEST(TableBuilderTextRuns, CheckedTextStillRefusesLaterBytesThatAreNotUtf8) {
  const Texts texts = {"a", std::nullopt, "b\xc3\xa9"};
  const TextColumn column(texts, "", 0);
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended" : "never ended");
    auto push_bad_row = [&](TableBuilder& builder) {
      builder.begin_row();
      builder.push_value("value", CellValue::borrowed("\xff"));
      if (ended) builder.end_row();
    };
    TableBuilder rows = new_table_builder(cast_options(FieldType::string(), true), 10);
    for (const std::optional<std::string>& text : texts) {
      rows.begin_row();
      if (text) rows.push_value("value", CellValue::borrowed(*text));
      rows.end_row();
    }
    push_bad_row(rows);
    TableBuilder runs = new_table_builder(cast_options(FieldType::string(), true), 10);
    runs.push_text_rows("value", column.run(0, 3, false));
    push_bad_row(runs);
    const Outcome want = outcome_of(std::move(rows));
    EXPECT_EQ(want.error.empty(), !ended);
    expect_same(want, outcome_of(std::move(runs)));
  }
}

}  // namespace
}  // namespace tarvex_core
