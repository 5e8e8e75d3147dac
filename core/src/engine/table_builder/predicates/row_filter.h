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

class TableBuilder;

/// What the row-wise filter reads of a table builder: its buffered row (null when it has none),
/// its name index and its options. Borrowed for the call.
struct BufferedRowView {
  const PendingRow* pending_row = nullptr;
  const ColumnNameIndex& name_index;
  const TableBuilderOptions& options;
};

/// The view of a builder's buffered row, name index and options.
[[nodiscard]] BufferedRowView buffered_row_view(const TableBuilder& builder) noexcept;

/// The canonical text of a predicate field's buffered value under the declared type of its
/// output name (a declared Int64 holding "007" reads "7"; one holding "x" has none); none when
/// the field is dropped by the projection, has no column or has no buffered value.
[[nodiscard]] std::optional<std::string> field_text(const BufferedRowView& row,
                                                    std::string_view field);

/// A buffered value converted by the declared type of the field's lookup name: texts are parsed
/// as Int64, Float64, Boolean ("true"/"false"), Date32 or Timestamp; other values, and every
/// value of an undeclared, String or Dictionary field, stay as they are; a Decimal128 field
/// gives none, as does a text that does not parse. A text in the result may borrow from `value`.
[[nodiscard]] std::optional<CellValue> coerce_pending_value(const TableBuilderOptions& options,
                                                            std::string_view field,
                                                            const CellValue& value);

/// The filter over the row buffered so far: Unknown while the values that matter have not all
/// arrived, so that a row can be decided early. `And` and `Or` evaluate both children, `left`
/// first. Reports no error.
[[nodiscard]] Tristate eval_partial(const Predicate& node, const BufferedRowView& row);

/// The filter's final answer for the buffered row, True or False: a field that never arrived
/// settles its node as a null cell does for the column-wise filter.
[[nodiscard]] Tristate eval_row_filter(const Predicate& node, const BufferedRowView& row);

}  // namespace tarvex_core
