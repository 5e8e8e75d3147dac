#include "engine/table_builder/auto_dictionary.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "hash_map.h"

namespace tarvex_core {

namespace {

// The number of distinct texts of a text column, or none when a cell that holds a value does not
// read as UTF-8: such a cell would turn into a null in the rebuilt column, so the column is
// better left to its own finish, which refuses it.
std::optional<uint64_t> distinct_texts(const StrColumn& column, uint64_t cells) {
  // Views into the column's own text: nothing is copied, and the column does not change while
  // the set lives.
  HashSet<std::string_view> seen;
  for (uint64_t row = 0; row < cells; ++row) {
    const std::optional<std::string_view> text = str_value_at(column, row);
    if (text) {
      seen.insert(*text);
    } else if (column.validity.is_valid(row)) {
      return std::nullopt;
    }
  }
  return seen.size();
}

DictionaryColumn rebuild_as_dictionary(const StrColumn& column, uint64_t cells) {
  DictionaryColumn dictionary = DictionaryColumn::with_capacity(cells);
  for (uint64_t row = 0; row < cells; ++row) {
    if (const std::optional<std::string_view> text = str_value_at(column, row)) {
      dictionary.keys.push_valid(intern_dictionary_value(dictionary.dictionary_text,
                                                         dictionary.dictionary_offsets,
                                                         dictionary.dictionary_index, *text));
    } else {
      dictionary.keys.push_null();
    }
  }
  return dictionary;
}

}  // namespace

uint64_t auto_dictionary_threshold(uint64_t cells, double ratio, uint64_t limit) noexcept {
  const double product = ratio * static_cast<double>(cells);
  uint64_t allowed = 0;
  if (std::isnan(product) || product <= 0.0) {
    allowed = 0;
  } else if (product >= 18446744073709551616.0) {  // 2^64
    allowed = UINT64_MAX;
  } else {
    allowed = static_cast<uint64_t>(product);
  }
  return std::min(limit, std::max(dictionary_min_limit, allowed));
}

void auto_dictionary_encode(std::span<ColumnBuilder> columns, const TableBuilderOptions& options) {
  const double ratio = options.dictionary_ratio.value_or(kDefaultDictionaryRatio);
  const uint64_t limit = options.dictionary_limit.value_or(kDefaultDictionaryLimit);
  for (ColumnBuilder& builder : columns) {
    const StrColumn* column = builder.get_if<StrColumn>();
    if (column == nullptr) continue;
    const uint64_t cells = builder.cell_count();
    if (cells < auto_dictionary_min_rows) continue;
    const std::optional<uint64_t> distinct = distinct_texts(*column, cells);
    if (!distinct || *distinct > auto_dictionary_threshold(cells, ratio, limit)) continue;
    builder = ColumnBuilder(rebuild_as_dictionary(*column, cells));
  }
}

}  // namespace tarvex_core
