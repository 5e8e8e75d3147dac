/*
 * Answers a filter predicate from the values one row has buffered, before they are stored in
 * columns. A field name is mapped to its output name, then to its declared type and buffered
 * value; the value is converted as its column would store it, and the leaf test runs on the
 * resulting cell. The partial evaluation may leave a node Unknown, while the final one settles
 * leaves to True or False before `Not`, `And` and `Or` combine them. No row state is cached or
 * changed, so each call sees the values buffered at that moment.
 */
#include "engine/table_builder/predicates/row_filter.h"

#include "columnar/predicate_leaf.h"
#include "engine/table_builder/predicates/projection.h"

namespace tarvex_core {

namespace {

constexpr Tristate tristate(bool value) noexcept {
  return value ? Tristate::True : Tristate::False;
}

// A predicate field as the buffered row sees it.
struct FieldInRow {
  std::string_view lookup_name;         // the output name, or the field itself when dropped
  const FieldType* declared = nullptr;  // the declared type of the lookup name
  const CellValue* value = nullptr;     // the buffered value of the field's column
};

FieldInRow find_field(const BufferedRowView& row, std::string_view field) {
  const TableBuilderOptions& options = row.options;
  const std::optional<std::string_view> output = output_name(options, field);
  FieldInRow found;
  // A dropped field still needs a name under which its declared type is looked up.
  found.lookup_name = output ? *output : field;
  if (!options.declared_types.empty())
    found.declared = options.declared_types.find(found.lookup_name);
  // A dropped field never reads a column, even if one with its name holds a value, so its leaves
  // are answered as for an absent field.
  if (output && row.pending_row != nullptr) {
    // When the name has no column yet, the value stays null, as for a column with nothing
    // buffered.
    if (const uint64_t* column = row.name_index.find(*output)) {
      found.value = row.pending_row->buffered_value(*column);
    }
  }
  return found;
}

// The type of the field's column: declared, else Dictionary when listed, else String (the type a
// column of that name gets when it is made).
const FieldType& column_type(const TableBuilderOptions& options, std::string_view lookup_name,
                             const FieldType* declared) {
  // Static because the function returns references, which must outlive the call.
  static const FieldType kString = FieldType::string();
  static const FieldType kDictionary = FieldType::dictionary();
  // A declared type wins over a listing among the dictionary fields.
  if (declared != nullptr) return *declared;
  if (!options.dictionary_fields.empty() && options.dictionary_fields.contains(lookup_name)) {
    return kDictionary;
  }
  return kString;
}

const FieldType& column_type(const TableBuilderOptions& options, const FieldInRow& field) {
  return column_type(options, field.lookup_name, field.declared);
}

// The field's buffered value as its column would store it; none when nothing is buffered.
std::optional<StoredValue> stored_value(const BufferedRowView& row, const FieldInRow& field) {
  if (field.value == nullptr) return std::nullopt;
  return StoredValue(*field.value, column_type(row.options, field));
}

// Nothing buffered and a value stored as a null cell count alike: for the callers both are an
// absent value.
bool holds_value(const std::optional<StoredValue>& value) noexcept {
  return value && !value->is_null();
}

Tristate field_compare(const Predicate& node, const BufferedRowView& row) {
  const auto& compare = *node.as<Predicate::FieldCompare>();
  const FieldInRow left = find_field(row, compare.field);
  const FieldInRow right = find_field(row, compare.other_field);
  // Columns whose cells never compare settle the node before any value arrives.
  if (!column_types_compare(column_type(row.options, left), column_type(row.options, right))) {
    return Tristate::False;
  }
  const std::optional<StoredValue> a = stored_value(row, left);
  const std::optional<StoredValue> b = stored_value(row, right);
  // One absent side is enough to leave the node open; `eval_row_filter` turns this Unknown into
  // False.
  if (!holds_value(a) || !holds_value(b)) return Tristate::Unknown;
  return tristate(leaf_matches(node, a->cell(), b->cell()));
}

// What a leaf answers while its field has no value to read: none buffered yet, or one that its
// column stores as a null cell. Only answers that no later value of the row can change are
// settled; the rest wait, and the row's end settles them as a null cell.
Tristate absent_partial(PredicateKind kind) noexcept {
  switch (kind) {
    case PredicateKind::In:
    case PredicateKind::TypeIs:
      return Tristate::False;
    case PredicateKind::NotIn:
    case PredicateKind::IsEmpty:
    case PredicateKind::IsMissing:
      return Tristate::True;
    default:
      return Tristate::Unknown;
  }
}

Tristate both(Tristate a, Tristate b, bool is_or) noexcept {
  // The answer that decides the node whatever the other child says: False for `And`, True for
  // `Or`. So False with Unknown gives False under `And`, but Unknown under `Or`.
  const Tristate settles = is_or ? Tristate::True : Tristate::False;
  if (a == settles || b == settles) return settles;
  if (a == Tristate::Unknown || b == Tristate::Unknown) return Tristate::Unknown;
  return is_or ? Tristate::False : Tristate::True;
}

}  // namespace

std::optional<std::string> field_text(const BufferedRowView& row, std::string_view field) {
  if (row.pending_row == nullptr) return std::nullopt;
  const std::optional<StoredValue> value = stored_value(row, find_field(row, field));
  if (!holds_value(value)) return std::nullopt;
  return text_form(*value->cell().value);
}

std::optional<CellValue> coerce_pending_value(const TableBuilderOptions& options,
                                              std::string_view field, const CellValue& value) {
  const std::optional<std::string_view> output = output_name(options, field);
  // Only the type lookup needs this fallback to the input name: a dropped field is still
  // converted, not refused.
  const std::string_view lookup = output ? *output : field;
  const FieldType* declared =
      options.declared_types.empty() ? nullptr : options.declared_types.find(lookup);
  const StoredValue stored(value, column_type(options, lookup, declared));
  const std::optional<ValueRef> cell = stored.cell().value;
  if (!cell) return std::nullopt;
  switch (cell->kind()) {
    case ValueRef::Kind::Str:
      // The result owns its text, so it does not depend on `stored`, which ends with this call.
      return CellValue::owned(cell->text());
    case ValueRef::Kind::Int64:
      return CellValue::int64(cell->as_int64());
    case ValueRef::Kind::Float64:
      return CellValue::float64(cell->as_float64());
    case ValueRef::Kind::Bool:
      return CellValue::boolean(cell->as_bool());
    case ValueRef::Kind::Date32:
      return CellValue::date32(cell->as_date32());
    case ValueRef::Kind::Timestamp:
      return CellValue::timestamp(cell->as_timestamp());
    case ValueRef::Kind::Decimal128:
      break;  // no cell value holds a decimal
  }
  return std::nullopt;
}

Tristate eval_partial(const Predicate& node, const BufferedRowView& row) {
  switch (node.kind()) {
    case PredicateKind::Const:
      return tristate(node.as<Predicate::Const>()->constant);
    case PredicateKind::And: {
      const auto& inner = *node.as<Predicate::And>();
      const Tristate left = eval_partial(*inner.left, row);
      return both(left, eval_partial(*inner.right, row), /*is_or=*/false);
    }
    case PredicateKind::Or: {
      const auto& inner = *node.as<Predicate::Or>();
      const Tristate left = eval_partial(*inner.left, row);
      return both(left, eval_partial(*inner.right, row), /*is_or=*/true);
    }
    case PredicateKind::Not:
      switch (eval_partial(*node.as<Predicate::Not>()->child, row)) {
        case Tristate::True:
          return Tristate::False;
        case Tristate::False:
          return Tristate::True;
        case Tristate::Unknown:
          // An open child stays open when negated, because either answer could still turn out
          // wrong.
          return Tristate::Unknown;
      }
      return Tristate::Unknown;
    case PredicateKind::FieldCompare:
      return field_compare(node, row);
    default:
      break;
  }
  // The kinds left here read one field each, which `field()` names.
  const std::optional<StoredValue> value = stored_value(row, find_field(row, node.field()));
  if (!holds_value(value)) return absent_partial(node.kind());
  return tristate(leaf_matches(node, value->cell()));
}

// The recursion goes through this function, not `eval_partial`, so each leaf is settled before a
// connective uses it. With no value for its field, `TextEq` is False and its `Not` is True;
// negating the Unknown of `eval_partial` and settling afterwards would end in False.
Tristate eval_row_filter(const Predicate& node, const BufferedRowView& row) {
  switch (node.kind()) {
    case PredicateKind::TextNe: {
      const auto& leaf = *node.as<Predicate::TextNe>();
      const std::optional<std::string> text = field_text(row, leaf.field);
      // A missing text differs from any literal, so the answer is True. The default branch would
      // give False, since `eval_partial` leaves an absent `TextNe` Unknown.
      return tristate(!text || *text != leaf.literal);
    }
    case PredicateKind::TextEq: {
      const auto& leaf = *node.as<Predicate::TextEq>();
      const std::optional<std::string> text = field_text(row, leaf.field);
      return tristate(text && *text == leaf.literal);
    }
    case PredicateKind::Const:
      return tristate(node.as<Predicate::Const>()->constant);
    case PredicateKind::And: {
      const auto& inner = *node.as<Predicate::And>();
      const Tristate left = eval_row_filter(*inner.left, row);
      const Tristate right = eval_row_filter(*inner.right, row);
      return tristate(left == Tristate::True && right == Tristate::True);
    }
    case PredicateKind::Or: {
      const auto& inner = *node.as<Predicate::Or>();
      const Tristate left = eval_row_filter(*inner.left, row);
      const Tristate right = eval_row_filter(*inner.right, row);
      return tristate(left == Tristate::True || right == Tristate::True);
    }
    case PredicateKind::Not:
      // The child is True or False here, as every branch of this function ends in `tristate`.
      return tristate(eval_row_filter(*node.as<Predicate::Not>()->child, row) != Tristate::True);
    default:
      // Unknown becomes False, so a comparison whose value never came fails; `NotIn` and
      // `IsMissing` without a value are already True in `eval_partial`.
      return tristate(eval_partial(node, row) == Tristate::True);
  }
}

}  // namespace tarvex_core
