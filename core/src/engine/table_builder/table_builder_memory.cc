// The builder's estimate of the bytes it holds and the budget tests that compare it with the
// memory budget.

#include <limits>
#include <string>

#include "columnar/column_builder.h"
#include "engine/table_builder/table_builder.h"

namespace tarvex_core {

namespace {

// Fixed figures of the estimate. They stay the same whatever the sizes of this implementation's
// own records, so that a budget means the same thing in every build of the module.
constexpr uint64_t kBuilderBytes = 272;
constexpr uint64_t kColumnSlotBytes = 144;
constexpr uint64_t kNameSlotBytes = 24;
constexpr uint64_t kNameIndexEntryBytes = 33;
constexpr uint64_t kSeenWordBytes = 8;
constexpr uint64_t kFirstRowEntryBytes = 32;
constexpr uint64_t kDictionaryIndexEntryBytes = 25;

uint64_t column_term(const ColumnBuilder& column) noexcept {
  const ColumnCapacities reserved = column.capacities();
  return reserved.list_bytes() + kDictionaryIndexEntryBytes * reserved.dictionary_index_capacity +
         reserved.dictionary_index_text_bytes + reserved.format_length;
}

// The budget increment of a value that is not a text.
constexpr uint64_t kScalarIncrement = 74;

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) noexcept {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// What a value adds to the estimate before it is taken: a text counts twice its length plus a
// small overhead (it is copied into the column and may grow its lists), anything else a flat 74.
uint64_t budget_increment(const CellValue& value) noexcept {
  if (!value.is_str()) return kScalarIncrement;
  const uint64_t length = saturating_add(value.text().size(), 5);
  return saturating_add(length, length);
}

}  // namespace

uint64_t TableBuilder::memory_estimate() const {
  uint64_t total = kBuilderBytes;
  total += kColumnSlotBytes * columns_.capacity();
  for (const ColumnBuilder& column : columns_) total += column_term(column);

  // Every name the builder keeps is an owned copy whose capacity is its length.
  uint64_t name_bytes = 0;
  for (const std::string& name : column_names_) name_bytes += name.size();
  total += kNameSlotBytes * column_names_.capacity() + name_bytes;
  // The index holds one key per column, a copy of that column's name.
  total += kNameIndexEntryBytes * name_index_.capacity() + name_bytes;
  total += kSeenWordBytes * seen_.capacity();

  total += kFirstRowEntryBytes * first_row_order_.capacity();
  for (const std::optional<FirstRowEntry>& entry : first_row_order_) {
    if (entry) total += entry->name.size();
  }
  if (pending_row_) total += pending_row_->memory_estimate();
  return total;
}

bool TableBuilder::passes_budget() {
  if (pending_error_ && pending_error_->kind() == ErrorKind::MemoryBudget) return false;
  const uint64_t estimate = memory_estimate();
  if (estimate <= *memory_budget_) return true;
  if (!pending_error_) pending_error_ = CoreError::memory_budget(estimate, *memory_budget_);
  return false;
}

bool TableBuilder::budget_admits(const CellValue& value) {
  if (pending_error_ && pending_error_->kind() == ErrorKind::MemoryBudget) return false;
  const uint64_t total = saturating_add(memory_estimate(), budget_increment(value));
  if (total <= *memory_budget_) return true;
  if (!pending_error_) pending_error_ = CoreError::memory_budget(total, *memory_budget_);
  return false;
}

}  // namespace tarvex_core
