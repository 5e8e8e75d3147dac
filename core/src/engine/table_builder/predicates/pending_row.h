#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/cell_value.h"
#include "columnar/column_filter.h"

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
class PendingRow {
 public:
  /// Room reserved up front, so that ordinary rows and filters buffer without allocating.
  static constexpr std::size_t kInlineCells = 32;
  static constexpr std::size_t kInlineFilterFields = 4;
  static constexpr std::size_t kInlineFilterWords = 1;

  PendingRow();
  PendingRow(PendingRow&&) noexcept = default;
  PendingRow& operator=(PendingRow&&) noexcept = default;
  PendingRow(const PendingRow&) = delete;
  PendingRow& operator=(const PendingRow&) = delete;

  /// The row's values, at most one per column, in the order their columns first got a value in
  /// this row.
  [[nodiscard]] std::span<const PendingCell> cells() const noexcept { return cells_; }
  /// The value buffered for `column`, searched from the last entry to the first; null for none.
  [[nodiscard]] const CellValue* buffered_value(uint64_t column) const noexcept;
  /// The output names of the fields the predicate reads, one per occurrence; filled once.
  [[nodiscard]] const std::vector<std::string>& filter_fields() const noexcept {
    return filter_fields_;
  }
  /// The column of the first value ever buffered for a filter column; set once.
  [[nodiscard]] std::optional<uint32_t> first_filter_column() const noexcept {
    return first_filter_column_;
  }
  /// Whether the filter reads `column`.
  [[nodiscard]] bool is_filter_column(uint64_t column) const noexcept;
  /// Whether rows are buffered; once off, it stays off.
  [[nodiscard]] bool buffering() const noexcept { return buffering_; }
  /// The latest early decision of the current row.
  [[nodiscard]] Tristate decision() const noexcept { return decision_; }
  /// The bytes the row adds to the builder's memory estimate: a fixed 1192, the lists that have
  /// outgrown their reserved room (32 bytes per cell, 8 per word, 24 per name), every owned text
  /// of a buffered cell and every filter field name.
  [[nodiscard]] uint64_t memory_estimate() const noexcept;

  /// Takes the filter's field names, once, and marks those of `name_index` (output name to
  /// column) as filter columns; room for the marks of `column_count` columns is made up front.
  void seed_filter_fields(std::vector<std::string> names, std::size_t column_count,
                          const ColumnNameIndex& name_index);
  /// Marks `column`, named `name`, as a filter column when the filter reads that name.
  void note_column(uint64_t column, std::string_view name);
  /// Buffers `value` (its text owned) for `column`, replacing an earlier value of that column;
  /// the first value of a filter column fixes `first_filter_column`.
  void hold(uint32_t column, CellValue&& value);
  /// Records the row's latest early decision.
  void decide(Tristate decision) noexcept { decision_ = decision; }
  /// Switches buffering off for good.
  void stop_buffering() noexcept { buffering_ = false; }
  /// Empties the row for the next one: no cells, from the last entry to the first (releasing
  /// owned texts), and no decision.
  void clear() noexcept;

 private:
  void mark_filter_column(uint64_t column);

  std::vector<PendingCell> cells_;
  std::vector<std::string> filter_fields_;
  std::optional<uint32_t> first_filter_column_;
  // Bit i % 64 of word i / 64 marks column i as one the filter reads; bits are only set.
  std::vector<uint64_t> filter_columns_;
  bool buffering_ = true;
  Tristate decision_ = Tristate::Unknown;
};

namespace internal {

/// The column index at or beyond which the first filter column switches buffering off: four
/// fifths of the expected column count, rounded down, for every count (no product that wraps).
[[nodiscard]] constexpr uint64_t buffering_threshold(uint64_t expected_columns) noexcept {
  return expected_columns / 5 * 4 + expected_columns % 5 * 4 / 5;
}

}  // namespace internal

}  // namespace tarvex_core
