#include "engine/table_builder/predicates/projection.h"

namespace tarvex_core {

std::string_view renamed(const TableBuilderOptions& options, std::string_view name) noexcept {
  // An empty map answers without hashing the name: the common case of every push.
  if (options.rename_map.empty()) return name;
  const std::string* target = options.rename_map.find(name);
  return target == nullptr ? name : std::string_view(*target);
}

std::optional<std::string_view> output_name(const TableBuilderOptions& options,
                                            std::string_view name) noexcept {
  const std::string_view mapped = renamed(options, name);
  if (!options.excluded_fields.empty() && options.excluded_fields.contains(mapped)) {
    return std::nullopt;
  }
  if (options.selected_fields.empty()) return mapped;
  for (const std::string& selected : options.selected_fields) {
    if (selected == mapped) return mapped;
  }
  if (!options.predicate) return std::nullopt;
  if (predicate_references(*options.predicate, options, mapped)) return mapped;
  return std::nullopt;
}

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
          return renamed(options, payload.field) == name ||
                 renamed(options, payload.other_field) == name;
        } else {
          return renamed(options, payload.field) == name;
        }
      },
      predicate.node());
}

}  // namespace tarvex_core
