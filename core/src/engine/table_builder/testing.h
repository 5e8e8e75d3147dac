#pragma once

// What the table builder's tests share: a recording observer, the option records they build, a
// door to the steps behind the row protocol, and readers of finished cells. Tests only.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <gtest/gtest.h>

#include "columnar/text_column_fixture.h"
#include "engine/table_builder/table_builder.h"

namespace tarvex_core::test_support {

using Batch = std::shared_ptr<arrow::RecordBatch>;
using fixtures::Texts;
using Row = std::vector<std::pair<std::string, std::string>>;

/// The steps behind the row protocol that a test drives on its own.
struct TableBuilderSteps {
  /// Takes a value under an output name, past the budget test and the projection.
  static void push_field_value(TableBuilder& builder, std::string_view output_name,
                               CellValue&& value) {
    const std::optional<uint64_t> column = builder.column_index_or_add(output_name);
    if (column) builder.take_value(*column, std::move(value));
  }
  static std::optional<uint64_t> column_index_or_add(TableBuilder& builder,
                                                     std::string_view output_name) {
    return builder.column_index_or_add(output_name);
  }
  static void check_strict_type(TableBuilder& builder, uint64_t column, const CellValue& value) {
    builder.check_strict_type(column, value);
  }
};

/// Records every observer call as one line; `on_row_start` and `on_chunk_complete` may run a
/// failure after recording.
class RecordingObserver : public Observer {
 public:
  std::vector<std::string> calls;
  std::function<void()> fail_on_chunk_complete;
  std::function<void()> fail_on_row_start;

  void on_row_start(uint64_t row) override {
    calls.push_back("start " + std::to_string(row));
    if (fail_on_row_start) fail_on_row_start();
  }
  void on_value(uint64_t row, std::string_view field, uint64_t column,
                const CellValue& value) override {
    calls.push_back("value " + std::to_string(row) + " " + std::string(field) + " " +
                    std::to_string(column) + " " + cell_value_debug(value));
  }
  void on_row_accepted(uint64_t row) override {
    calls.push_back("accepted " + std::to_string(row));
  }
  void on_row_rejected(uint64_t row) override {
    calls.push_back("rejected " + std::to_string(row));
  }
  void on_chunk_complete(uint64_t rows) override {
    calls.push_back("chunk " + std::to_string(rows));
    if (fail_on_chunk_complete) fail_on_chunk_complete();
  }
};

/// The options `_cast_strings` fills: one selected field "value" of a declared type, strict
/// unless asked otherwise.
inline std::shared_ptr<TableBuilderOptions> cast_options(FieldType type, bool strict = true) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->selected_fields = {"value"};
  options->declared_types.insert("value", std::move(type));
  options->strict_types = strict;
  return options;
}

/// Options that hold nothing but the row filter `predicate`.
inline std::shared_ptr<TableBuilderOptions> filtered_by(Predicate predicate) {
  auto options = std::make_shared<TableBuilderOptions>();
  options->predicate = std::move(predicate);
  return options;
}

inline std::shared_ptr<FrozenSchema> frozen(std::initializer_list<const char*> names, bool exact) {
  auto schema = std::make_shared<FrozenSchema>();
  for (const char* name : names) schema->names.push_back(std::make_shared<const std::string>(name));
  schema->exact = exact;
  return schema;
}

/// One row of text values through the row protocol.
inline void push_row(TableBuilder& builder, const Row& values) {
  builder.begin_row();
  for (const auto& [field, text] : values) builder.push_value(field, CellValue::borrowed(text));
  builder.end_row();
}

/// The finished batch, fully validated; null (and a failure) when the finish fails.
inline Batch finish_ok(TableBuilder&& builder) {
  Result<Batch> batch = std::move(builder).finish_batch();
  if (!batch) ADD_FAILURE() << batch.error().display();
  if (!batch) return nullptr;
  EXPECT_TRUE((*batch)->ValidateFull().ok());
  return *batch;
}

/// The finish's error; a failure when the finish succeeds.
inline CoreError finish_error(TableBuilder&& builder) {
  Result<Batch> batch = std::move(builder).finish_batch();
  if (batch) {
    ADD_FAILURE() << "the build succeeded";
    return CoreError::plan("");
  }
  return std::move(batch).error();
}

inline std::vector<std::optional<int64_t>> int64_cells(const std::shared_ptr<arrow::Array>& array) {
  const auto& ints = static_cast<const arrow::Int64Array&>(*array);
  std::vector<std::optional<int64_t>> cells;
  for (int64_t i = 0; i < ints.length(); ++i) {
    cells.push_back(ints.IsNull(i) ? std::nullopt : std::optional<int64_t>(ints.Value(i)));
  }
  return cells;
}

/// The texts of a string array, nulls as none.
inline Texts text_cells(const std::shared_ptr<arrow::Array>& array) {
  const auto& texts = static_cast<const arrow::StringArray&>(*array);
  Texts cells;
  for (int64_t i = 0; i < texts.length(); ++i) {
    cells.push_back(texts.IsNull(i) ? std::nullopt
                                    : std::optional<std::string>(texts.GetString(i)));
  }
  return cells;
}

/// The texts of the string column `name` of a batch, nulls as none; a failure when it has none.
inline Texts text_cells(const arrow::RecordBatch& batch, std::string_view name) {
  const std::shared_ptr<arrow::Array> column = batch.GetColumnByName(std::string(name));
  if (column == nullptr) {
    ADD_FAILURE() << "no column " << name;
    return {};
  }
  EXPECT_TRUE(column->ValidateFull().ok());
  return text_cells(column);
}

}  // namespace tarvex_core::test_support
