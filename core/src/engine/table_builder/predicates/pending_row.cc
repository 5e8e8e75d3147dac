#include "engine/table_builder/predicates/pending_row.h"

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
  cells.reserve(kInlineCells);
  filter_fields.reserve(kInlineFilterFields);
  filter_columns.reserve(kInlineFilterWords);
}

const CellValue* PendingRow::buffered_value(uint64_t column) const noexcept {
  for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) {
    if (cell->column == column) return &cell->value;
  }
  return nullptr;
}

bool PendingRow::is_filter_column(uint64_t column) const noexcept {
  const uint64_t word = column / 64;
  return word < filter_columns.size() && (filter_columns[word] >> (column % 64) & 1) != 0;
}

void PendingRow::mark_filter_column(uint64_t column) {
  const uint64_t word = column / 64;
  if (word >= filter_columns.size()) internal::resize_by_rule(filter_columns, word + 1);
  filter_columns[word] |= uint64_t{1} << (column % 64);
}

void PendingRow::clear_cells() noexcept {
  while (!cells.empty()) cells.pop_back();
}

uint64_t pending_row_estimate(const PendingRow& row) noexcept {
  uint64_t total = kPendingRowBytes;
  if (row.cells.capacity() > PendingRow::kInlineCells) total += kCellBytes * row.cells.capacity();
  for (const PendingCell& cell : row.cells) {
    if (cell.value.is_str() && cell.value.is_owned()) total += cell.value.text().size();
  }
  if (row.filter_columns.capacity() > PendingRow::kInlineFilterWords) {
    total += kFilterWordBytes * row.filter_columns.capacity();
  }
  if (row.filter_fields.capacity() > PendingRow::kInlineFilterFields) {
    total += kFilterNameBytes * row.filter_fields.capacity();
  }
  for (const std::string& name : row.filter_fields) total += name.size();
  return total;
}

}  // namespace tarvex_core
