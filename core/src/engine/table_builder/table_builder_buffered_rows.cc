// The buffered path of a table builder whose options hold a row filter: values are held back in
// the pending row, the filter decides on them, and only a kept row reaches the columns.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/table_builder/list_growth.h"
#include "engine/table_builder/predicates/pending_row.h"
#include "engine/table_builder/predicates/projection.h"
#include "engine/table_builder/predicates/row_filter.h"
#include "engine/table_builder/schema_messages.h"
#include "engine/table_builder/table_builder.h"
#include "fault.h"

namespace tarvex_core {

namespace {

// The cell an append takes from a buffered value: its text borrowed, any other value copied.
CellValue view_of(const CellValue& value) {
  if (value.is_str()) return CellValue::borrowed(value.text());
  return value.to_owned();
}

}  // namespace

BufferedRowView TableBuilder::buffered_row_view() const noexcept {
  return BufferedRowView{pending_row_.get(), name_index_, *options_};
}

void TableBuilder::push_buffered_value(std::string_view field, CellValue&& value) {
  if (!pending_row_) fault("a value took the buffered path of a builder without a buffered row");
  const TableBuilderOptions& opts = *options_;
  const std::optional<std::string_view> output = output_name(opts, field);
  if (!output) return;
  if (frozen_schema_ && frozen_schema_->exact && !deferred_schema_message_ &&
      !name_index_.contains(*output) && !contains_name(frozen_schema_->names, *output)) {
    deferred_schema_message_ = internal::frozen_schema_message(
        *output, frozen_schema_->names.size(), internal::FrozenMessageForm::Short);
    return;
  }
  const std::optional<uint64_t> column = column_index_or_add(*output);
  if (!column) return;
  if (*column >= columns_.size()) fault("a value was buffered for a column that does not exist");
  check_strict_type(*column, value);

  PendingRow& row = *pending_row_;
  if (!row.is_filter_column(*column)) {
    if (row.filter_fields().empty()) seed_filter_fields();
    // Decided once per column: after its bit is set, the bit answers.
    row.note_column(*column, column_names_[*column]);
  }
  row.hold(static_cast<uint32_t>(*column), std::move(value));
  if (row.is_filter_column(*column)) row.decide(eval_partial(*opts.predicate, buffered_row_view()));
}

void TableBuilder::seed_filter_fields() {
  if (!pending_row_ || !pending_row_->filter_fields().empty()) return;
  if (!options_->predicate) fault("a buffered row exists without a predicate");
  std::vector<std::string> names;
  {
    const Predicate copy = clone_predicate(*options_->predicate);
    collect_filter_fields(copy, *options_, names);
  }
  pending_row_->seed_filter_fields(std::move(names), columns_.size(), name_index_);
}

void TableBuilder::begin_buffered_row() {
  PendingRow& row = *pending_row_;
  if (row.first_filter_column() && row.buffering() && rows_accepted_ > 0) {
    uint64_t expected = columns_.size();
    if (frozen_schema_) {
      expected = frozen_schema_->names.size();
    } else if (!options_->selected_fields.empty()) {
      expected = options_->selected_fields.size();
    }
    if (*row.first_filter_column() >= internal::buffering_threshold(expected)) {
      row.stop_buffering();
    }
  }
  row.clear();
}

void TableBuilder::end_buffered_row() {
  const PendingRow& row = *pending_row_;
  bool keep = row.decision() == Tristate::True;
  if (row.decision() == Tristate::Unknown) {
    keep = eval_row_filter(*options_->predicate, buffered_row_view()) == Tristate::True;
  }
  commit_buffered_row(keep);
}

void TableBuilder::commit_buffered_row(bool keep) {
  if (!pending_row_) return;
  PendingRow& row = *pending_row_;
  // A reference of its own keeps the observer alive while its calls run.
  const std::shared_ptr<Observer> observer = options_->observer;

  if (!keep) {
    row.clear();
    std::fill(seen_.begin(), seen_.end(), 0);
    ++rows_rejected_;
    if (observer) observer->on_row_rejected(rows_accepted_);
    return;
  }

  const std::size_t words = internal::words_for(columns_.size());
  if (seen_.size() < words) internal::resize_by_rule(seen_, words);
  // The seen bits are clear between rows; here they also mark the columns taken in the walk.
  const std::span<const PendingCell> cells = row.cells();
  for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) {
    const uint64_t column = cell->column;
    if (column >= columns_.size())
      fault("a buffered value is bound for a column that does not exist");
    const uint64_t bit = uint64_t{1} << (column % 64);
    uint64_t& word = seen_[column / 64];
    if ((word & bit) != 0) continue;  // a later entry of the same column won
    word |= bit;
    ColumnBuilder& builder = columns_[column];
    if (builder.cell_count() > rows_accepted_) builder.pop_last_row();
    builder.append_value(view_of(cell->value));
    if (observer) observer->on_value(rows_accepted_, column_names_[column], column, cell->value);
  }
  fill_missing_cells();

  const uint64_t accepted = rows_accepted_;
  rows_accepted_ = accepted + 1;
  ++rows_committed_;
  if (observer) observer->on_row_accepted(accepted);
  row.clear();
}

}  // namespace tarvex_core
