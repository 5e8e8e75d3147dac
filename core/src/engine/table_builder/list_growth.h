#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tarvex_core::internal {

// The builder's own lists grow as the column lists do: a full list grows to twice its capacity,
// at least to what the append needs and to at least 4 entries. The memory estimate counts these
// capacities, so they must not depend on the standard library's own growth policy.
inline constexpr std::size_t kMinListGrowth = 4;

template <class T>
void reserve_by_rule(std::vector<T>& list, std::size_t needed) {
  if (needed <= list.capacity()) return;
  list.reserve(std::max({list.capacity() * 2, needed, kMinListGrowth}));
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

}  // namespace tarvex_core::internal
