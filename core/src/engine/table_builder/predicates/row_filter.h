#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "columnar/cell_value.h"
#include "columnar/column_filter.h"
#include "engine/table_builder/predicates/pending_row.h"
#include "engine/table_builder/table_builder_options.h"
#include "plan/predicate/predicate.h"

namespace tarvex_core {

/// What the row-wise filter reads of a table builder: its buffered row (null when it has none),
/// its name index and its options. Borrowed for the call.
struct BufferedRowView {
  const PendingRow* pending_row = nullptr;
  const ColumnNameIndex& name_index;
  const TableBuilderOptions& options;
};

/// The text form of a predicate field's buffered value as the field's column would store it
/// (`StoredValue`, read back as `cell_text` reads a cell): a declared Int64 holding "007" reads
/// "7", an undeclared field holding Date32(19000) reads "2022-01-08". None when the field is
/// dropped by the projection, has no column or has no buffered value, and when its column would
/// store a null cell (a Null, a text that does not parse, a text that is not UTF-8).
[[nodiscard]] std::optional<std::string> field_text(const BufferedRowView& row,
                                                    std::string_view field);

/// A buffered value as the column of the field's lookup name would store it (its declared type,
/// else Dictionary when listed, else String), as a cell value that owns its text: Float64 9.75
/// in an Int64 column is Int64 9, Date32 0 in a text column is the text "1970-01-01". None for a
/// null cell and for a decimal, which no cell value holds.
[[nodiscard]] std::optional<CellValue> coerce_pending_value(const TableBuilderOptions& options,
                                                            std::string_view field,
                                                            const CellValue& value);

/// The filter over the row buffered so far: Unknown while the values that matter have not all
/// arrived, so that a row can be decided early. A leaf over values that have arrived answers as
/// the column-wise filter answers over the cells those values make. `And` and `Or` evaluate both
/// children, `left` first. Reports no error.
[[nodiscard]] Tristate eval_partial(const Predicate& node, const BufferedRowView& row);

/// The filter's final answer for the buffered row, True or False: a field that never arrived
/// settles its node as a null cell does for the column-wise filter.
[[nodiscard]] Tristate eval_row_filter(const Predicate& node, const BufferedRowView& row);

}  // namespace tarvex_core
