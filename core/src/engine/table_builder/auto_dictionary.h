#pragma once

#include <cstdint>
#include <span>

#include "columnar/column_builder.h"
#include "engine/table_builder/table_builder_options.h"

namespace tarvex_core {

/// Text columns shorter than this are never re-encoded.
inline constexpr uint64_t auto_dictionary_min_rows = 512;
/// The threshold of distinct texts never drops below this, unless the limit itself is lower.
inline constexpr uint64_t dictionary_min_limit = 16;
inline constexpr double kDefaultDictionaryRatio = 0.05;
inline constexpr uint64_t kDefaultDictionaryLimit = 256;

/// The most distinct texts a text column of `cells` cells may hold and still be re-encoded:
/// min(limit, max(16, ratio x cells truncated toward zero)), where a NaN or negative product
/// counts as 0 and one beyond the 64-bit range as the largest value.
[[nodiscard]] uint64_t auto_dictionary_threshold(uint64_t cells, double ratio,
                                                 uint64_t limit) noexcept;

/// Re-encodes, in place, every Str column of at least 512 cells whose distinct texts do not pass
/// the threshold (ratio and limit from the options, 0.05 and 256 when unset) as a Dictionary
/// column: keys numbered in the order each text first occurs, nulls kept. Other columns, and a
/// text column holding a cell whose bytes are not UTF-8, are left as they are.
void auto_dictionary_encode(std::span<ColumnBuilder> columns, const TableBuilderOptions& options);

}  // namespace tarvex_core
