// Runs of text rows routed to their column, for builders whose rows need nothing but the append.

#include <optional>
#include <string_view>

#include "engine/table_builder/predicates/projection.h"
#include "engine/table_builder/table_builder.h"

namespace tarvex_core {

uint64_t TableBuilder::text_run_column(std::string_view field) const {
  if (memory_budget_ || pending_row_ != nullptr || observer_ != nullptr || frozen_schema_) {
    return kNoColumn;
  }
  if (columns_.size() != 1 || seen_.size() != 1 || seen_[0] != 0) return kNoColumn;
  // A column holding a cell of an unended row would have it replaced by the row protocol.
  if (columns_[0].cell_count() != rows_accepted_) return kNoColumn;
  const TableBuilderOptions& opts = *options_;
  std::optional<std::string_view> output = field;
  if (!opts.projects_nothing()) output = tarvex_core::output_name(opts, field);
  if (!output) return kNoColumn;
  const uint64_t* found = name_index_.find(*output);
  if (found == nullptr) return kNoColumn;
  return *found;
}

void TableBuilder::push_text_rows(std::string_view field, const TextRun& run) {
  if (run.end <= run.begin) return;
  const uint64_t column = text_run_column(field);
  if (column != kNoColumn && push_text_run(field, column, run)) return;
  const char* data = reinterpret_cast<const char*>(run.data);
  for (int64_t row = run.begin; row < run.end; ++row) {
    begin_row();
    const int64_t bit = run.validity_offset + row;
    if (run.validity == nullptr || ((run.validity[bit / 8] >> (bit % 8)) & 1u) != 0) {
      const int64_t from = run.offsets != nullptr ? run.offsets[row] : run.large_offsets[row];
      const int64_t to = run.offsets != nullptr ? run.offsets[row + 1] : run.large_offsets[row + 1];
      push_value(field, CellValue::borrowed(
                            std::string_view(data + from, static_cast<std::size_t>(to - from))));
    }
    end_row();
  }
}

bool TableBuilder::push_text_run(std::string_view field, uint64_t column, const TextRun& run) {
  // The row hint is the number of rows the caller expects in all.
  const TextRunOutcome outcome = columns_[column].append_text_run(run, row_hint_);
  if (!outcome.taken) return false;

  // What the row protocol leaves besides the cells: the field's route and the first row's entry
  // from the first text, the first strict-typing failure, then the counters.
  return internal::with_run_texts(run, [&](const auto& texts) {
    uint64_t first_valid = kNoRow;
    for (uint64_t i = 0; i < texts.rows; ++i) {
      if (texts.is_valid(i)) {
        first_valid = i;
        break;
      }
    }
    const uint64_t base = rows_accepted_;
    if (first_valid != kNoRow) {
      if (routes_.empty() || routes_[0].field != field) (void)resolve_field(field, 0);
      if (base == 0 && first_valid == 0) {
        cells_in_row_ = 0;
        record_first_row_entry(column);
      }
    }
    if (outcome.first_refused != kNoRow && strict_types_on_ && !pending_error_ &&
        strict_types_[column] != nullptr) {
      rows_accepted_ = base + outcome.first_refused;
      record_strict_failure(column, texts.text(outcome.first_refused));
    }
    rows_accepted_ = base + texts.rows;
    rows_committed_ += texts.rows;
    const bool last_valid = texts.is_valid(texts.rows - 1);
    cells_in_row_ = last_valid ? 1 : 0;
    push_position_ = last_valid ? 1 : 0;
    return true;
  });
}

}  // namespace tarvex_core
