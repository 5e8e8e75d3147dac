/*
 * Buffers the values of one row and keeps a bitmap of the columns the filter reads. Seeding marks
 * the columns already known by name, noting a column marks one that turns up later, and holding a
 * value consults those marks. Clearing drops the cells and the decision between rows, while the
 * names, the marks, the first filter column and the buffering switch carry over. The lists grow by
 * the shared rule because their capacities enter the memory estimate.
 */
#include "engine/table_builder/predicates/pending_row.h"

#include <algorithm>
#include <utility>

#include "engine/table_builder/list_growth.h"

namespace tarvex_core {

namespace {

// Fixed figures of the estimate, the same whatever the size of this record.
constexpr uint64_t kPendingRowBytes = 1192;
constexpr uint64_t kCellBytes = 32;
constexpr uint64_t kFilterWordBytes = 8;
constexpr uint64_t kFilterNameBytes = 24;

}  // namespace

PendingRow::PendingRow() {
  cells_.reserve(kInlineCells);
  filter_fields_.reserve(kInlineFilterFields);
  filter_columns_.reserve(kInlineFilterWords);
}

const CellValue* PendingRow::buffered_value(uint64_t column) const noexcept {
  for (auto cell = cells_.rbegin(); cell != cells_.rend(); ++cell) {
    if (cell->column == column) return &cell->value;
  }
  return nullptr;
}

bool PendingRow::is_filter_column(uint64_t column) const noexcept {
  const uint64_t word = column / 64;
  // A column past the end of the list counts as unmarked. Column 70, for instance, is bit 6 of
  // word 1, and with one word present the answer is false.
  return word < filter_columns_.size() && (filter_columns_[word] >> (column % 64) & 1) != 0;
}

void PendingRow::mark_filter_column(uint64_t column) {
  const uint64_t word = column / 64;
  // The added words are zero, so the columns between stay unmarked.
  if (word >= filter_columns_.size()) internal::resize_by_rule(filter_columns_, word + 1);
  filter_columns_[word] |= uint64_t{1} << (column % 64);
}

void PendingRow::seed_filter_fields(std::vector<std::string> names, std::size_t column_count,
                                    const ColumnNameIndex& name_index) {
  if (!filter_fields_.empty()) return;
  for (std::string& name : names) internal::push_by_rule(filter_fields_, std::move(name));
  const std::size_t words = internal::words_for(column_count);
  if (filter_columns_.size() < words) internal::resize_by_rule(filter_columns_, words);
  for (const std::string& name : filter_fields_) {
    if (const uint64_t* column = name_index.find(name)) mark_filter_column(*column);
  }
}

void PendingRow::note_column(uint64_t column, std::string_view name) {
  if (is_filter_column(column)) return;
  if (std::find(filter_fields_.begin(), filter_fields_.end(), name) != filter_fields_.end()) {
    mark_filter_column(column);
  }
}

void PendingRow::hold(uint32_t column, CellValue&& value) {
  // A text the value does not own is copied, so the buffered cell does not depend on the caller's
  // memory.
  CellValue owned = value.is_str() && !value.is_owned() ? value.to_owned() : std::move(value);
  auto entry = std::find_if(cells_.begin(), cells_.end(),
                            [column](const PendingCell& cell) { return cell.column == column; });
  if (entry != cells_.end()) {
    // The entry keeps its place, which preserves the order of first values.
    entry->value = std::move(owned);
  } else {
    internal::push_by_rule(cells_, PendingCell{column, std::move(owned)});
  }
  // The mark is looked up only now, so a column has to be noted before its value is held to count
  // here.
  if (!first_filter_column_ && is_filter_column(column)) first_filter_column_ = column;
}

void PendingRow::clear() noexcept {
  while (!cells_.empty()) cells_.pop_back();
  // The cell list keeps its capacity, so the next row reuses the room and the estimate goes on
  // counting it.
  decision_ = Tristate::Unknown;
}

uint64_t PendingRow::memory_estimate() const noexcept {
  uint64_t total = kPendingRowBytes;
  // Once outgrown, the whole capacity counts, not just the excess: room for 64 cells adds 2048
  // bytes.
  if (cells_.capacity() > kInlineCells) total += kCellBytes * cells_.capacity();
  for (const PendingCell& cell : cells_) {
    if (cell.value.is_str() && cell.value.is_owned()) total += cell.value.text().size();
  }
  if (filter_columns_.capacity() > kInlineFilterWords) {
    total += kFilterWordBytes * filter_columns_.capacity();
  }
  if (filter_fields_.capacity() > kInlineFilterFields) {
    total += kFilterNameBytes * filter_fields_.capacity();
  }
  for (const std::string& name : filter_fields_) total += name.size();
  return total;
}

}  // namespace tarvex_core
