// The row protocol's ends and the finish of a table builder.

#include <algorithm>
#include <bit>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "columnar/column_filter.h"
#include "columnar/column_finish.h"
#include "engine/table_builder/auto_dictionary.h"
#include "engine/table_builder/table_builder.h"
#include "fault.h"

namespace tarvex_core {

namespace {

constexpr std::string_view kObserverFaultPrefix = "observer panicked at chunk completion: ";
constexpr std::string_view kUnknownPanic = "unknown panic";

// Runs `on_chunk_complete`, the one observer call whose failures the builder catches: a fault,
// or any exception an observer throws, becomes the build's `Parser` error.
std::optional<CoreError> notify_chunk_complete(Observer& observer, uint64_t rows) {
  std::optional<std::string> text;
  try {
    observer.on_chunk_complete(rows);
    return std::nullopt;
  } catch (Fault& caught) {
    text = fault_message(std::move(caught));
  } catch (const std::exception& caught) {
    text = std::string(caught.what());
  } catch (...) {
    text = std::nullopt;
  }
  std::string message(kObserverFaultPrefix);
  message += text ? std::string_view(*text) : kUnknownPanic;
  return CoreError::parser(std::move(message));
}

// The record batch of the output columns, with the checks of Arrow's batch constructor when no
// row count is given: at least one column, and one length for all of them.
Result<std::shared_ptr<arrow::RecordBatch>> assemble_batch(
    std::vector<std::shared_ptr<arrow::Field>> fields,
    std::vector<std::shared_ptr<arrow::Array>> arrays) {
  if (arrays.empty()) {
    return CoreError::arrow_invalid_argument(
        "must either specify a row count or at least one column");
  }
  const int64_t length = arrays.front()->length();
  for (const std::shared_ptr<arrow::Array>& array : arrays) {
    if (array->length() != length) {
      return CoreError::arrow_invalid_argument(
          "all columns in a record batch must have the same length");
    }
  }
  std::shared_ptr<arrow::RecordBatch> batch =
      arrow::RecordBatch::Make(arrow::schema(std::move(fields)), length, std::move(arrays));
  arrow::Status valid = batch->Validate();
  if (!valid.ok()) return CoreError::arrow(std::move(valid));
  return batch;
}

}  // namespace

bool TableBuilder::passes_budget() {
  if (pending_error_ && pending_error_->kind() == ErrorKind::MemoryBudget) return false;
  const uint64_t estimate = memory_estimate();
  if (estimate <= *memory_budget_) return true;
  if (!pending_error_) pending_error_ = CoreError::memory_budget(estimate, *memory_budget_);
  return false;
}

void TableBuilder::begin_row() {
  if (memory_budget_ && !passes_budget()) [[unlikely]]
    return;
  if (observer_ != nullptr) observer_->on_row_start(rows_accepted_);
  cells_in_row_ = 0;
  push_position_ = 0;
  if (pending_row_ != nullptr) [[unlikely]] {
    begin_buffered_row();
  }
}

void TableBuilder::end_row() {
  if (memory_budget_ && !passes_budget()) [[unlikely]]
    return;
  if (pending_row_ != nullptr && pending_row_->buffering()) [[unlikely]] {
    end_buffered_row();
    return;
  }
  finish_row();
}

void TableBuilder::fill_missing_cells() {
  const std::size_t column_count = columns_.size();
  const std::size_t words = (column_count + 63) / 64;
  if (seen_.size() < words) fault("the seen bits do not cover every column");
  // A word at a time: a complete row visits no column.
  for (std::size_t i = 0; i < words; ++i) {
    const std::size_t in_word = std::min<std::size_t>(column_count - i * 64, 64);
    const uint64_t mask = in_word == 64 ? ~uint64_t{0} : (uint64_t{1} << in_word) - 1;
    const uint64_t missing = ~std::exchange(seen_[i], 0) & mask;
    if (missing != 0) [[unlikely]]
      append_missing_nulls(i * 64, missing);
  }
  for (std::size_t i = words; i < seen_.size(); ++i) seen_[i] = 0;
}

void TableBuilder::append_missing_nulls(std::size_t first_column, uint64_t missing) {
  for (; missing != 0; missing &= missing - 1) {
    columns_[first_column + static_cast<std::size_t>(std::countr_zero(missing))].append_null();
  }
}

void TableBuilder::finish_row() {
  fill_missing_cells();
  // A buffered row exists exactly when the options hold a predicate.
  if (pending_row_ != nullptr) [[unlikely]] {
    if (!eval_predicate_columnar(*options_->predicate, columns_, name_index_, rows_accepted_,
                                 options_->rename_map)) {
      for (ColumnBuilder& column : columns_) column.pop_last_row();
      ++rows_rejected_;
      if (observer_ != nullptr) observer_->on_row_rejected(rows_accepted_);
      return;
    }
  }
  const uint64_t row = rows_accepted_;
  rows_accepted_ = row + 1;
  ++rows_committed_;
  if (observer_ != nullptr) observer_->on_row_accepted(row);
}

Result<std::shared_ptr<arrow::RecordBatch>> TableBuilder::finish_batch() && {
  if (deferred_schema_message_) return CoreError::merge(*std::move(deferred_schema_message_));
  if (pending_error_) return *std::move(pending_error_);
  if (memory_budget_) {
    const uint64_t estimate = memory_estimate();
    if (estimate > *memory_budget_) return CoreError::memory_budget(estimate, *memory_budget_);
  }
  if (observer_ != nullptr) {
    if (std::optional<CoreError> failed =
            notify_chunk_complete(*observer_, rows_committed_ + rows_rejected_)) {
      return *std::move(failed);
    }
  }

  // Cells of a row whose values were pushed but that was never ended.
  for (ColumnBuilder& column : columns_) {
    while (column.cell_count() > rows_accepted_) column.pop_last_row();
  }
  std::fill(seen_.begin(), seen_.end(), 0);

  if (column_names_.empty()) {
    return arrow::RecordBatch::Make(arrow::schema(arrow::FieldVector{}), 0, arrow::ArrayVector{});
  }
  if (options_->auto_dictionary) auto_dictionary_encode(columns_, *options_);

  const TableBuilderOptions& opts = *options_;
  std::vector<uint64_t> output;
  if (!opts.selected_fields.empty()) {
    output.reserve(opts.selected_fields.size());
    for (const std::string& name : opts.selected_fields) {
      if (opts.excluded_fields.contains(name)) continue;
      const uint64_t* column = name_index_.find(name);
      if (column == nullptr) fault("a selected field has no column");
      output.push_back(*column);
    }
  } else {
    output.reserve(columns_.size());
    for (uint64_t column = 0; column < columns_.size(); ++column) output.push_back(column);
  }

  std::vector<std::shared_ptr<arrow::Field>> fields;
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  fields.reserve(output.size());
  arrays.reserve(output.size());
  // A name selected twice shares one column: it is finished once and its array is output under
  // both entries (finishing empties a column, so a second finish would give an empty array).
  std::vector<std::shared_ptr<arrow::Array>> finished(columns_.size());
  for (const uint64_t column : output) {
    ColumnBuilder& builder = columns_[column];
    fields.push_back(arrow::field(column_names_[column], builder_data_type(builder),
                                  /*nullable=*/true));
    if (!finished[column]) {
      // The builder is spent after this finish, so every column's storage moves into its array.
      TARVEX_ASSIGN_OR_RETURN(finished[column], finish_column(std::move(builder)));
    }
    arrays.push_back(finished[column]);
  }
  return assemble_batch(std::move(fields), std::move(arrays));
}

}  // namespace tarvex_core
