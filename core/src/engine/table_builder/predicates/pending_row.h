#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "columnar/cell_value.h"

namespace tarvex_core {

/// A three-valued filter outcome, one byte: Unknown (the values so far do not settle it), True
/// (keep) or False (drop).
enum class Tristate : uint8_t { Unknown = 0, True = 1, False = 2 };

/// One buffered value and the column it is bound for.
struct PendingCell {
  uint32_t column = 0;
  CellValue value;
};

/// The values of the current row, held back while the row filter decides whether the row
/// reaches the columns at all. Owned by the table builder, which has one exactly when its options
/// hold a predicate. Every buffered value owns its text. Move-only.
struct PendingRow {
  /// Room reserved up front, so that ordinary rows and filters buffer without allocating.
  static constexpr std::size_t kInlineCells = 32;
  static constexpr std::size_t kInlineFilterFields = 4;
  static constexpr std::size_t kInlineFilterWords = 1;

  /// The row's values, at most one per column, in the order their columns first got a value in
  /// this row.
  std::vector<PendingCell> cells;
  /// The output names of the fields the predicate reads, one per occurrence; filled once.
  std::vector<std::string> filter_fields;
  /// The column of the first value ever buffered for a filter column; set once.
  std::optional<uint32_t> first_filter_column;
  /// Bit i % 64 of word i / 64 marks column i as one the filter reads; bits are only set.
  std::vector<uint64_t> filter_columns;
  /// Whether rows are buffered; once off, it stays off.
  bool buffering = true;
  /// The latest early decision of the current row.
  Tristate decision = Tristate::Unknown;

  PendingRow();
  PendingRow(PendingRow&&) noexcept = default;
  PendingRow& operator=(PendingRow&&) noexcept = default;
  PendingRow(const PendingRow&) = delete;
  PendingRow& operator=(const PendingRow&) = delete;

  /// The value buffered for `column`, searched from the last entry to the first; null for none.
  [[nodiscard]] const CellValue* buffered_value(uint64_t column) const noexcept;
  /// Whether the filter reads `column`.
  [[nodiscard]] bool is_filter_column(uint64_t column) const noexcept;
  /// Marks `column` as one the filter reads, growing `filter_columns` with zero words as needed.
  void mark_filter_column(uint64_t column);
  /// Empties `cells` from the last entry to the first, releasing owned texts.
  void clear_cells() noexcept;
};

namespace internal {

/// The column index at or beyond which the first filter column switches buffering off: four
/// fifths of the expected column count, rounded down, for every count (no product that wraps).
[[nodiscard]] constexpr uint64_t buffering_threshold(uint64_t expected_columns) noexcept {
  return expected_columns / 5 * 4 + expected_columns % 5 * 4 / 5;
}

}  // namespace internal

/// The bytes a buffered row adds to the builder's memory estimate: a fixed 1192, the lists that
/// have outgrown their reserved room (32 bytes per cell, 8 per word, 24 per name), every owned
/// text of a buffered cell and every filter field name.
[[nodiscard]] uint64_t pending_row_estimate(const PendingRow& row) noexcept;

}  // namespace tarvex_core
