// Runs of text rows taken column-wise, for builders whose rows need nothing but the append.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "columnar/scalar_parse/scalar_parse.h"
#include "engine/table_builder/predicates/projection.h"
#include "engine/table_builder/table_builder.h"
#include "fault.h"

namespace tarvex_core {

namespace {

// The texts of a run, row i counted from the run's first row.
template <class Offset>
struct RunTexts {
  const char* data;
  const Offset* offsets;  // of the run's first row
  const uint8_t* validity;
  int64_t validity_bit;  // of the run's first row
  uint64_t rows;

  [[nodiscard]] bool is_valid(uint64_t i) const noexcept {
    if (validity == nullptr) return true;
    const uint64_t bit = static_cast<uint64_t>(validity_bit) + i;
    return (validity[bit / 8] >> (bit % 8)) & 1u;
  }
  [[nodiscard]] std::string_view text(uint64_t i) const noexcept {
    return {data + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
  }
};

// Appends the validity bits of a run (every bit set for a run without a bitmap), growing the
// bytes as bit-wise pushes would; a cell that turns out null is cleared afterwards.
class BitAppender {
 public:
  template <class Offset>
  BitAppender(ValidityBitmap& bitmap, const RunTexts<Offset>& run)
      : bitmap_(bitmap), first_(bitmap.bit_len), rows_(run.rows) {
    GrowableList<uint8_t>& bytes = bitmap.bytes;
    const uint64_t total = (first_ + rows_ + 7) / 8;
    const uint64_t added = total - bytes.size();
    bytes.reserve_total(
        GrowableList<uint8_t>::capacity_after_pushes(bytes.size(), bytes.capacity(), added));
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
  ~BitAppender() {
    const int64_t valid = arrow::internal::CountSetBits(out_, static_cast<int64_t>(first_),
                                                        static_cast<int64_t>(rows_));
    bitmap_.bit_len = first_ + rows_;
    bitmap_.null_count += rows_ - static_cast<uint64_t>(valid);
  }

 private:
  ValidityBitmap& bitmap_;
  uint64_t first_;
  uint64_t rows_;
  uint8_t* out_ = nullptr;
};

// An empty input may come without a data buffer.
void copy_span(uint8_t* out, const char* in, int64_t bytes) noexcept {
  if (bytes > 0) std::memcpy(out, in, static_cast<std::size_t>(bytes));
}

constexpr uint64_t kNoFailure = ~uint64_t{0};

// A small direct-mapped memory of keys in front of a dictionary's index, for one run: a slot
// picked from the text's length and its outer bytes names a key whose text is compared with the
// dictionary's own bytes; a miss interns as usual. It only spares index lookups, so keys,
// dictionary and index come out as cell-by-cell appends leave them.
class RecentKeys {
 public:
  uint32_t key_of(DictionaryColumn& column, std::string_view text) {
    const std::size_t slot = slot_of(text);
    const uint32_t remembered = keys_[slot];
    // Offsets read as written while the dictionary text fits them.
    if (remembered != 0 && column.dictionary_text.size() <= kMaxTextBytes) {
      const uint32_t key = remembered - 1;
      const auto begin = static_cast<uint64_t>(column.dictionary_offsets[key]);
      const auto end = static_cast<uint64_t>(column.dictionary_offsets[key + 1]);
      if (end - begin == text.size() &&
          (text.empty() ||
           std::memcmp(column.dictionary_text.data() + begin, text.data(), text.size()) == 0)) {
        return key;
      }
    }
    const uint32_t key = intern_dictionary_value(column.dictionary_text, column.dictionary_offsets,
                                                 column.dictionary_index, text);
    keys_[slot] = key + 1;  // a key of 2^32 - 1 wraps to "empty", which is only a miss
    return key;
  }

 private:
  static constexpr std::size_t kSlotBits = 8;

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

  std::array<uint32_t, std::size_t{1} << kSlotBits> keys_{};
};

// A fixed-width column: `parse(text)` gives the optional value of a text cell. Returns the first
// row whose text gave a null, or kNoFailure.
template <class T, class Offset, class Parse>
uint64_t append_parsed(ValueBuffer<T>& buffer, const RunTexts<Offset>& run, Parse&& parse) {
  GrowableList<T>& values = buffer.values;
  values.reserve_total(
      GrowableList<T>::capacity_after_pushes(values.size(), values.capacity(), run.rows));
  T* out = values.end_data();
  uint64_t failure = kNoFailure;
  {
    BitAppender bits(buffer.validity, run);
    for (uint64_t i = 0; i < run.rows; ++i) {
      if (!run.is_valid(i)) {
        out[i] = T{};
        continue;
      }
      const std::optional<T> value = parse(run.text(i));
      if (value) [[likely]] {
        out[i] = *value;
      } else {
        out[i] = T{};
        bits.clear(i);
        if (failure == kNoFailure) failure = i;
      }
    }
  }
  values.extend_written(run.rows);
  return failure;
}

// A text column: the text of the valid rows copied in spans, offsets rebased. False, with nothing
// changed, when the text would pass the 32-bit offsets.
template <class Offset>
bool append_texts(StrColumn& column, const RunTexts<Offset>& run, bool utf8_checked) {
  if (column.exceeds_offset_limit()) return false;
  // The text the valid rows add, and their longest text.
  const auto first = static_cast<int64_t>(run.offsets[0]);
  const auto last = static_cast<int64_t>(run.offsets[run.rows]);
  int64_t added = last - first;
  int64_t longest = 0;
  for (uint64_t i = 0; i < run.rows; ++i) {
    const auto length = static_cast<int64_t>(run.offsets[i + 1] - run.offsets[i]);
    if (run.is_valid(i)) {
      longest = std::max(longest, length);
    } else {
      added -= length;
    }
  }
  const uint64_t start = column.text.size();
  const uint64_t size = start + static_cast<uint64_t>(added);
  if (size > kMaxTextBytes) return false;

  // The capacity the cell-by-cell appends would reach. While no text is longer than a capacity
  // of at least 8, each append that does not fit exactly doubles it; otherwise every cell's
  // growth is followed.
  uint64_t capacity = column.text.capacity();
  if (size > capacity && capacity >= 8 && static_cast<uint64_t>(longest) <= capacity) {
    while (capacity < size) capacity *= 2;
  } else if (size > capacity) {
    uint64_t at = start;
    for (uint64_t i = 0; i < run.rows; ++i) {
      if (!run.is_valid(i)) continue;
      const auto length = static_cast<uint64_t>(run.offsets[i + 1] - run.offsets[i]);
      capacity = GrowableList<uint8_t>::capacity_after_append(at, capacity, length);
      at += length;
    }
  }
  column.text.reserve_total(capacity);
  GrowableList<int32_t>& offsets = column.offsets;
  offsets.reserve_total(
      GrowableList<int32_t>::capacity_after_pushes(offsets.size(), offsets.capacity(), run.rows));

  uint8_t* text = column.text.end_data();
  int32_t* out = offsets.end_data();
  const BitAppender bits(column.validity, run);
  if (added == last - first) {
    // No null row holds bytes: one copy, and every offset moves by the same amount.
    copy_span(text, run.data + first, added);
    const int64_t shift = first - static_cast<int64_t>(start);
    for (uint64_t i = 0; i < run.rows; ++i) {
      out[i] = static_cast<int32_t>(static_cast<int64_t>(run.offsets[i + 1]) - shift);
    }
  } else {
    // Input bytes of valid rows stand back to back between null rows that hold bytes; each such
    // span is copied at once. `shift` is what the input offset loses on the way out.
    int64_t span_begin = first;
    int64_t written = 0;
    int64_t shift = first - static_cast<int64_t>(start);
    for (uint64_t i = 0; i < run.rows; ++i) {
      const auto from = static_cast<int64_t>(run.offsets[i]);
      const auto to = static_cast<int64_t>(run.offsets[i + 1]);
      if (!run.is_valid(i) && to != from) {
        copy_span(text + written, run.data + span_begin, from - span_begin);
        written += from - span_begin;
        shift += to - from;
        span_begin = to;
      }
      out[i] = static_cast<int32_t>(to - shift);
    }
    copy_span(text + written, run.data + span_begin, last - span_begin);
  }
  column.text.extend_written(static_cast<uint64_t>(added));
  offsets.extend_written(run.rows);
  if (utf8_checked && column.checked_text_bytes == start) column.checked_text_bytes = size;
  return true;
}

}  // namespace

uint64_t TableBuilder::text_run_column(std::string_view field) const {
  if (memory_budget_ || pending_row_ != nullptr || observer_ != nullptr || frozen_schema_) {
    return kNoColumn;
  }
  if (columns_.size() != 1 || seen_.size() != 1 || seen_[0] != 0) return kNoColumn;
  // A column holding a cell of an unended row would have it replaced by the row protocol.
  if (columns_[0].cell_count() != rows_accepted_) return kNoColumn;
  const TableBuilderOptions& opts = *options_;
  std::optional<std::string_view> output = field;
  if (!opts.projects_nothing()) output = tarvex_core::output_name(opts, field);
  if (!output) return kNoColumn;
  const uint64_t* found = name_index_.find(*output);
  if (found == nullptr) return kNoColumn;
  return *found;
}

void TableBuilder::push_text_rows(std::string_view field, const TextRun& run) {
  if (run.end <= run.begin) return;
  const uint64_t column = text_run_column(field);
  if (column != kNoColumn) {
    const bool taken = run.offsets != nullptr
                           ? push_text_run(field, column, run, run.offsets + run.begin)
                           : push_text_run(field, column, run, run.large_offsets + run.begin);
    if (taken) return;
  }
  const char* data = reinterpret_cast<const char*>(run.data);
  for (int64_t row = run.begin; row < run.end; ++row) {
    begin_row();
    const int64_t bit = run.validity_offset + row;
    if (run.validity == nullptr || ((run.validity[bit / 8] >> (bit % 8)) & 1u) != 0) {
      const int64_t from = run.offsets != nullptr ? run.offsets[row] : run.large_offsets[row];
      const int64_t to = run.offsets != nullptr ? run.offsets[row + 1] : run.large_offsets[row + 1];
      push_value(field, CellValue::borrowed(
                            std::string_view(data + from, static_cast<std::size_t>(to - from))));
    }
    end_row();
  }
}

template <class Offset>
bool TableBuilder::push_text_run(std::string_view field, uint64_t column, const TextRun& run,
                                 const Offset* offsets) {
  const RunTexts<Offset> texts{reinterpret_cast<const char*>(run.data), offsets, run.validity,
                               run.validity_offset + run.begin,
                               static_cast<uint64_t>(run.end - run.begin)};
  uint64_t first_valid = kNoFailure;
  for (uint64_t i = 0; i < texts.rows; ++i) {
    if (texts.is_valid(i)) {
      first_valid = i;
      break;
    }
  }

  ColumnBuilder& builder = columns_[column];
  uint64_t failure = kNoFailure;
  bool taken = true;
  std::visit(
      [&](auto& target) {
        using Column = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<Column, StrColumn>) {
          taken = append_texts(target, texts, run.utf8_checked);
        } else if constexpr (std::is_same_v<Column, DictionaryColumn>) {
          // Interned in row order, as cell-by-cell appends would; a null cell's key is 0.
          RecentKeys recent;
          (void)append_parsed(target.keys, texts, [&](std::string_view t) {
            return std::optional<uint32_t>(recent.key_of(target, t));
          });
        } else if constexpr (std::is_same_v<Column, Int64Column>) {
          failure = append_parsed(target.buffer, texts,
                                  [](std::string_view t) noexcept { return parse_i64(t); });
        } else if constexpr (std::is_same_v<Column, Float64Column>) {
          failure = append_parsed(target.buffer, texts,
                                  [](std::string_view t) noexcept { return parse_f64(t); });
        } else if constexpr (std::is_same_v<Column, BoolColumn>) {
          failure = append_parsed(target.buffer, texts,
                                  [](std::string_view t) noexcept -> std::optional<uint8_t> {
                                    const uint8_t value = parse_bool_exact(t);
                                    if (value > 1) return std::nullopt;
                                    return value;
                                  });
        } else if constexpr (std::is_same_v<Column, Date32Column>) {
          failure = append_parsed(target.buffer, texts,
                                  [](std::string_view t) noexcept { return parse_date32(t); });
        } else if constexpr (std::is_same_v<Column, TimestampColumn>) {
          const TimestampFormat& format = target.prepared_format;
          const TimeUnit unit = target.unit;
          failure = append_parsed(target.buffer, texts, [&](std::string_view t) noexcept {
            return parse_timestamp(t, unit, format);
          });
        } else {
          static_assert(std::is_same_v<Column, Decimal128Column>);
          const uint8_t scale = target.scale;
          failure = append_parsed(target.buffer, texts, [&](std::string_view t) noexcept {
            return parse_decimal128(t, scale);
          });
        }
      },
      builder.column());
  if (!taken) return false;

  // What the row protocol leaves besides the cells: the field's route and the first row's entry
  // from the first text, the first strict-typing failure, then the counters.
  const uint64_t base = rows_accepted_;
  if (first_valid != kNoFailure) {
    if (routes_.empty() || routes_[0].field != field) (void)resolve_field(field, 0);
    if (base == 0 && first_valid == 0) {
      cells_in_row_ = 0;
      record_first_row_entry(column);
    }
  }
  if (failure != kNoFailure && strict_types_on_ && !pending_error_ &&
      strict_types_[column] != nullptr) {
    rows_accepted_ = base + failure;
    record_strict_failure(column, texts.text(failure));
  }
  rows_accepted_ = base + texts.rows;
  rows_committed_ += texts.rows;
  const bool last_valid = texts.is_valid(texts.rows - 1);
  cells_in_row_ = last_valid ? 1 : 0;
  push_position_ = last_valid ? 1 : 0;
  return true;
}

}  // namespace tarvex_core
