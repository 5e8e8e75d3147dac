/*
 * Evaluates a predicate tree against one row of the column builders and reads single cells out of
 * them. A field name goes through the rename map and then the name index to a column position, and
 * `value_at` turns the cell there into a `ValueRef`, which the leaves compare and `cell_text`
 * prints. `eval_tree` asks `earliest_column` which side of an And or Or to try first, so that the
 * side on the earlier column can settle the result alone. Keys, offsets or index entries that
 * point outside their lists raise a fault.
 */
#include "columnar/column_filter.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "fault.h"

namespace tarvex_core {

namespace {

// The text interned under `key` in a dictionary column.
std::string_view interned_text(const DictionaryColumn& column, uint32_t key) {
  // Entry `key` needs offsets `key` and `key + 1`. With offsets 0, 1, 2, key 1 passes and key 2
  // faults. The sum is taken in 64 bits so that the largest 32-bit key cannot wrap to 0 and pass.
  if (uint64_t{key} + 1 >= column.dictionary_offsets.size()) {
    fault("a dictionary key points past the dictionary");
  }
  // Read as unsigned, a negative offset becomes 2^31 or more, so the bounds check below needs no
  // separate test for it.
  const auto start = static_cast<uint32_t>(column.dictionary_offsets[key]);
  const auto end = static_cast<uint32_t>(column.dictionary_offsets[key + 1]);
  if (start > end || end > column.dictionary_text.size()) {
    fault("a dictionary's offsets do not fit its text");
  }
  return {reinterpret_cast<const char*>(column.dictionary_text.data()) + start, end - start};
}

template <class T>
bool holds_cell(const ValueBuffer<T>& buffer, uint64_t row) noexcept {
  // The range test has to come first, since the bit of a row past the end must not be read. Such a
  // row counts as holding nothing, like a null.
  return row < buffer.validity.bit_len && buffer.validity.is_valid(row);
}

// The column of a predicate field: its `rename_map` entry (once), else the name, in the index.
std::optional<uint64_t> column_of(std::span<const ColumnBuilder> columns,
                                  const ColumnNameIndex& name_index, const RenameMap& rename_map,
                                  std::string_view field) {
  // The rename is a single step: with a to b and b to c, field a reads column b. The index knows
  // columns by their target names, so looking up the raw field would miss renamed ones.
  const uint64_t* found = name_index.find(renamed(rename_map, field));
  if (found == nullptr) return std::nullopt;
  if (*found >= columns.size()) fault("a name-index entry points past the column list");
  return *found;
}

// The inputs that stay the same for a whole evaluation. It borrows the columns and both maps, so
// it must not outlive the call that built it.
struct Columns {
  std::span<const ColumnBuilder> columns;
  const ColumnNameIndex& name_index;
  uint64_t row;
  const RenameMap& rename_map;

  LeafCell cell(std::string_view field) const {
    const std::optional<uint64_t> column = column_of(columns, name_index, rename_map, field);
    // An unknown field gives a default cell, while a known column with a null gives its kind and
    // no value, so `leaf_matches` receives the two cases in different forms.
    if (!column) return {};
    const ColumnBuilder& builder = columns[*column];
    return LeafCell{builder.kind(), value_at(builder, row)};
  }
};

bool eval_leaf(const Predicate& leaf, const Columns& in) {
  if (const auto* node = leaf.as<Predicate::FieldCompare>()) {
    return leaf_matches(leaf, in.cell(node->field), in.cell(node->other_field));
  }
  // A constant names no field, so it has to be handled before the general case asks the leaf for
  // one.
  if (leaf.kind() == PredicateKind::Const) return leaf_matches(leaf, {});
  return leaf_matches(leaf, in.cell(leaf.field()));
}

// Follows Not nodes and the deciding child in a loop and recurses only into the child tried first,
// so a chain of Nots uses no stack. `negated` collects the Nots passed so far and is applied once,
// on return.
bool eval_tree(const Predicate* node, const Columns& in) {
  bool negated = false;
  for (;;) {
    switch (node->kind()) {
      case PredicateKind::Not:
        negated = !negated;
        node = node->as<Predicate::Not>()->child.get();
        continue;
      case PredicateKind::And:
      case PredicateKind::Or: {
        const bool is_or = node->kind() == PredicateKind::Or;
        const Predicate* left;
        const Predicate* right;
        if (is_or) {
          left = node->as<Predicate::Or>()->left.get();
          right = node->as<Predicate::Or>()->right.get();
        } else {
          left = node->as<Predicate::And>()->left.get();
          right = node->as<Predicate::And>()->right.get();
        }
        // The comparison is strict, so on a tie the left child stays first.
        const bool right_first = earliest_column(*right, in.name_index, in.rename_map) <
                                 earliest_column(*left, in.name_index, in.rename_map);
        const Predicate* first = right_first ? right : left;
        const Predicate* second = right_first ? left : right;
        const bool first_result = eval_tree(first, in);
        // Or is settled by a true child, And by a false one; otherwise the other child decides.
        if (first_result == is_or) return first_result != negated;
        node = second;
        continue;
      }
      default:
        return eval_leaf(*node, in) != negated;
    }
  }
}

}  // namespace

// The result views either the map's stored string or the caller's own `name`, so it is valid only
// as long as both are.
std::string_view renamed(const RenameMap& rename_map, std::string_view name) noexcept {
  // An empty map answers without hashing the name: the common case of every push.
  if (rename_map.empty()) return name;
  const std::string* target = rename_map.find(name);
  return target == nullptr ? name : std::string_view(*target);
}

bool eval_predicate_columnar(const Predicate& root, std::span<const ColumnBuilder> columns,
                             const ColumnNameIndex& name_index, uint64_t row,
                             const RenameMap& rename_map) {
  return eval_tree(&root, Columns{columns, name_index, row, rename_map});
}

// Gives no text when the field has no column, the cell is null or the row is past the end; a
// caller cannot tell these apart.
std::optional<std::string> cell_text(std::span<const ColumnBuilder> columns,
                                     const ColumnNameIndex& name_index, std::string_view field,
                                     const RenameMap& rename_map, uint64_t row) {
  const std::optional<uint64_t> column = column_of(columns, name_index, rename_map, field);
  if (!column) return std::nullopt;
  const std::optional<ValueRef> value = value_at(columns[*column], row);
  if (!value) return std::nullopt;
  return text_form(*value);
}

std::optional<ValueRef> value_at(const ColumnBuilder& column, uint64_t row) {
  return visit_column(column, [row]<class Column>(const Column& c) -> std::optional<ValueRef> {
    if constexpr (std::is_same_v<Column, StrColumn>) {
      const std::optional<std::string_view> text = str_value_at(c, row);
      if (!text) return std::nullopt;
      return ValueRef::str(*text);
    } else if constexpr (std::is_same_v<Column, DictionaryColumn>) {
      // Validity is checked before the key is used, because a null row's key slot holds a filler
      // that can match a real entry.
      if (!holds_cell(c.keys, row)) return std::nullopt;
      return ValueRef::str(interned_text(c, c.keys.values[row]));
    } else {
      if (!holds_cell(c.buffer, row)) return std::nullopt;
      // `fixed_value_ref` takes a unit and a scale for every column type. These defaults fill the
      // arguments for columns that have none; timestamp and decimal columns replace them with
      // their own.
      TimeUnit unit = TimeUnit::Microsecond;
      uint8_t scale = 0;
      if constexpr (std::is_same_v<Column, TimestampColumn>) unit = c.unit;
      if constexpr (std::is_same_v<Column, Decimal128Column>) scale = c.scale;
      return fixed_value_ref<Column>(c.buffer.values[row], unit, scale);
    }
  });
}

// Gives the lowest column position a subtree mentions, using the same renaming as the reads so
// that order and lookup agree. It does not check positions against the column list; `column_of`
// does that when a cell is read.
uint64_t earliest_column(const Predicate& node, const ColumnNameIndex& name_index,
                         const RenameMap& rename_map) noexcept {
  const auto position = [&](std::string_view field) -> uint64_t {
    const uint64_t* found = name_index.find(renamed(rename_map, field));
    return found == nullptr ? kNoFilterColumn : *found;
  };
  return std::visit(
      [&](const auto& payload) -> uint64_t {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
          return std::min(earliest_column(*payload.left, name_index, rename_map),
                          earliest_column(*payload.right, name_index, rename_map));
        } else if constexpr (std::is_same_v<T, Predicate::Not>) {
          return earliest_column(*payload.child, name_index, rename_map);
        } else if constexpr (std::is_same_v<T, Predicate::Const>) {
          // A constant reads no column, so it reports the same marker as a field the index does
          // not know.
          return kNoFilterColumn;
        } else if constexpr (std::is_same_v<T, Predicate::FieldCompare>) {
          return std::min(position(payload.field), position(payload.other_field));
        } else {
          return position(payload.field);
        }
      },
      node.node());
}

}  // namespace tarvex_core
