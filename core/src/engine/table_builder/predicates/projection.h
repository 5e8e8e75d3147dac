#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "columnar/column_filter.h"
#include "engine/table_builder/table_builder_options.h"
#include "plan/predicate/predicate.h"

namespace tarvex_core {

/// The output name under which a value of input field `name` enters a column, or none when the
/// value is dropped: renamed first, then dropped when excluded; kept when nothing is selected,
/// when selected, or when the row filter names it. Borrows from `name` or from the options.
[[nodiscard]] std::optional<std::string_view> output_name(const TableBuilderOptions& options,
                                                          std::string_view name) noexcept;

/// Whether a field named in `predicate`, mapped through `renamed`, equals the output name `name`.
[[nodiscard]] bool predicate_references(const Predicate& predicate,
                                        const TableBuilderOptions& options,
                                        std::string_view name) noexcept;

/// Calls `visit` with each field name of `predicate`, depth first (`left` before `right`,
/// `field` before `other_field`); `Const` names none. Repeats are visited again.
template <class Visit>
void for_each_predicate_field(const Predicate& predicate, Visit&& visit) {
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
          for_each_predicate_field(*payload.left, visit);
          for_each_predicate_field(*payload.right, visit);
        } else if constexpr (std::is_same_v<T, Predicate::Not>) {
          for_each_predicate_field(*payload.child, visit);
        } else if constexpr (std::is_same_v<T, Predicate::Const>) {
        } else if constexpr (std::is_same_v<T, Predicate::FieldCompare>) {
          visit(std::string_view(payload.field));
          visit(std::string_view(payload.other_field));
        } else {
          visit(std::string_view(payload.field));
        }
      },
      predicate.node());
}

/// Appends to `list` (anything with `emplace_back(std::string)`) an owned name for each field
/// occurrence of `predicate` in walk order: its output name, or the input name itself when the
/// output name is none. Nothing is de-duplicated.
template <class List>
void collect_filter_fields(const Predicate& predicate, const TableBuilderOptions& options,
                           List& list) {
  for_each_predicate_field(predicate, [&](std::string_view field) {
    const std::optional<std::string_view> output = output_name(options, field);
    list.emplace_back(std::string(output ? *output : field));
  });
}

}  // namespace tarvex_core
