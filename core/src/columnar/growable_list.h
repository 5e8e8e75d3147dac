#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include <arrow/buffer.h>

#include "fault.h"

namespace tarvex_core {

namespace internal {

/// Allocates a resizable buffer of `bytes` capacity from Arrow's default pool, 64-byte aligned;
/// an allocation failure ends the process.
[[nodiscard]] std::unique_ptr<arrow::ResizableBuffer> allocate_pool_buffer(int64_t bytes);
/// Grows `buffer` to at least `bytes` of capacity, keeping its contents; a failure ends the
/// process.
void reserve_pool_buffer(arrow::ResizableBuffer& buffer, int64_t bytes);
/// A zero-length buffer for a list that never allocated.
[[nodiscard]] std::shared_ptr<arrow::Buffer> empty_arrow_buffer();

/// Copies `count` bytes. Short copies, the usual cell text, take two overlapping loads and stores
/// inside both ranges instead of a call.
inline void copy_bytes(void* out, const void* in, std::size_t count) noexcept {
  auto* d = static_cast<unsigned char*>(out);
  const auto* s = static_cast<const unsigned char*>(in);
  if (count > 16) {
    std::memcpy(d, s, count);
  } else if (count >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + count - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + count - 4, 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + count - 4, &tail, 4);
  } else if (count > 0) {
    d[0] = s[0];
    d[count / 2] = s[count / 2];
    d[count - 1] = s[count - 1];
  }
}

}  // namespace internal

/// The growth rule of the core's lists, in one place: a list of `capacity` entries that must hold
/// `needed` grows to the largest of twice its capacity, `needed`, and `min_entries` (8 for byte
/// lists, 4 for the others); one that holds `needed` already keeps its capacity.
[[nodiscard]] constexpr uint64_t grown_capacity(uint64_t capacity, uint64_t needed,
                                                uint64_t min_entries) noexcept {
  if (needed <= capacity) return capacity;
  uint64_t target = capacity > UINT64_MAX / 2 ? UINT64_MAX : capacity * 2;
  if (target < needed) target = needed;
  if (target < min_entries) target = min_entries;
  return target;
}

/// The fewest entries a list of elements of `element_size` bytes grows to.
[[nodiscard]] constexpr uint64_t min_list_growth(std::size_t element_size) noexcept {
  return element_size == 1 ? 8 : 4;
}

/// A growable list of trivially copyable elements whose storage is an Arrow pool buffer (64-byte
/// aligned, from `arrow::default_memory_pool()`), so that finishing hands it to an Arrow array
/// without copying. Move-only; a moved-from or default list is empty and owns no allocation.
///
/// Growth: an append that does not fit grows the capacity to the largest of twice the capacity,
/// the size the append needs, and 8 entries for byte lists or 4 entries for the others.
/// `capacity()` counts entries reserved by that rule (the pool may round its own allocation up).
/// A byte size beyond 2^63 - 1 is the fault "capacity overflow"; an allocation failure ends the
/// process with "memory allocation of {} bytes failed".
template <class T>
class GrowableList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr uint64_t kMinGrowth = min_list_growth(sizeof(T));

  GrowableList() noexcept = default;
  /// An empty list with exactly `entries` entries reserved (no allocation for 0).
  static GrowableList with_capacity(uint64_t entries) {
    GrowableList list;
    if (entries > 0) list.reallocate(entries);
    return list;
  }

  GrowableList(GrowableList&& other) noexcept
      : buffer_(std::move(other.buffer_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowableList& operator=(GrowableList&& other) noexcept {
    if (this != &other) {
      buffer_ = std::move(other.buffer_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  GrowableList(const GrowableList&) = delete;
  GrowableList& operator=(const GrowableList&) = delete;

  [[nodiscard]] uint64_t size() const noexcept { return size_; }
  [[nodiscard]] uint64_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  /// The first element; null for a list that owns no allocation.
  [[nodiscard]] T* data() noexcept { return data_; }
  [[nodiscard]] const T* data() const noexcept { return data_; }
  [[nodiscard]] std::span<T> span() noexcept { return {data_, static_cast<std::size_t>(size_)}; }
  [[nodiscard]] std::span<const T> span() const noexcept {
    return {data_, static_cast<std::size_t>(size_)};
  }
  T& operator[](uint64_t i) noexcept { return data_[i]; }
  const T& operator[](uint64_t i) const noexcept { return data_[i]; }
  /// The last element; the list must not be empty.
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void push_back(T value) {
    if (size_ == capacity_) [[unlikely]]
      grow(size_ + 1);
    T* slot = data_ + size_;
    ++size_;  // before the store: a byte store could alias the fields
    *slot = value;
  }
  /// Appends `count` elements copied from `values`.
  void append(const T* values, uint64_t count) {
    if (count > capacity_ - size_) [[unlikely]] {
      if (count > UINT64_MAX - size_) capacity_overflow();
      grow(size_ + count);
    }
    T* out = data_ + size_;
    if constexpr (sizeof(T) == 1) {
      internal::copy_bytes(out, values, count);
    } else if (count > 0) {
      std::memcpy(out, values, count * sizeof(T));
    }
    size_ += count;
  }
  /// Removes the last element, if any.
  void pop_back() noexcept {
    if (size_ > 0) --size_;
  }
  /// Cuts the list back to `size` elements; a larger size changes nothing.
  void truncate(uint64_t size) noexcept {
    if (size < size_) size_ = size;
  }
  /// Makes room for `additional` more elements by the growth rule.
  void reserve(uint64_t additional) {
    if (additional > capacity_ - size_) {
      if (additional > UINT64_MAX - size_) capacity_overflow();
      grow(size_ + additional);
    }
  }

  // Bulk writers: room is made as the element-wise appends would have made it, then elements
  // are written in place past the end and counted in.

  /// The capacity that `count` single-element appends leave a list of `size` and `capacity`.
  [[nodiscard]] static uint64_t capacity_after_pushes(uint64_t size, uint64_t capacity,
                                                      uint64_t count) noexcept {
    const uint64_t need = size + count;
    while (capacity < need) capacity = grown_capacity(capacity, capacity + 1, kMinGrowth);
    return capacity;
  }
  /// The capacity that one append of `count` elements leaves a list of `size` and `capacity`.
  [[nodiscard]] static uint64_t capacity_after_append(uint64_t size, uint64_t capacity,
                                                      uint64_t count) noexcept {
    if (count <= capacity - size) return capacity;
    return grown_capacity(capacity, size + count, kMinGrowth);
  }
  /// Grows the capacity to exactly `entries` when it is smaller; meant for a figure the growth
  /// rule itself reached (see `capacity_after_pushes`).
  void reserve_total(uint64_t entries) {
    if (entries > capacity_) reallocate(entries);
  }
  /// Where the next element goes; the reserved room past the end may be written.
  [[nodiscard]] T* end_data() noexcept { return data_ + size_; }
  /// Counts `count` elements written past the end into reserved room.
  void extend_written(uint64_t count) {
    if (count > capacity_ - size_) fault("elements written past the capacity");
    size_ += count;
  }

  /// Gives the elements written so far to Arrow without copying (the buffer keeps the whole
  /// allocation); this list is empty and owns nothing afterwards.
  [[nodiscard]] std::shared_ptr<arrow::Buffer> into_arrow() && {
    if (!buffer_) return internal::empty_arrow_buffer();
    // Within capacity, Resize only records the size: the allocation stays where it is.
    const arrow::Status status =
        buffer_->Resize(static_cast<int64_t>(size_ * sizeof(T)), /*shrink_to_fit=*/false);
    if (!status.ok()) fault("resizing a buffer within its capacity failed: " + status.ToString());
    std::shared_ptr<arrow::Buffer> out(std::move(buffer_));
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return out;
  }

 private:
  static constexpr uint64_t kMaxEntries = static_cast<uint64_t>(INT64_MAX) / sizeof(T);

  void grow(uint64_t required) { reallocate(grown_capacity(capacity_, required, kMinGrowth)); }

  void reallocate(uint64_t entries) {
    if (entries > kMaxEntries) capacity_overflow();
    const auto bytes = static_cast<int64_t>(entries * sizeof(T));
    // An empty list has nothing to keep: a fresh allocation spares copying the old one.
    if (!buffer_ || size_ == 0) {
      buffer_ = internal::allocate_pool_buffer(bytes);
    } else {
      internal::reserve_pool_buffer(*buffer_, bytes);
    }
    data_ = reinterpret_cast<T*>(buffer_->mutable_data());
    capacity_ = entries;
  }

  std::unique_ptr<arrow::ResizableBuffer> buffer_;
  T* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace tarvex_core
