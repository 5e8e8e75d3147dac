#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/record_batch.h>

#include "columnar/cell_value.h"
#include "columnar/column_builder.h"
#include "columnar/field_type.h"
#include "columnar/text_run.h"
#include "core_error.h"
#include "engine/table_builder/predicates/pending_row.h"
#include "engine/table_builder/table_builder_options.h"
#include "hash_map.h"
#include "result.h"

namespace tarvex_core {

struct BufferedRowView;
namespace test_support {
struct TableBuilderSteps;
}  // namespace test_support

/// Where a value of the first row went: the column and (an owned copy of) its output name.
struct FirstRowEntry {
  uint32_t column = 0;
  std::string name;
};

/// Assembles rows of named values into typed, nullable columns and finishes them into one Arrow
/// record batch. Exclusively owned by the caller that drives it, from one thread; move-only.
///
/// Protocol: `new_table_builder` once; per input row `begin_row`, `push_value` once per value of
/// the row, `end_row`; then `std::move(builder).finish_batch()` once. The intake never fails: it
/// records the first error and the first frozen-schema message of the build and goes on, and
/// `finish_batch` reports them. A row without values is begun and ended all the same; its end
/// fills every column with a null.
///
/// Example, the cast of one text column:
///
///     auto options = std::make_shared<TableBuilderOptions>();
///     options->selected_fields = {"value"};
///     options->declared_types.insert("value", FieldType::int64());
///     options->strict_types = true;
///     TableBuilder builder = new_table_builder(std::move(options), total_rows);
///     for (each row) {
///       builder.begin_row();
///       if (text) builder.push_value("value", CellValue::borrowed(*text));
///       builder.end_row();
///     }
///     Result<std::shared_ptr<arrow::RecordBatch>> batch = std::move(builder).finish_batch();
class TableBuilder {
 public:
  TableBuilder(TableBuilder&&) noexcept = default;
  TableBuilder& operator=(TableBuilder&&) noexcept = default;
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;
  ~TableBuilder();

  // The row protocol.

  /// Starts a row: the budget test, then `on_row_start(rows_accepted())`, a reset of the row's
  /// cell count and, with a row filter, the row start of the buffered row. With a failed budget
  /// test it does nothing more.
  void begin_row();
  /// Takes one value of the current row: the budget test (with the value's increment), then the
  /// projection, the frozen schema, the column (made when new), strict typing, `on_value` and the
  /// append; a later value of the same field in the row replaces the earlier one. A borrowed text
  /// must stay valid until the call returns; it is copied into the column. While a row filter
  /// buffers rows, the value is held back in the buffered row instead (`push_buffered_value`).
  void push_value(std::string_view field, CellValue&& value);
  /// Ends the row: the budget test, then every column without a cell in this row gets a null,
  /// the row counts as accepted and `on_row_accepted` is called. A row filter may reject the row
  /// instead (`on_row_rejected`): a buffered row is then discarded before it reaches a column,
  /// any other row is popped from every column. With a failed budget test the row is left as it
  /// is.
  void end_row();
  /// Takes one row per row of `run`, between rows: exactly `begin_row`, `push_value(field,
  /// borrowed text)` for a row that holds a text, `end_row`, row after row, with the same cells,
  /// counters, capacities and first error. A builder without budget, observer, predicate or
  /// frozen schema whose one column takes the field hands the run to that column's own kernel;
  /// any other goes row by row. The one difference: a text column's lists grow once per run, by
  /// the run's bytes, and to exactly what they hold for the run that completes the row hint.
  void push_text_rows(std::string_view field, const TextRun& run);
  /// After the last row: the first frozen-schema message (as `Merge`), else the first pending
  /// error, else a budget re-check, else a fault inside `on_chunk_complete` (as `Parser`), else
  /// the record batch of the output columns (failures there are `Arrow` errors): the selected
  /// names in list order (a name listed twice shares its one array), or every column in creation
  /// order when nothing is selected. Cells of a row that was never ended are dropped. The builder
  /// is spent afterwards.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> finish_batch() &&;

  // Reads.

  /// The builder's estimate of the bytes it holds, from the capacities it has reserved; the
  /// figure the memory budget is compared with.
  [[nodiscard]] uint64_t memory_estimate() const;

  /// The columns in creation order; `column_names()[i]` names `columns()[i]`.
  [[nodiscard]] std::span<const ColumnBuilder> columns() const noexcept { return columns_; }
  [[nodiscard]] std::span<const std::string> column_names() const noexcept { return column_names_; }
  /// The column of an output name, if it has one.
  [[nodiscard]] std::optional<uint64_t> column_index(std::string_view output_name) const noexcept;
  /// Bit i % 64 of word i / 64 is set when column i got a cell in the current row.
  [[nodiscard]] std::span<const uint64_t> seen() const noexcept { return seen_; }
  /// The columns the values of the first row went to, by position in the row.
  [[nodiscard]] std::span<const std::optional<FirstRowEntry>> first_row_order() const noexcept {
    return first_row_order_;
  }
  [[nodiscard]] const std::optional<std::string>& deferred_schema_message() const noexcept {
    return deferred_schema_message_;
  }
  [[nodiscard]] const std::optional<CoreError>& pending_error() const noexcept {
    return pending_error_;
  }
  [[nodiscard]] uint64_t rows_accepted() const noexcept { return rows_accepted_; }
  [[nodiscard]] uint64_t rows_committed() const noexcept { return rows_committed_; }
  [[nodiscard]] uint64_t rows_rejected() const noexcept { return rows_rejected_; }
  /// Values taken into columns in the current row, repeats included.
  [[nodiscard]] uint32_t cells_in_row() const noexcept { return cells_in_row_; }
  /// The buffered row; present exactly when the options hold a predicate.
  [[nodiscard]] const PendingRow* pending_row() const noexcept { return pending_row_.get(); }

 private:
  friend TableBuilder new_table_builder(std::shared_ptr<const TableBuilderOptions> options,
                                        uint64_t row_hint, std::optional<uint64_t> memory_budget,
                                        std::shared_ptr<const FrozenSchema> frozen_schema);
  // Tests reach the steps behind the protocol through this one door.
  friend struct test_support::TableBuilderSteps;

  // The steps behind the protocol.

  /// `push_value` after its budget test: projects the field name (unless no rename, exclusion or
  /// selection is set), then the frozen-schema test, the column (made when new), strict typing,
  /// `on_value` and the append; or drops the value silently.
  void push_named_value(std::string_view field, CellValue&& value);
  /// The column of an output name, made (and back-filled with nulls for the rows accepted so far)
  /// when it is new; none for a name an exact frozen schema refuses, whose message is recorded.
  std::optional<uint64_t> column_index_or_add(std::string_view output_name);
  /// With strict typing on and no error pending, records the strict-typing `Plan` error when the
  /// text of `value` does not parse as the declared type of column `column`.
  void check_strict_type(uint64_t column, const CellValue& value);
  /// Closes a row that went straight into the columns: null fill, then the column-wise row
  /// filter (a rejected row is popped from every column and reported by `on_row_rejected`), else
  /// the counters and `on_row_accepted`.
  void finish_row();
  /// Appends a null to every column without a cell in this row and clears the row's seen bits;
  /// visits no column when every column got its cell.
  void fill_missing_cells();

  // The buffered path, taken while the options hold a predicate and buffering is on.

  /// Buffers a value of the current row instead of appending it: projection, frozen schema,
  /// column (made when new), strict typing, then the value (owned) replaces any earlier one of
  /// its column; a value of a column the filter reads re-decides the row early.
  void push_buffered_value(std::string_view field, CellValue&& value);
  /// Fills the buffered row's filter field names from the predicate, once, and marks the columns
  /// that exist for them.
  void seed_filter_fields();
  /// The row start of a buffered row: switches buffering off for good once a row was kept and
  /// the filter's first column lies at or beyond four fifths of the expected column count, then
  /// empties the buffered row.
  void begin_buffered_row();
  /// The row end of a buffered row: its early decision, else the row-wise filter, then the commit.
  void end_buffered_row();
  /// Appends the buffered row to the columns (the last value of a column wins, missing columns
  /// get nulls, `on_value` per column from the last value to the first, then `on_row_accepted`)
  /// or, without `keep`, discards it without touching a column (`on_row_rejected`).
  void commit_buffered_row(bool keep);

  /// What the row-wise filter reads of the builder: its buffered row, name index and options.
  [[nodiscard]] BufferedRowView buffered_row_view() const noexcept;

  TableBuilder(std::shared_ptr<const TableBuilderOptions> options, uint64_t row_hint,
               std::optional<uint64_t> memory_budget,
               std::shared_ptr<const FrozenSchema> frozen_schema);

  static constexpr uint64_t kNoColumn = ~uint64_t{0};

  // The budget tests, run only when a budget is set and kept out of line, away from the rows of
  // builds without one. A row start or end passes unless a `MemoryBudget` error is pending or
  // the estimate is over the limit; a value also counts what it adds. Going over records the
  // `MemoryBudget` error when no error is pending.
  [[gnu::noinline]] bool passes_budget();
  [[gnu::noinline]] bool budget_admits(const CellValue& value);
  /// Whether an exact frozen schema refuses `output_name`, which has no column; records the
  /// frozen-schema message of the first refusal.
  bool frozen_schema_refuses(std::string_view output_name);
  /// Makes the column of a new output name; `back_fill` gives it a null for every accepted row.
  uint64_t add_column(std::string_view output_name, bool back_fill);
  /// Steps from strict typing to the append, for a value whose column is known.
  void take_value(uint64_t column, CellValue&& value);
  // The projection, the frozen-schema test and the column of a field name that its position in
  // the row did not remember: the column, `kNoColumn` for a value the projection drops, or none
  // for a name the frozen schema refuses. Remembers every outcome but the refusal.
  [[gnu::noinline]] std::optional<uint64_t> resolve_field(std::string_view field,
                                                          std::size_t position);
  [[gnu::noinline]] void record_first_row_entry(uint64_t column);
  [[gnu::noinline]] void record_strict_failure(uint64_t column, std::string_view text);
  /// The column a run of `field` goes to straight, or `kNoColumn` when the run must take the
  /// row protocol.
  uint64_t text_run_column(std::string_view field) const;
  /// The rows of `run` into column `column` by the column's own kernel, then what the row
  /// protocol leaves besides the cells; false (nothing changed) when the column cannot take them
  /// so, as a text column whose text would pass its offset limit.
  bool push_text_run(std::string_view field, uint64_t column, const TextRun& run);
  /// A null for each column `first_column + i` whose bit i is set in `missing`, in column order.
  [[gnu::noinline]] void append_missing_nulls(std::size_t first_column, uint64_t missing);

  // Field order follows the builder record.
  std::optional<uint64_t> memory_budget_;
  std::vector<ColumnBuilder> columns_;
  std::vector<std::string> column_names_;
  std::vector<uint64_t> seen_;
  std::vector<std::optional<FirstRowEntry>> first_row_order_;
  std::optional<std::string> deferred_schema_message_;
  std::optional<CoreError> pending_error_;
  HashMap<std::string, uint64_t> name_index_;
  std::shared_ptr<const TableBuilderOptions> options_;
  uint64_t rows_accepted_ = 0;
  uint64_t row_hint_ = 0;
  std::shared_ptr<const FrozenSchema> frozen_schema_;
  std::unique_ptr<PendingRow> pending_row_;
  uint64_t rows_committed_ = 0;
  uint64_t rows_rejected_ = 0;
  uint32_t cells_in_row_ = 0;

  // Read from the options once: they do not change while the builder holds them.
  Observer* observer_ = nullptr;
  bool strict_types_on_ = false;
  // Per column: the declared type strict typing tests its texts against, or null when none is
  // declared or every text passes (String, Dictionary). Points into the shared options.
  std::vector<const FieldType*> strict_types_;
  // Where the field pushed at each position of a row went last time: its name and its column
  // (kNoColumn: dropped by the projection). A field name keeps its output name and its column
  // for the whole build, so rows that repeat the field order of the row before skip the
  // projection and the index lookup. `push_position_` counts the pushes of the current row.
  struct FieldRoute {
    std::string field;
    uint64_t column = kNoColumn;
  };
  static constexpr std::size_t kMaxRoutes = 1024;
  std::vector<FieldRoute> routes_;
  std::size_t push_position_ = 0;
};

/// Sets up a builder: it holds the shared options, the row hint (the capacity new columns
/// reserve, at least 64), the optional memory budget in bytes and the optional frozen schema.
/// With `selected_fields` set, every selected name that is not excluded gets its column up
/// front, once, in list order, followed by the fields the predicate reads; otherwise columns
/// appear as values arrive. Options that hold a predicate give the builder its buffered row.
[[nodiscard]] TableBuilder new_table_builder(
    std::shared_ptr<const TableBuilderOptions> options, uint64_t row_hint,
    std::optional<uint64_t> memory_budget = std::nullopt,
    std::shared_ptr<const FrozenSchema> frozen_schema = nullptr);

/// Whether some entry of `names` is byte for byte equal to `name`.
[[nodiscard]] bool contains_name(std::span<const std::shared_ptr<const std::string>> names,
                                 std::string_view name) noexcept;

}  // namespace tarvex_core
