// The row protocol's ends of a table builder: the row start, the null fill and the row end.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "columnar/column_filter.h"
#include "engine/table_builder/list_growth.h"
#include "engine/table_builder/table_builder.h"
#include "fault.h"

namespace tarvex_core {

void TableBuilder::begin_row() {
  // The budget test dereferences `memory_budget_`, so it runs only when one is set. A refused
  // start returns before the observer hears of the row and before the per-row counters are reset.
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
  const std::size_t words = internal::words_for(column_count);
  if (seen_.size() < words) fault("the seen bits do not cover every column");
  // A word at a time: a complete row visits no column.
  for (std::size_t i = 0; i < words; ++i) {
    const std::size_t in_word = std::min<std::size_t>(column_count - i * 64, 64);
    // A shift by 64 is undefined in C++, so a full word takes the all-ones mask directly. With 70
    // columns the second word covers 6 of them and its mask is 0x3F.
    const uint64_t mask = in_word == 64 ? ~uint64_t{0} : (uint64_t{1} << in_word) - 1;
    const uint64_t missing = ~std::exchange(seen_[i], 0) & mask;
    if (missing != 0) [[unlikely]]
      append_missing_nulls(i * 64, missing);
  }
  for (std::size_t i = words; i < seen_.size(); ++i) seen_[i] = 0;
}

void TableBuilder::append_missing_nulls(std::size_t first_column, uint64_t missing) {
  // `missing &= missing - 1` clears the lowest set bit, so the loop runs once per missing column,
  // in ascending order.
  for (; missing != 0; missing &= missing - 1) {
    columns_[first_column + static_cast<std::size_t>(std::countr_zero(missing))].append_null();
  }
}

void TableBuilder::finish_row() {
  fill_missing_cells();
  // A buffered row exists exactly when the options hold a predicate.
  if (pending_row_ != nullptr) [[unlikely]] {
    // The filter reads the row at index `rows_accepted_` straight from the columns, so the null
    // fill has to come first: each column then holds exactly one cell to test, and one to pop on
    // rejection.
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

}  // namespace tarvex_core
