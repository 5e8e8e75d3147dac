#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "columnar/growable_list.h"

namespace tarvex_core::internal {

// The builder's own lists grow by the column lists' rule (`grown_capacity`). The memory estimate
// counts these capacities, so they must not depend on the standard library's own growth policy.
template <class T>
void reserve_by_rule(std::vector<T>& list, std::size_t needed) {
  if (needed <= list.capacity()) return;
  list.reserve(static_cast<std::size_t>(
      grown_capacity(list.capacity(), needed, min_list_growth(sizeof(T)))));
}

template <class T, class Value>
void push_by_rule(std::vector<T>& list, Value&& value) {
  reserve_by_rule(list, list.size() + 1);
  list.push_back(std::forward<Value>(value));
}

template <class T>
void resize_by_rule(std::vector<T>& list, std::size_t size) {
  reserve_by_rule(list, size);
  list.resize(size);
}

/// The 64-bit words of a bit list with one bit per column, for `columns` columns.
constexpr std::size_t words_for(std::size_t columns) noexcept { return (columns + 63) / 64; }

}  // namespace tarvex_core::internal
