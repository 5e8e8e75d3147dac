#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fault.h"

namespace tarvex_core {

// The module's one hash function: fixed constants, no seed drawn at run time, so a table's layout
// (and with it its capacity and iteration order) is the same in every process.
namespace internal {

inline constexpr uint64_t kHashSeed = 0x2d358dccaa6c78a5ULL;
inline constexpr uint64_t kHashK1 = 0xa0761d6478bd642fULL;
inline constexpr uint64_t kHashK2 = 0xe7037ed1a0b428dbULL;
inline constexpr uint64_t kHashK3 = 0x8ebc6af09c88c6e3ULL;

/// The 128-bit product of two words, folded to 64 bits.
[[nodiscard]] inline uint64_t hash_mix(uint64_t a, uint64_t b) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

[[nodiscard]] inline uint64_t read_u64(const unsigned char* p) noexcept {
  uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

[[nodiscard]] inline uint64_t read_u32(const unsigned char* p) noexcept {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

/// A fast 64-bit hash of a byte string: 16 bytes a round through a folded multiply.
[[nodiscard]] inline uint64_t hash_bytes(const void* data, std::size_t len) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t seed = kHashSeed ^ hash_mix(kHashSeed ^ kHashK1, static_cast<uint64_t>(len) ^ kHashK2);
  uint64_t a;
  uint64_t b;
  if (len <= 16) {
    if (len >= 4) {
      // Two overlapping 4-byte reads from each end cover every length from 4 to 16.
      const std::size_t quarter = (len >> 3) << 2;
      a = (read_u32(p) << 32) | read_u32(p + quarter);
      b = (read_u32(p + len - 4) << 32) | read_u32(p + len - 4 - quarter);
    } else if (len > 0) {
      a = (static_cast<uint64_t>(p[0]) << 16) | (static_cast<uint64_t>(p[len >> 1]) << 8) |
          p[len - 1];
      b = 0;
    } else {
      a = 0;
      b = 0;
    }
  } else {
    std::size_t left = len;
    if (left > 48) {
      uint64_t s1 = seed;
      uint64_t s2 = seed;
      do {
        seed = hash_mix(read_u64(p) ^ kHashK1, read_u64(p + 8) ^ seed);
        s1 = hash_mix(read_u64(p + 16) ^ kHashK2, read_u64(p + 24) ^ s1);
        s2 = hash_mix(read_u64(p + 32) ^ kHashK3, read_u64(p + 40) ^ s2);
        p += 48;
        left -= 48;
      } while (left > 48);
      seed ^= s1 ^ s2;
    }
    while (left > 16) {
      seed = hash_mix(read_u64(p) ^ kHashK1, read_u64(p + 8) ^ seed);
      p += 16;
      left -= 16;
    }
    // The last 16 bytes, possibly overlapping bytes already mixed in.
    a = read_u64(p + left - 16);
    b = read_u64(p + left - 8);
  }
  a ^= kHashK1;
  b ^= seed;
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return hash_mix(static_cast<uint64_t>(product) ^ kHashK3 ^ static_cast<uint64_t>(len),
                  static_cast<uint64_t>(product >> 64) ^ kHashK1);
}

/// Byte-wise equality; texts up to 32 bytes, the usual keys, compare without a call.
[[nodiscard]] inline bool bytes_equal(std::string_view a, std::string_view b) noexcept {
  const std::size_t len = a.size();
  if (len != b.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  if (len - 8 <= 24) {
    // 8 to 32 bytes: four overlapping words inside both texts cover them, whatever the length,
    // so texts of mixed lengths take no branch on it.
    const std::size_t second = len < 16 ? len - 8 : 8;
    const std::size_t third = len < 16 ? 0 : len - 16;
    return ((read_u64(p) ^ read_u64(q)) | (read_u64(p + second) ^ read_u64(q + second)) |
            (read_u64(p + third) ^ read_u64(q + third)) |
            (read_u64(p + len - 8) ^ read_u64(q + len - 8))) == 0;
  }
  if (len > 32) return std::memcmp(p, q, len) == 0;
  if (len >= 4) {
    return ((read_u32(p) ^ read_u32(q)) | (read_u32(p + len - 4) ^ read_u32(q + len - 4))) == 0;
  }
  for (std::size_t i = 0; i < len; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

/// The hash of a text of up to 16 bytes held as two little-endian words, zero past its `length`
/// bytes: one folded multiply, for keys that are read into words anyway.
[[nodiscard]] inline uint64_t hash_short_text(uint64_t low, uint64_t high,
                                              uint64_t length) noexcept {
  return hash_mix(low ^ kHashK1 ^ (length << 56), high ^ kHashSeed ^ kHashK2);
}

/// A 64-bit hash of one integer word.
[[nodiscard]] inline uint64_t hash_word(uint64_t value) noexcept {
  return hash_mix(value ^ kHashK1, kHashSeed ^ kHashK2);
}

}  // namespace internal

/// The module's fixed, unseeded hash. Texts (`std::string`, `std::string_view`, C strings) hash
/// by their bytes, so a `std::string` key and a `std::string_view` probe of the same bytes meet;
/// integers and enums hash by value.
struct FixedHash {
  using is_transparent = void;

  uint64_t operator()(std::string_view text) const noexcept {
    return internal::hash_bytes(text.data(), text.size());
  }
  uint64_t operator()(const std::string& text) const noexcept {
    return internal::hash_bytes(text.data(), text.size());
  }
  uint64_t operator()(const char* text) const noexcept { return (*this)(std::string_view(text)); }
  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  uint64_t operator()(T value) const noexcept {
    return internal::hash_word(static_cast<uint64_t>(value));
  }
};

/// Equality that compares a stored key with any probe it can be compared with (a `std::string`
/// key with a `std::string_view` probe), so lookups never build a key first.
struct FixedEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept(noexcept(a == b)) {
    if constexpr (std::is_convertible_v<const A&, std::string_view> &&
                  std::is_convertible_v<const B&, std::string_view>) {
      return internal::bytes_equal(std::string_view(a), std::string_view(b));
    } else {
      return a == b;
    }
  }
};

/// An open-addressing hash map with linear probing over a power-of-two slot array and one control
/// byte per slot. It owns its keys and values; it is move-only.
///
/// Lookups take any probe type that `Hash` and `Eq` accept together with `K` (for `std::string`
/// keys: `std::string_view`, `const char*`), and a key is built from the probe only when an entry
/// is inserted. Iteration visits the entries in slot order, which depends only on the fixed hash
/// and the history of inserts and erases. Pointers and references to entries stay valid until the
/// next insert that grows the table, or the erase of that entry or of another one.
///
/// `capacity()` is the number of entries the table can hold before it must grow: the entries held
/// plus the free room left before growth, that is seven eighths of `slot_count()` (0 for a table
/// that has not allocated). The table grows by doubling its slots when an insert would pass that.
template <class K, class V, class Hash = FixedHash, class Eq = FixedEqual>
class HashMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<K, V>;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using Map = std::conditional_t<Const, const HashMap, HashMap>;

    Iter() = default;
    Iter(Map* map, std::size_t slot) : map_(map), slot_(slot) { skip(); }
    operator Iter<true>() const { return Iter<true>(map_, slot_); }  // NOLINT: implicit

    reference operator*() const { return map_->slots_[slot_].entry; }
    pointer operator->() const { return &map_->slots_[slot_].entry; }
    Iter& operator++() {
      ++slot_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.slot_ == b.slot_; }

   private:
    void skip() {
      while (slot_ < map_->slot_count_ && map_->control_[slot_] == kEmpty) ++slot_;
    }
    Map* map_ = nullptr;
    std::size_t slot_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  HashMap() noexcept = default;
  /// A map that can take `entries` entries before it first grows.
  explicit HashMap(std::size_t entries) { reserve(entries); }
  HashMap(HashMap&& other) noexcept { swap(other); }
  HashMap& operator=(HashMap&& other) noexcept {
    if (this != &other) {
      HashMap dropped(std::move(*this));
      swap(other);
    }
    return *this;
  }
  HashMap(const HashMap&) = delete;
  HashMap& operator=(const HashMap&) = delete;
  ~HashMap() { release(); }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  /// The entries held plus the free room before the next growth (see the class comment).
  [[nodiscard]] std::size_t capacity() const noexcept { return max_load(slot_count_); }
  /// The number of slots allocated: a power of two, or 0.
  [[nodiscard]] std::size_t slot_count() const noexcept { return slot_count_; }

  iterator begin() noexcept { return iterator(this, 0); }
  iterator end() noexcept { return iterator(this, slot_count_); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, slot_count_); }

  /// The value stored under a key equal to `probe`, or null.
  template <class Q>
  [[nodiscard]] V* find(const Q& probe) noexcept {
    const std::size_t slot = find_slot(probe, hash_(probe));
    return slot == kNone ? nullptr : &slots_[slot].entry.second;
  }
  template <class Q>
  [[nodiscard]] const V* find(const Q& probe) const noexcept {
    return const_cast<HashMap*>(this)->find(probe);
  }
  /// The entry (stored key and value) under a key equal to `probe`, or null.
  template <class Q>
  [[nodiscard]] const value_type* find_entry(const Q& probe) const noexcept {
    const std::size_t slot = find_slot(probe, hash_(probe));
    return slot == kNone ? nullptr : &slots_[slot].entry;
  }
  template <class Q>
  [[nodiscard]] bool contains(const Q& probe) const noexcept {
    return find_slot(probe, hash_(probe)) != kNone;
  }

  /// Finds the entry under `probe`, or inserts one whose key is built from `probe` and whose
  /// value is built from `args`. Returns the value and whether it was inserted. The probe is
  /// hashed once.
  template <class Q, class... Args>
  std::pair<V*, bool> try_emplace(Q&& probe, Args&&... args) {
    const uint64_t hash = hash_(probe);
    std::size_t slot = find_slot(probe, hash);
    if (slot != kNone) return {&slots_[slot].entry.second, false};
    if (size_ + 1 > max_load(slot_count_)) grow_for(size_ + 1);
    slot = free_slot(hash);
    ::new (static_cast<void*>(&slots_[slot].entry))
        value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<Q>(probe)),
                   std::forward_as_tuple(std::forward<Args>(args)...));
    control_[slot] = tag_of(hash);
    ++size_;
    return {&slots_[slot].entry.second, true};
  }
  /// Inserts `key` with `value` unless an equal key is present; whether it inserted.
  bool insert(K key, V value) { return try_emplace(std::move(key), std::move(value)).second; }
  /// Inserts or replaces the value under `key`.
  template <class Q>
  void insert_or_assign(Q&& probe, V value) {
    auto [slot_value, inserted] = try_emplace(std::forward<Q>(probe), std::move(value));
    if (!inserted) *slot_value = std::move(value);
  }
  /// The value under `probe`, default-constructed and inserted when absent.
  template <class Q>
  V& operator[](Q&& probe) {
    return *try_emplace(std::forward<Q>(probe)).first;
  }

  /// Removes the entry under `probe`; whether there was one.
  template <class Q>
  bool erase(const Q& probe) {
    std::size_t slot = find_slot(probe, hash_(probe));
    if (slot == kNone) return false;
    slots_[slot].entry.~value_type();
    control_[slot] = kEmpty;
    --size_;
    // Backward shift: entries after the hole that may not sit beyond it move into it, so every
    // probe sequence stays unbroken without tombstones.
    const std::size_t mask = slot_count_ - 1;
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; control_[next] != kEmpty; next = (next + 1) & mask) {
      const std::size_t home = hash_(slots_[next].entry.first) & mask;
      const bool movable = ((next - home) & mask) >= ((next - hole) & mask);
      if (!movable) continue;
      ::new (static_cast<void*>(&slots_[hole].entry)) value_type(std::move(slots_[next].entry));
      slots_[next].entry.~value_type();
      control_[hole] = control_[next];
      control_[next] = kEmpty;
      hole = next;
    }
    return true;
  }

  /// Makes room for `entries` entries in all, so that no insert up to that many grows the table.
  void reserve(std::size_t entries) {
    if (entries > max_load(slot_count_)) grow_for(entries);
  }
  /// Removes every entry; the slots stay allocated.
  void clear() noexcept {
    for (std::size_t i = 0; i < slot_count_; ++i) {
      if (control_[i] != kEmpty) {
        slots_[i].entry.~value_type();
        control_[i] = kEmpty;
      }
    }
    size_ = 0;
  }
  void swap(HashMap& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(control_, other.control_);
    std::swap(slot_count_, other.slot_count_);
    std::swap(size_, other.size_);
  }

 private:
  // A slot is raw storage for one entry; the control byte says whether it holds one.
  static_assert(alignof(value_type) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "slots come from plain operator new");
  union Slot {
    Slot() noexcept {}
    ~Slot() {}
    value_type entry;
  };
  static constexpr uint8_t kEmpty = 0;
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::size_t kMinSlots = 8;

  static constexpr std::size_t max_load(std::size_t slots) noexcept { return slots - slots / 8; }
  // Seven high bits of the hash with the top bit set: never equal to kEmpty, and a mismatch skips
  // the key comparison for 127 of 128 other keys.
  static uint8_t tag_of(uint64_t hash) noexcept {
    return static_cast<uint8_t>((hash >> 57) | 0x80);
  }

  template <class Q>
  std::size_t find_slot(const Q& probe, uint64_t hash) const noexcept {
    if (size_ == 0) return kNone;
    const std::size_t mask = slot_count_ - 1;
    const uint8_t tag = tag_of(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint8_t control = control_[i];
      if (control == kEmpty) return kNone;
      if (control == tag && eq_(slots_[i].entry.first, probe)) return i;
    }
  }
  std::size_t free_slot(uint64_t hash) const noexcept {
    const std::size_t mask = slot_count_ - 1;
    std::size_t i = hash & mask;
    while (control_[i] != kEmpty) i = (i + 1) & mask;
    return i;
  }

  void grow_for(std::size_t entries) {
    std::size_t slots = slot_count_ == 0 ? kMinSlots : slot_count_ * 2;
    while (max_load(slots) < entries) {
      if (slots > (std::size_t{1} << 60)) capacity_overflow();
      slots *= 2;
    }
    rehash(slots);
  }

  void rehash(std::size_t slots) {
    if (slots > (std::numeric_limits<std::size_t>::max)() / sizeof(Slot)) capacity_overflow();
    Slot* new_slots = static_cast<Slot*>(::operator new(slots * sizeof(Slot), std::nothrow));
    if (new_slots == nullptr) allocation_failed(slots * sizeof(Slot));
    uint8_t* new_control = static_cast<uint8_t*>(::operator new(slots, std::nothrow));
    if (new_control == nullptr) allocation_failed(slots);
    std::memset(new_control, kEmpty, slots);
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < slot_count_; ++i) {
      if (control_[i] == kEmpty) continue;
      const uint64_t hash = hash_(slots_[i].entry.first);
      std::size_t j = hash & mask;
      while (new_control[j] != kEmpty) j = (j + 1) & mask;
      ::new (static_cast<void*>(&new_slots[j].entry)) value_type(std::move(slots_[i].entry));
      slots_[i].entry.~value_type();
      new_control[j] = control_[i];
    }
    ::operator delete(slots_);
    ::operator delete(control_);
    slots_ = new_slots;
    control_ = new_control;
    slot_count_ = slots;
  }

  void release() noexcept {
    if (slots_ == nullptr) return;
    clear();
    ::operator delete(slots_);
    ::operator delete(control_);
    slots_ = nullptr;
    control_ = nullptr;
    slot_count_ = 0;
  }

  Slot* slots_ = nullptr;
  uint8_t* control_ = nullptr;
  std::size_t slot_count_ = 0;
  std::size_t size_ = 0;
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Eq eq_;
};

/// An open-addressing hash set over the same table as `HashMap`, with the same lookups by probe,
/// the same growth and the same meaning of `capacity()`.
template <class K, class Hash = FixedHash, class Eq = FixedEqual>
class HashSet {
  struct Nothing {};
  using Map = HashMap<K, Nothing, Hash, Eq>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = K;
    using difference_type = std::ptrdiff_t;
    using reference = const K&;
    using pointer = const K*;
    const_iterator() = default;
    explicit const_iterator(typename Map::const_iterator it) : it_(it) {}
    reference operator*() const { return it_->first; }
    pointer operator->() const { return &it_->first; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++it_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.it_ == b.it_;
    }

   private:
    typename Map::const_iterator it_;
  };
  using iterator = const_iterator;

  HashSet() noexcept = default;
  explicit HashSet(std::size_t entries) : map_(entries) {}

  [[nodiscard]] std::size_t size() const noexcept { return map_.size(); }
  [[nodiscard]] bool empty() const noexcept { return map_.empty(); }
  /// The entries held plus the free room before the next growth.
  [[nodiscard]] std::size_t capacity() const noexcept { return map_.capacity(); }
  [[nodiscard]] std::size_t slot_count() const noexcept { return map_.slot_count(); }

  const_iterator begin() const noexcept { return const_iterator(map_.begin()); }
  const_iterator end() const noexcept { return const_iterator(map_.end()); }

  template <class Q>
  [[nodiscard]] bool contains(const Q& probe) const noexcept {
    return map_.contains(probe);
  }
  /// The stored key equal to `probe`, or null.
  template <class Q>
  [[nodiscard]] const K* find(const Q& probe) const noexcept {
    const auto* entry = map_.find_entry(probe);
    return entry == nullptr ? nullptr : &entry->first;
  }
  /// Inserts a key built from `probe` unless an equal one is present; whether it inserted.
  template <class Q>
  bool insert(Q&& probe) {
    return map_.try_emplace(std::forward<Q>(probe)).second;
  }
  template <class Q>
  bool erase(const Q& probe) {
    return map_.erase(probe);
  }
  void reserve(std::size_t entries) { map_.reserve(entries); }
  void clear() noexcept { map_.clear(); }

 private:
  Map map_;
};

}  // namespace tarvex_core
