// The bulk appends of the column builders: one kernel per column kind takes a whole run of text
// rows, leaving the cells that its single appends leave row by row.

#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "columnar/column_builder.h"
#include "columnar/column_kinds.h"
#include "fault.h"

namespace tarvex_core {

namespace {

using internal::RunTexts;

constexpr const char* kDisorderedOffsets = "the offsets of a text run decrease";

template <class T>
uint64_t grown_capacity(const GrowableList<T>& list, uint64_t count, bool exact) {
  if (exact) return list.size() + count;
  return GrowableList<T>::capacity_after_pushes(list.size(), list.capacity(), count);
}

// The runs of rows that hold a text, in row order; a span of count 0 ends them.
struct ValidSpan {
  uint64_t first;
  uint64_t count;
};
class ValidSpans {
 public:
  template <class Offset>
  explicit ValidSpans(const RunTexts<Offset>& run) : rows_(run.rows) {
    // Without a bitmap every row holds a text; the reader must not be made over none.
    if (run.validity != nullptr) {
      reader_.emplace(run.validity, run.validity_bit, static_cast<int64_t>(rows_));
    }
  }
  ValidSpan next() noexcept {
    if (!reader_) return {0, std::exchange(rows_, 0)};
    const arrow::internal::SetBitRun found = reader_->NextRun();
    return {static_cast<uint64_t>(found.position), static_cast<uint64_t>(found.length)};
  }

 private:
  std::optional<arrow::internal::SetBitRunReader> reader_;
  uint64_t rows_;
};

// The validity bits of a run appended to a bitmap, grown as the bitmap's own pushes would grow it
// (or exactly): the run's bits are copied a word at a time (all set for a run without a bitmap);
// a cell that turns out null is cleared afterwards, and the caller counts the nulls.
class RunValidity {
 public:
  template <class Offset>
  RunValidity(ValidityBitmap& bitmap, const RunTexts<Offset>& run, bool exact)
      : bitmap_(bitmap), first_(bitmap.bit_len), rows_(run.rows) {
    GrowableList<uint8_t>& bytes = bitmap.bytes;
    const uint64_t total = (first_ + rows_ + 7) / 8;
    const uint64_t added = total - bytes.size();
    bytes.reserve_total(exact ? total
                              : GrowableList<uint8_t>::capacity_after_pushes(
                                    bytes.size(), bytes.capacity(), added));
    std::memset(bytes.end_data(), 0, added);
    bytes.extend_written(added);
    out_ = bytes.data();
    const auto first = static_cast<int64_t>(first_);
    const auto rows = static_cast<int64_t>(rows_);
    if (run.validity == nullptr) {
      arrow::bit_util::SetBitsTo(out_, first, rows, true);
    } else {
      // The copy may touch the bits around the range, which the bitmap's invariants fix: the
      // earlier bits of the first byte are kept, the bits past the end are 0.
      const uint8_t low_mask = static_cast<uint8_t>((1u << (first_ % 8)) - 1);
      const uint8_t kept = out_[first_ / 8] & low_mask;
      arrow::internal::CopyBitmap(run.validity, run.validity_bit, rows, out_, first);
      out_[first_ / 8] = static_cast<uint8_t>((out_[first_ / 8] & ~low_mask) | kept);
      const uint64_t end = first_ + rows_;
      if (end % 8 != 0) out_[end / 8] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
    }
  }
  void clear(uint64_t i) noexcept {
    const uint64_t bit = first_ + i;
    out_[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
  }
  /// Counts the run's cells in, `nulls` of them null.
  void finish(uint64_t nulls) noexcept {
    bitmap_.bit_len = first_ + rows_;
    bitmap_.null_count += nulls;
  }

 private:
  ValidityBitmap& bitmap_;
  uint64_t first_;
  uint64_t rows_;
  uint8_t* out_ = nullptr;
};

// A fixed-width column: `parse(text, slot)` stores the value of a text cell and says whether it
// had one; a null row and a text that gives none store 0. Returns the first row whose text gave
// none, or kNoRow.
template <class T, class Offset, class Parse>
uint64_t append_parsed(ValueBuffer<T>& buffer, const RunTexts<Offset>& run, Parse&& parse) {
  GrowableList<T>& values = buffer.values;
  values.reserve_total(grown_capacity(values, run.rows, false));
  T* out = values.end_data();
  uint64_t refused = kNoRow;
  uint64_t nulls = 0;
  RunValidity bits(buffer.validity, run, false);
  uint64_t next = 0;  // the first row not written yet
  // A plain loop over the spans rather than a visitor, so that the counters stay in registers
  // across the parser's call.
  ValidSpans spans(run);
  for (ValidSpan span = spans.next(); span.count != 0; span = spans.next()) {
    std::fill(out + next, out + span.first, T{});
    nulls += span.first - next;
    const uint64_t end = span.first + span.count;
    for (uint64_t i = span.first; i < end; ++i) {
      // The value goes straight to its slot (0 for a miss): an optional handed back through
      // the kernel would make a round trip through the stack for every row.
      if (parse(run.text(i), out[i])) [[likely]]
        continue;
      bits.clear(i);
      ++nulls;
      if (refused == kNoRow) refused = i;
    }
    next = end;
  }
  std::fill(out + next, out + run.rows, T{});
  nulls += run.rows - next;
  bits.finish(nulls);
  values.extend_written(run.rows);
  return refused;
}

// Copies `count` bytes and returns the OR of all of them, so that the copy tells whether the
// text is ASCII.
uint8_t copy_ored(uint8_t* out, const uint8_t* in, uint64_t count) noexcept {
  uint64_t i = 0;
  uint64_t ored = 0;
#if defined(__SSE2__)
  __m128i wide = _mm_setzero_si128();
  for (; i + 32 <= count; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
    wide = _mm_or_si128(wide, _mm_or_si128(a, b));
  }
  uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), wide);
  ored = halves[0] | halves[1];
#endif
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    std::memcpy(out + i, &word, 8);
    ored |= word;
  }
  for (; i < count; ++i) {
    out[i] = in[i];
    ored |= in[i];
  }
  ored |= ored >> 32;
  ored |= ored >> 16;
  ored |= ored >> 8;
  return static_cast<uint8_t>(ored);
}

// Copies the bytes of a text span; with `ored` set, ORs them into it as well.
void copy_span(uint8_t* out, const char* in, int64_t bytes, uint8_t* ored) noexcept {
  if (bytes <= 0) return;  // an empty input may come without a data buffer
  const auto* from = reinterpret_cast<const uint8_t*>(in);
  if (ored != nullptr) {
    *ored |= copy_ored(out, from, static_cast<uint64_t>(bytes));
  } else {
    std::memcpy(out, from, static_cast<std::size_t>(bytes));
  }
}

// Writes out[i] = in[i + 1] - shift for `count` rows (the end offsets of rows 0.. moved by the
// bytes the output loses) and answers whether those offsets never decrease and stay
// non-negative, in[0] included. 32-bit input goes four offsets a step.
[[gnu::always_inline]] inline bool rebase_offsets(const int32_t* in, uint64_t count, int64_t shift,
                                                  int32_t* out) noexcept {
  uint64_t i = 0;
  // Of non-negative offsets, a difference cannot wrap: a sign bit in `bad` means disorder.
  uint32_t bad = static_cast<uint32_t>(in[0]);
  const auto by = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(shift)));
#if defined(__SSE2__)
  const __m128i moved = _mm_set1_epi32(by);
  __m128i wide = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
    wide = _mm_or_si128(wide, _mm_or_si128(after, _mm_sub_epi32(after, before)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi32(after, moved));
  }
  if ((_mm_movemask_epi8(wide) & 0x8888) != 0) bad |= 0x80000000u;
#endif
  for (; i < count; ++i) {
    const int32_t after = in[i + 1];
    bad |= static_cast<uint32_t>(after) | static_cast<uint32_t>(after - in[i]);
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(by));
  }
  return (bad & 0x80000000u) == 0;
}

[[gnu::always_inline]] inline bool rebase_offsets(const int64_t* in, uint64_t count, int64_t shift,
                                                  int32_t* out) noexcept {
  uint64_t bad = static_cast<uint64_t>(in[0]);
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t after = in[i + 1];
    bad |= static_cast<uint64_t>(after) | static_cast<uint64_t>(after - in[i]);
    out[i] = static_cast<int32_t>(after - shift);
  }
  return (bad >> 63) == 0;
}

}  // namespace

template <class Offset>
bool StrColumn::append_text_run(const RunTexts<Offset>& run, bool utf8_checked, bool exact) {
  if (exceeds_offset_limit()) return false;
  const Offset* in = run.offsets;
  const auto first = static_cast<int64_t>(in[0]);
  const auto last = static_cast<int64_t>(in[run.rows]);
  if (first < 0 || last < first) fault(kDisorderedOffsets);

  // The bytes null rows hold lie between the runs of valid rows; only those runs are visited.
  int64_t null_bytes = 0;
  uint64_t nulls = 0;
  if (run.validity != nullptr) {
    uint64_t next = 0;
    ValidSpans spans(run);
    for (ValidSpan span = spans.next(); span.count != 0; span = spans.next()) {
      null_bytes += static_cast<int64_t>(in[span.first]) - static_cast<int64_t>(in[next]);
      nulls += span.first - next;
      next = span.first + span.count;
    }
    null_bytes += last - static_cast<int64_t>(in[next]);
    nulls += run.rows - next;
  }
  const int64_t added = last - first - null_bytes;
  if (added < 0 || null_bytes < 0) fault(kDisorderedOffsets);
  const uint64_t start = text.size();
  const uint64_t size = start + static_cast<uint64_t>(added);
  if (size > kMaxTextBytes) return false;

  text.reserve_total(exact ? size
                           : GrowableList<uint8_t>::capacity_after_append(
                                 start, text.capacity(), static_cast<uint64_t>(added)));
  offsets.reserve_total(grown_capacity(offsets, run.rows, exact));
  RunValidity bits(validity, run, exact);
  uint8_t* out_text = text.end_data();
  int32_t* out = offsets.end_data();
  // Text known to be UTF-8, or found ASCII while it is copied, spares the finish its check.
  uint8_t ored = 0;
  uint8_t* ascii_test = utf8_checked ? nullptr : &ored;
  bool ordered = true;
  int64_t shift = first - static_cast<int64_t>(start);  // what an input offset loses
  if (null_bytes == 0) {
    copy_span(out_text, run.data + first, added, ascii_test);
    ordered = rebase_offsets(in, run.rows, shift, out);
  } else {
    // Each run of valid rows is one span of bytes; a null row repeats the end before it.
    int64_t written = 0;
    uint64_t next = 0;
    auto skip_nulls = [&](uint64_t upto) {
      const auto end = static_cast<int32_t>(static_cast<int64_t>(start) + written);
      std::fill(out + next, out + upto, end);
      const int64_t skipped = static_cast<int64_t>(in[upto]) - static_cast<int64_t>(in[next]);
      if (skipped < 0) fault(kDisorderedOffsets);
      shift += skipped;
    };
    ValidSpans spans(run);
    for (ValidSpan span = spans.next(); span.count != 0; span = spans.next()) {
      skip_nulls(span.first);
      const auto from = static_cast<int64_t>(in[span.first]);
      const auto to = static_cast<int64_t>(in[span.first + span.count]);
      if (to < from || written + (to - from) > added) fault(kDisorderedOffsets);
      copy_span(out_text + written, run.data + from, to - from, ascii_test);
      written += to - from;
      ordered &= rebase_offsets(in + span.first, span.count, shift, out + span.first);
      next = span.first + span.count;
    }
    skip_nulls(run.rows);
  }
  if (!ordered) fault(kDisorderedOffsets);
  bits.finish(nulls);
  text.extend_written(static_cast<uint64_t>(added));
  offsets.extend_written(run.rows);
  const bool known_utf8 = utf8_checked || ored < 0x80;
  if (known_utf8 && checked_text_bytes == start) checked_text_bytes = size;
  return true;
}

namespace {

// A small direct-mapped memory of keys in front of a dictionary's index, kept by the column from
// run to run: a slot picked from the text's length and its outer bytes names a key whose text is
// compared with the dictionary's own bytes, which spares the index lookup (and its unpredictable
// probe) for the texts the runs repeat; a miss goes to the index. Texts mostly new or scattered,
// which would only add a read per row, stop it being consulted. Keys, dictionary and index come
// out as single appends leave them.
class RecentKeys {
 public:
  explicit RecentKeys(internal::RecentKeyMemory& memory) : memory_(memory) {
    if (memory_.slots.empty()) memory_.slots.assign(kSlots, 0);
  }
  uint32_t key_of(DictionaryColumn& column, std::string_view text, bool utf8_checked) {
    if (!memory_.consulted) return column.key_of(DictionaryProbe::of(text), utf8_checked);
    if (++memory_.lookups == kTrialLookups) {
      memory_.consulted = memory_.misses * 4 < memory_.lookups;
    }
    uint32_t& slot = memory_.slots[slot_of(text)];
    const uint32_t remembered = slot;
    // A key the dictionary no longer holds (a popped cell took its text) is only a miss; offsets
    // read as written while the dictionary text fits them.
    if (remembered != 0 && remembered < column.dictionary_offsets.size() &&
        column.dictionary_text.size() <= kMaxTextBytes) {
      const uint32_t key = remembered - 1;
      const auto begin = static_cast<uint64_t>(column.dictionary_offsets[key]);
      const auto end = static_cast<uint64_t>(column.dictionary_offsets[key + 1]);
      const std::string_view known(
          reinterpret_cast<const char*>(column.dictionary_text.data()) + begin, end - begin);
      if (internal::bytes_equal(known, text)) return key;
    }
    ++memory_.misses;
    const uint32_t key = column.key_of(DictionaryProbe::of(text), utf8_checked);
    slot = key + 1;  // a key of 2^32 - 1 wraps to "empty", which is only a miss
    return key;
  }

 private:
  static constexpr std::size_t kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  // Lookups after which a memory that misses one in four or more is given up.
  static constexpr uint64_t kTrialLookups = 8192;

  static std::size_t slot_of(std::string_view text) noexcept {
    uint64_t head = 0;
    uint64_t tail = 0;
    if (text.size() >= 8) {
      std::memcpy(&head, text.data(), 8);
      std::memcpy(&tail, text.data() + text.size() - 8, 8);
    } else if (!text.empty()) {
      std::memcpy(&head, text.data(), text.size());
    }
    const uint64_t mixed = (head ^ (tail * 0xc2b2ae3d27d4eb4fULL) ^ text.size());
    return static_cast<std::size_t>((mixed * 0x9e3779b97f4a7c15ULL) >> (64 - kSlotBits));
  }

  internal::RecentKeyMemory& memory_;
};

}  // namespace

template <class Offset>
void DictionaryColumn::append_text_run(const RunTexts<Offset>& run, bool utf8_checked) {
  // Interned in row order, as single appends would; a null cell's key is 0.
  RecentKeys recent(recent_keys);
  (void)append_parsed(keys, run, [&](std::string_view text, uint32_t& key) {
    key = recent.key_of(*this, text, utf8_checked);
    return true;
  });
}

template bool StrColumn::append_text_run(const RunTexts<int32_t>&, bool, bool);
template bool StrColumn::append_text_run(const RunTexts<int64_t>&, bool, bool);
template void DictionaryColumn::append_text_run(const RunTexts<int32_t>&, bool);
template void DictionaryColumn::append_text_run(const RunTexts<int64_t>&, bool);

namespace {

// Stores a parse's value, or 0 for none, and says whether there was one.
template <class T>
bool stored(const std::optional<T>& parsed, T& slot) noexcept {
  slot = parsed.value_or(T{});
  return parsed.has_value();
}

// One kernel per kind, beside the kind's single `append_text`.
template <class Offset>
TextRunOutcome append_run_to(StrColumn& column, const RunTexts<Offset>& run, bool utf8_checked,
                             bool exact) {
  return {column.append_text_run(run, utf8_checked, exact), kNoRow};
}
template <class Offset>
TextRunOutcome append_run_to(DictionaryColumn& column, const RunTexts<Offset>& run,
                             bool utf8_checked, bool) {
  column.append_text_run(run, utf8_checked);
  return {};
}
// A fixed-width kind: its parser, made once for the run, reads every text.
template <class Column, class Offset>
TextRunOutcome append_run_to(Column& column, const RunTexts<Offset>& run, bool, bool) {
  using Value = typename KindTraits<Column>::Value;
  const auto parse = KindTraits<Column>::parser(column);
  return {true, append_parsed(column.buffer, run, [&](std::string_view t, Value& v) noexcept {
            return stored(parse(t), v);
          })};
}

}  // namespace

TextRunOutcome ColumnBuilder::append_text_run(const TextRun& run, uint64_t expected_cells) {
  if (run.end <= run.begin) return {};
  const auto rows = static_cast<uint64_t>(run.end - run.begin);
  // Only the run that reaches the expected count is sized exactly: were every later one too, a
  // column whose expectation falls short would be copied once per run.
  const uint64_t cells = cell_count();
  const bool exact = cells < expected_cells && cells + rows >= expected_cells;
  return internal::with_run_texts(run, [&](const auto& texts) {
    return visit_column(
        *this, [&](auto& column) { return append_run_to(column, texts, run.utf8_checked, exact); });
  });
}

}  // namespace tarvex_core
