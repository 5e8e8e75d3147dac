/*
 * Carries out the table changes behind the header's inline lookups. An insert gets here only after
 * its lookup failed, and it grows the table before choosing a slot. A long text is a heap copy
 * owned by exactly one slot, so slots move by plain assignment and the copies are freed in erase
 * and clear. Growth keeps at least one slot free, which the probe loops need in order to stop.
 */
#include "columnar/dictionary_index.h"

#include <limits>
#include <new>

#include <arrow/memory_pool.h>

#include "fault.h"

namespace tarvex_core {

void DictionaryIndex::free_slots(Slot* slots, std::size_t count) noexcept {
  if (slots == nullptr) return;
  arrow::default_memory_pool()->Free(reinterpret_cast<uint8_t*>(slots),
                                     static_cast<int64_t>(count * sizeof(Slot)));
}

uint64_t DictionaryIndex::hash_of(const Slot& slot) noexcept {
  // The slot must be occupied: kEmptyLength is above 16 too, so a free slot would answer with
  // stale bytes.
  if (slot.length > DictionaryProbe::kShortBytes) return slot.high;
  return internal::hash_short_text(slot.low, slot.high, slot.length);
}

void DictionaryIndex::insert_new(const DictionaryProbe& probe, uint32_t key) {
  // Growing comes first because it changes the mask and moves entries. With no slots the limit is
  // 0, so the first insert allocates 8; they hold 7 entries, and the eighth insert doubles them.
  if (size_ + 1 > max_load(slot_count_)) grow_for(size_ + 1);
  Slot slot{probe.low, probe.high, probe.text.size(), key};
  if (!probe.is_short()) {
    char* copy = new (std::nothrow) char[probe.text.size()];
    if (copy == nullptr) allocation_failed(probe.text.size());
    std::memcpy(copy, probe.text.data(), probe.text.size());
    slot.low = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy));
    slot.high = probe.hash;
  }
  const std::size_t mask = slot_count_ - 1;
  std::size_t i = probe.hash & mask;
  while (slots_[i].length != kEmptyLength) i = (i + 1) & mask;
  slots_[i] = slot;
  ++size_;
  text_bytes_ += probe.text.size();
}

bool DictionaryIndex::erase(std::string_view text) noexcept {
  std::size_t hole = find_slot(DictionaryProbe::of(text));
  if (hole == kNone) return false;
  if (slots_[hole].length > DictionaryProbe::kShortBytes) delete[] long_text(slots_[hole]);
  slots_[hole].length = kEmptyLength;
  --size_;
  text_bytes_ -= text.size();
  // Backward shift: entries after the hole that may not sit beyond it move into it, so every
  // probe sequence stays unbroken without tombstones.
  const std::size_t mask = slot_count_ - 1;
  for (std::size_t next = (hole + 1) & mask; slots_[next].length != kEmptyLength;
       next = (next + 1) & mask) {
    const std::size_t home = hash_of(slots_[next]) & mask;
    // An entry stays if its home lies after the hole. With 8 slots, hole 2 and next 4, home 3
    // gives 1 < 2 and stays, while home 1 gives 3 and moves.
    if (((next - home) & mask) < ((next - hole) & mask)) continue;
    slots_[hole] = slots_[next];
    slots_[next].length = kEmptyLength;
    hole = next;
  }
  return true;
}

void DictionaryIndex::clear() noexcept {
  for (std::size_t i = 0; i < slot_count_; ++i) {
    // The empty test guards the delete, as a free slot may still hold an old pointer.
    if (slots_[i].length != kEmptyLength && slots_[i].length > DictionaryProbe::kShortBytes) {
      delete[] long_text(slots_[i]);
    }
    slots_[i].length = kEmptyLength;
  }
  size_ = 0;
  text_bytes_ = 0;
}

void DictionaryIndex::grow_for(std::size_t entries) {
  std::size_t slots = slot_count_ == 0 ? kMinSlots : slot_count_ * 2;
  while (max_load(slots) < entries) {
    if (slots > (std::size_t{1} << 60)) capacity_overflow();
    slots *= 2;
  }
  rehash(slots);
}

void DictionaryIndex::rehash(std::size_t slots) {
  if (slots > std::numeric_limits<std::size_t>::max() / sizeof(Slot)) capacity_overflow();
  // From Arrow's pool, as the column's own lists: a large table then sits on the pool's large
  // pages rather than on one page-table entry per 4 KiB.
  uint8_t* bytes = nullptr;
  const auto size = static_cast<int64_t>(slots * sizeof(Slot));
  if (!arrow::default_memory_pool()->Allocate(size, &bytes).ok())
    allocation_failed(slots * sizeof(Slot));
  auto* fresh = reinterpret_cast<Slot*>(bytes);
  for (std::size_t i = 0; i < slots; ++i) fresh[i].length = kEmptyLength;
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < slot_count_; ++i) {
    if (slots_[i].length == kEmptyLength) continue;
    // Entries are already distinct, so the first free slot will do without comparing texts.
    std::size_t j = hash_of(slots_[i]) & mask;
    while (fresh[j].length != kEmptyLength) j = (j + 1) & mask;
    fresh[j] = slots_[i];
  }
  // Frees the array alone; the long texts now belong to the new slots.
  free_slots(slots_, slot_count_);
  slots_ = fresh;
  slot_count_ = slots;
}

void DictionaryIndex::release() noexcept {
  if (slots_ == nullptr) return;
  clear();
  free_slots(slots_, slot_count_);
  slots_ = nullptr;
  slot_count_ = 0;
}

}  // namespace tarvex_core
