/*
 * Decides whether a field gets an output column, and under which name. Comparisons are made on
 * names after renaming, and the names inside the predicate go through the same map before they are
 * compared.
 */
#include "engine/table_builder/predicates/projection.h"

namespace tarvex_core {

std::optional<std::string_view> output_name(const TableBuilderOptions& options,
                                            std::string_view name) noexcept {
  const std::string_view mapped = renamed(options.rename_map, name);
  // Exclusion is tested first, so it wins over both the selection and the predicate.
  if (!options.excluded_fields.empty() && options.excluded_fields.contains(mapped)) {
    return std::nullopt;
  }
  if (options.selected_fields.empty()) return mapped;
  for (const std::string& selected : options.selected_fields) {
    if (selected == mapped) return mapped;
  }
  // With only "a" selected and a predicate on "b", "b" still passes and "c" does not.
  if (!options.predicate) return std::nullopt;
  if (predicate_references(*options.predicate, options, mapped)) return mapped;
  return std::nullopt;
}

// `name` must already be an output name, since only the predicate's own names are mapped here.
bool predicate_references(const Predicate& predicate, const TableBuilderOptions& options,
                          std::string_view name) noexcept {
  return std::visit(
      [&](const auto& payload) -> bool {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
          return predicate_references(*payload.left, options, name) ||
                 predicate_references(*payload.right, options, name);
        } else if constexpr (std::is_same_v<T, Predicate::Not>) {
          return predicate_references(*payload.child, options, name);
        } else if constexpr (std::is_same_v<T, Predicate::Const>) {
          return false;
        } else if constexpr (std::is_same_v<T, Predicate::FieldCompare>) {
          // A comparison of two fields reads both, so a match on either side is enough.
          return renamed(options.rename_map, payload.field) == name ||
                 renamed(options.rename_map, payload.other_field) == name;
        } else {
          return renamed(options.rename_map, payload.field) == name;
        }
      },
      predicate.node());
}

}  // namespace tarvex_core
