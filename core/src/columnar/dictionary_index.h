#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "hash_map.h"

namespace tarvex_core {

/// A text prepared for a dictionary lookup: a text of up to 16 bytes is read once into two
/// little-endian words, zero past its end, which are its key in the index; a longer one is
/// looked up by its bytes.
struct DictionaryProbe {
  uint64_t low = 0;
  uint64_t high = 0;
  uint64_t hash = 0;
  std::string_view text;

  static constexpr std::size_t kShortBytes = 16;

  /// Reads `text` (borrowed for as long as the probe is used).
  [[nodiscard]] static DictionaryProbe of(std::string_view text) noexcept;
  [[nodiscard]] bool is_short() const noexcept { return text.size() <= kShortBytes; }
  /// Whether the text is ASCII, hence UTF-8; known only for a short text (false otherwise).
  [[nodiscard]] bool is_known_ascii() const noexcept {
    return is_short() && ((low | high) & 0x8080808080808080ULL) == 0;
  }
};

/// The index of a dictionary column: each distinct text to its key. A text of up to 16 bytes is
/// held in its slot as two words and a length and compared by XOR; a longer one is an owned copy
/// on the heap. Open addressing with linear probing over a power-of-two slot array, hashed with
/// the module's fixed hash; it grows as `HashMap` does (from 8 slots, doubling when an insert
/// would pass seven eighths of the slots), and `capacity()` means what it means there. Move-only.
class DictionaryIndex {
 public:
  DictionaryIndex() noexcept = default;
  DictionaryIndex(DictionaryIndex&& other) noexcept { swap(other); }
  DictionaryIndex& operator=(DictionaryIndex&& other) noexcept {
    if (this != &other) {
      DictionaryIndex dropped(std::move(*this));
      swap(other);
    }
    return *this;
  }
  DictionaryIndex(const DictionaryIndex&) = delete;
  DictionaryIndex& operator=(const DictionaryIndex&) = delete;
  ~DictionaryIndex() { release(); }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  /// The entries held plus the free room before the next growth.
  [[nodiscard]] std::size_t capacity() const noexcept { return max_load(slot_count_); }
  [[nodiscard]] std::size_t slot_count() const noexcept { return slot_count_; }
  /// Sum of the lengths of the texts held.
  [[nodiscard]] uint64_t text_bytes() const noexcept { return text_bytes_; }

  /// The key of `probe`'s text, or null.
  [[nodiscard]] const uint32_t* find(const DictionaryProbe& probe) const noexcept {
    const std::size_t slot = find_slot(probe);
    return slot == kNone ? nullptr : &slots_[slot].key;
  }
  [[nodiscard]] const uint32_t* find(std::string_view text) const noexcept {
    return find(DictionaryProbe::of(text));
  }
  [[nodiscard]] bool contains(std::string_view text) const noexcept {
    return find(text) != nullptr;
  }
  /// The key of `probe`'s text, or `key` after inserting the text (a copy) with it; and whether
  /// it inserted.
  std::pair<uint32_t, bool> try_emplace(const DictionaryProbe& probe, uint32_t key) {
    const std::size_t slot = find_slot(probe);
    if (slot != kNone) [[likely]]
      return {slots_[slot].key, false};
    insert_new(probe, key);
    return {key, true};
  }
  std::pair<uint32_t, bool> try_emplace(std::string_view text, uint32_t key) {
    return try_emplace(DictionaryProbe::of(text), key);
  }
  /// Removes the entry of `text`; whether there was one.
  bool erase(std::string_view text) noexcept;
  /// Removes every entry; the slots stay allocated.
  void clear() noexcept;

 private:
  // A free slot has `length` kEmptyLength. A long text's slot holds its heap copy in `low` and
  // its hash in `high`.
  struct Slot {
    uint64_t low;
    uint64_t high;
    uint64_t length;
    uint32_t key;
  };
  static constexpr uint64_t kEmptyLength = ~uint64_t{0};
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::size_t kMinSlots = 8;

  static constexpr std::size_t max_load(std::size_t slots) noexcept { return slots - slots / 8; }
  static const char* long_text(const Slot& slot) noexcept {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(slot.low));
  }
  static uint64_t hash_of(const Slot& slot) noexcept;
  static void free_slots(Slot* slots, std::size_t count) noexcept;

  [[nodiscard]] bool matches(const Slot& slot, const DictionaryProbe& probe) const noexcept {
    if (slot.length != probe.text.size()) return false;
    if (probe.is_short()) return ((slot.low ^ probe.low) | (slot.high ^ probe.high)) == 0;
    return slot.high == probe.hash &&
           internal::bytes_equal(std::string_view(long_text(slot), probe.text.size()), probe.text);
  }
  std::size_t find_slot(const DictionaryProbe& probe) const noexcept {
    if (size_ == 0) return kNone;
    const std::size_t mask = slot_count_ - 1;
    for (std::size_t i = probe.hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.length == kEmptyLength) return kNone;
      if (matches(slot, probe)) return i;
    }
  }
  [[gnu::noinline]] void insert_new(const DictionaryProbe& probe, uint32_t key);
  void grow_for(std::size_t entries);
  void rehash(std::size_t slots);
  void release() noexcept;
  void swap(DictionaryIndex& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(slot_count_, other.slot_count_);
    std::swap(size_, other.size_);
    std::swap(text_bytes_, other.text_bytes_);
  }

  Slot* slots_ = nullptr;
  std::size_t slot_count_ = 0;
  std::size_t size_ = 0;
  uint64_t text_bytes_ = 0;
};

inline DictionaryProbe DictionaryProbe::of(std::string_view text) noexcept {
  DictionaryProbe probe;
  probe.text = text;
  const std::size_t len = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (len > kShortBytes) {
    probe.hash = internal::hash_bytes(p, len);
    return probe;
  }
  // Overlapping loads inside the text, shifted so that each byte lands at its own place; the
  // overlap ORs equal bytes together.
  if (len >= 8) {
    probe.low = internal::read_u64(p);
    if (len > 8) probe.high = internal::read_u64(p + len - 8) >> (8 * (16 - len));
  } else if (len >= 4) {
    probe.low = internal::read_u32(p) | (internal::read_u32(p + len - 4) << (8 * (len - 4)));
  } else if (len > 0) {
    probe.low = static_cast<uint64_t>(p[0]) |
                (static_cast<uint64_t>(p[len / 2]) << (8 * (len / 2))) |
                (static_cast<uint64_t>(p[len - 1]) << (8 * (len - 1)));
  }
  probe.hash = internal::hash_short_text(probe.low, probe.high, len);
  return probe;
}

}  // namespace tarvex_core
