// The finish of a table builder: the outcome order, then the record batch of its columns.

#include <algorithm>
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
