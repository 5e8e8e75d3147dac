// The builder's estimate of the bytes it holds, compared with the memory budget.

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

}  // namespace tarvex_core
