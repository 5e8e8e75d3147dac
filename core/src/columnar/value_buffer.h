#pragma once

#include <cstdint>
#include <optional>

#include "columnar/growable_list.h"

namespace tarvex_core {

/// The null bookkeeping of a column in the Arrow validity layout: bit (i mod 8) of byte (i / 8)
/// is set when cell i holds a value, least significant bit first. `bytes` always holds exactly
/// ceil(`bit_len` / 8) bytes and the bits at or beyond `bit_len` are 0.
struct ValidityBitmap {
  GrowableList<uint8_t> bytes;
  /// Cells pushed so far: the column's cell count.
  uint64_t bit_len = 0;
  /// Clear bits among the first `bit_len`.
  uint64_t null_count = 0;

  /// An empty bitmap with room for `cells` bits (ceil(cells / 8) bytes).
  static ValidityBitmap with_capacity(uint64_t cells) {
    return ValidityBitmap{GrowableList<uint8_t>::with_capacity(cells / 8 + (cells % 8 != 0)), 0, 0};
  }

  void push(bool valid) {
    const uint64_t bit = bit_len;
    bit_len = bit + 1;
    null_count += !valid;
    if (bit % 8 == 0) {
      bytes.push_back(static_cast<uint8_t>(valid));
    } else {
      bytes.back() |= static_cast<uint8_t>(static_cast<unsigned>(valid) << (bit % 8));
    }
  }
  /// Removes the last bit, if any; a pop after a push restores the bitmap exactly.
  void pop() noexcept {
    if (bit_len == 0) return;
    --bit_len;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit_len % 8));
    uint8_t& byte = bytes[bit_len / 8];
    if ((byte & mask) == 0) --null_count;
    byte &= static_cast<uint8_t>(~mask);
    if (bit_len % 8 == 0) bytes.pop_back();
  }
  /// Whether cell `i` (below `bit_len`) holds a value.
  [[nodiscard]] bool is_valid(uint64_t i) const noexcept { return (bytes[i / 8] >> (i % 8)) & 1u; }
};

/// The storage of a fixed-width column: one value per cell (a null cell stores 0) and the
/// validity of each cell. `values.size()` always equals `validity.bit_len`.
template <class T>
struct ValueBuffer {
  GrowableList<T> values;
  ValidityBitmap validity;

  /// An empty buffer with `cells` values and ceil(cells / 8) validity bytes reserved.
  static ValueBuffer with_capacity(uint64_t cells) {
    return ValueBuffer{GrowableList<T>::with_capacity(cells), ValidityBitmap::with_capacity(cells)};
  }

  [[nodiscard]] uint64_t cell_count() const noexcept { return validity.bit_len; }

  /// Appends a value, or 0 and a null for none.
  void append(std::optional<T> value) {
    values.push_back(value.value_or(T{}));
    validity.push(value.has_value());
  }
  void push_valid(T value) {
    values.push_back(value);
    validity.push(true);
  }
  void push_null() {
    values.push_back(T{});
    validity.push(false);
  }
  /// Removes the last cell, if any.
  void pop() noexcept {
    if (validity.bit_len == 0) return;
    values.pop_back();
    validity.pop();
  }
};

/// An empty key buffer of a dictionary column: `capacity` keys and their validity reserved.
[[nodiscard]] inline ValueBuffer<uint32_t> new_key_buffer(uint64_t capacity) {
  return ValueBuffer<uint32_t>::with_capacity(capacity);
}
/// An empty buffer of 64-bit integers: `capacity` values and their validity reserved.
[[nodiscard]] inline ValueBuffer<int64_t> new_i64_buffer(uint64_t capacity) {
  return ValueBuffer<int64_t>::with_capacity(capacity);
}

}  // namespace tarvex_core
