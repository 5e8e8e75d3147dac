#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "columnar/column_builder.h"
#include "columnar/field_type.h"
#include "columnar/predicate_leaf.h"
#include "hash_map.h"
#include "plan/predicate/predicate.h"

namespace tarvex_core {

/// Output name to position in the builder's column list.
using ColumnNameIndex = HashMap<std::string, uint64_t>;

/// Input field name to output field name.
using RenameMap = HashMap<std::string, std::string>;

/// The `rename_map` entry of `name`, or `name` itself when there is none. Borrows from either.
[[nodiscard]] std::string_view renamed(const RenameMap& rename_map, std::string_view name) noexcept;

/// Position `earliest_column` gives a subtree that refers to no column.
inline constexpr uint64_t kNoFilterColumn = ~uint64_t{0};

/// Decides whether the row at `row`, already in every column, passes the filter `root`; true
/// keeps it. A field is looked up under its `rename_map` entry (applied once), else its own
/// name, in `name_index`; a field without a column reads like a null cell. `And` and `Or`
/// short-circuit, the child whose fields come first in the column list going first. Reports no
/// error; a name-index entry beyond `columns` is a fault.
[[nodiscard]] bool eval_predicate_columnar(const Predicate& root,
                                           std::span<const ColumnBuilder> columns,
                                           const ColumnNameIndex& name_index, uint64_t row,
                                           const RenameMap& rename_map);

/// The text form of a field's cell at `row` (decimal integers, the shortest float text, "true"
/// or "false", dates, timestamps and decimals in their formats, the interned text of a
/// dictionary key); none when the field has no column or the cell is null or missing.
[[nodiscard]] std::optional<std::string> cell_text(std::span<const ColumnBuilder> columns,
                                                   const ColumnNameIndex& name_index,
                                                   std::string_view field,
                                                   const RenameMap& rename_map, uint64_t row);

/// The typed value of the cell at `row`; none for a null cell or a row at or beyond the cell
/// count. Str and Dictionary cells both give `Str`.
[[nodiscard]] std::optional<ValueRef> value_at(const ColumnBuilder& column, uint64_t row);

/// The smallest column position the subtree refers to (a `Const` and a field without a column
/// count as `kNoFilterColumn`).
[[nodiscard]] uint64_t earliest_column(const Predicate& node, const ColumnNameIndex& name_index,
                                       const RenameMap& rename_map) noexcept;

}  // namespace tarvex_core
