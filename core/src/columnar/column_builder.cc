/*
 * Holds one typed column while it is filled: picks the storage for a declared type, appends cells,
 * takes the last one back and reports what is reserved. A `Str` value goes through `append_text`
 * and other values through `append_non_text`; both dispatch on the stored column type, which
 * either keeps the text or parses it into a fixed-width slot. Text columns share the offset
 * helpers, which track 64-bit ends once 32-bit offsets wrap. Dictionary columns turn each text
 * into a key through the index, and the pop path reverses that interning. Popping therefore
 * depends on offsets, validity, text and index having been extended together.
 */
#include "columnar/column_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <arrow/memory_pool.h>
#include <arrow/util/utf8.h>

#include "columnar/column_kinds.h"

namespace tarvex_core {

namespace internal {

// The buffer starts with size 0 and only its capacity is raised, so the caller sees no bytes as
// written yet. The unchecked `ValueUnsafe` relies on control not coming back from
// `allocation_failed`.
std::unique_ptr<arrow::ResizableBuffer> allocate_pool_buffer(int64_t bytes) {
  arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> buffer = arrow::AllocateResizableBuffer(
      0, arrow::kDefaultBufferAlignment, arrow::default_memory_pool());
  if (!buffer.ok()) allocation_failed(static_cast<std::size_t>(bytes));
  reserve_pool_buffer(**buffer, bytes);
  return std::move(buffer).ValueUnsafe();
}

void reserve_pool_buffer(arrow::ResizableBuffer& buffer, int64_t bytes) {
  if (!buffer.Reserve(bytes).ok()) allocation_failed(static_cast<std::size_t>(bytes));
}

// Gives a real buffer object of length zero, for places where a null pointer would not do as "no
// bytes".
std::shared_ptr<arrow::Buffer> empty_arrow_buffer() {
  arrow::Result<std::unique_ptr<arrow::Buffer>> buffer =
      arrow::AllocateBuffer(0, arrow::kDefaultBufferAlignment, arrow::default_memory_pool());
  if (!buffer.ok()) allocation_failed(0);
  return std::shared_ptr<arrow::Buffer>(std::move(buffer).ValueUnsafe());
}

void push_text_end(GrowableList<int32_t>& offsets, WideEnds& wide, uint64_t end) {
  // `offsets` holds one entry more than there are cells, so before the push its size less one is
  // the new cell's row: with {0, 5} the next cell is row 1. This must be read before `push_back`
  // below.
  if (end > kMaxTextBytes && wide.ends.empty()) wide.first_row = offsets.size() - 1;
  // After the first wide end, later ends are recorded too, which keeps `ends` free of gaps and
  // lets a row be found by subtraction.
  if (!wide.ends.empty() || end > kMaxTextBytes) wide.ends.push_back(end);
  // Past the limit the stored offset wraps, as the 32-bit layout forces; readers go through
  // `wide` for those cells, and the finish refuses the column.
  offsets.push_back(static_cast<int32_t>(static_cast<uint32_t>(end)));
}

namespace {

uint64_t cell_end(const GrowableList<int32_t>& offsets, const WideEnds& wide,
                  uint64_t row) noexcept {
  // With `first_row` 7, the end of row 9 is `ends[2]`; rows before 7 still fit their 32-bit
  // offset.
  if (!wide.ends.empty() && row >= wide.first_row) return wide.ends[row - wide.first_row];
  return static_cast<uint64_t>(static_cast<uint32_t>(offsets[row + 1]));
}

}  // namespace

uint64_t pop_text_end(GrowableList<int32_t>& offsets, WideEnds& wide) noexcept {
  // n cells have n + 1 offsets, so the last row is size - 2. Without a cell this would wrap
  // around, which is why callers test for an empty column first.
  const uint64_t last = offsets.size() - 2;
  if (!wide.ends.empty() && last >= wide.first_row) wide.ends.pop_back();
  offsets.pop_back();
  // Read after both lists have shrunk: the previous cell may lie on the other side of the wide
  // limit, and `cell_end` picks the right list for it.
  return last == 0 ? 0 : cell_end(offsets, wide, last - 1);
}

std::pair<uint64_t, uint64_t> text_span(const GrowableList<int32_t>& offsets, const WideEnds& wide,
                                        uint64_t row) noexcept {
  const uint64_t start = row == 0 ? 0 : cell_end(offsets, wide, row - 1);
  return {start, cell_end(offsets, wide, row)};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Arrow's validator reads a table that must be filled once before its first use.
  static const bool table_ready = (arrow::util::InitializeUTF8(), true);
  (void)table_ready;
  return arrow::util::ValidateUTF8(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int64_t>(bytes.size()));
}

}  // namespace internal

namespace {

constexpr uint64_t kStrReservedRows = 1'000'000;
constexpr uint64_t kStrBytesPerRow = 16;

}  // namespace

namespace internal {

// A `Str` yields none here just as a null does, so a caller has to deal with `Str` before asking.
// A timestamp becomes its bare count, since the cell carries no unit or format to render it with.
std::optional<std::string> text_form(const CellValue& value) {
  switch (value.tag()) {
    case CellValue::Tag::Int64:
      return i64_text(value.as_int64());
    case CellValue::Tag::Float64:
      return f64_text(value.as_float64());
    case CellValue::Tag::Bool:
      return bool_text(value.as_bool());
    case CellValue::Tag::Date32:
      return format_date32(value.as_date32());
    case CellValue::Tag::Timestamp:
      return i64_text(value.as_timestamp());
    case CellValue::Tag::Str:
    case CellValue::Tag::Null:
      break;
  }
  return std::nullopt;
}

}  // namespace internal

namespace {

// Calls `take(text)` with the text a value has in a text column, or `null()` when it has none.
template <class Take, class Null>
void with_text_form(const CellValue& value, Take&& take, Null&& null) {
  if (value.tag() == CellValue::Tag::Str) return take(value.text());
  if (value.tag() == CellValue::Tag::Null) return null();
  // `text` lives only until this function returns, so `take` must copy the bytes during the call,
  // as the `append_text` methods of the text columns do.
  const std::optional<std::string> text = internal::text_form(value);
  if (text) return take(std::string_view(*text));
  null();
}

}  // namespace

std::optional<std::string_view> str_value_at(const StrColumn& column, uint64_t row) noexcept {
  if (row >= column.validity.bit_len || !column.validity.is_valid(row)) return std::nullopt;
  const auto [start, end] = internal::text_span(column.offsets, column.wide_ends, row);
  // Checked before the view is formed, so that offsets which disagree with the text give none
  // instead of a view beyond its end.
  if (start > end || end > column.text.size()) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(column.text.data()) + start,
                               end - start);
  if (!internal::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

uint32_t intern_dictionary_value(GrowableList<uint8_t>& dictionary_text,
                                 GrowableList<int32_t>& dictionary_offsets,
                                 DictionaryIndex& dictionary_index, std::string_view text) {
  // One probe serves both the lookup and, on a miss, the insertion.
  const DictionaryProbe probe = DictionaryProbe::of(text);
  if (const uint32_t* key = dictionary_index.find(probe)) return *key;
  return internal::intern_new_text(dictionary_text, dictionary_offsets, dictionary_index, probe);
}

namespace internal {

uint32_t intern_new_text(GrowableList<uint8_t>& dictionary_text,
                         GrowableList<int32_t>& dictionary_offsets,
                         DictionaryIndex& dictionary_index, const DictionaryProbe& probe) {
  // The leading 0 makes size - 1 the number of texts so far: {0, 3, 5} holds two, so the next key
  // is 2. Bytes and offset are appended unconditionally, so calling this for a text already
  // present would give it a second key.
  const auto key = static_cast<uint32_t>(dictionary_offsets.size() - 1);
  dictionary_index.try_emplace(probe, key);
  dictionary_text.append(reinterpret_cast<const uint8_t*>(probe.text.data()), probe.text.size());
  // A text past the 32-bit limit wraps here; the finish checks the text length and refuses it.
  dictionary_offsets.push_back(static_cast<int32_t>(static_cast<uint32_t>(dictionary_text.size())));
  return key;
}

}  // namespace internal

DictionaryColumn DictionaryColumn::with_capacity(uint64_t capacity) {
  DictionaryColumn column;
  column.keys = new_key_buffer(capacity);
  column.dictionary_offsets = GrowableList<int32_t>::with_capacity(1);
  column.dictionary_offsets.push_back(0);
  return column;
}

uint32_t DictionaryColumn::key_of(const DictionaryProbe& probe, bool utf8_checked) {
  if (const uint32_t* key = dictionary_index.find(probe)) [[likely]]
    return *key;
  const uint64_t start = dictionary_text.size();
  const uint32_t key =
      internal::intern_new_text(dictionary_text, dictionary_offsets, dictionary_index, probe);
  // Which cell first holds the new key is for the caller to say; until then it is unknown.
  newest_key_origin.reset();
  // The mark covers a prefix, so it advances only when everything before the new text is already
  // covered. With 10 of 10 bytes known, a 4-byte ASCII text moves it to 14; after one unproven
  // text it stays put, even if later texts are ASCII.
  if (checked_text_bytes == start && (utf8_checked || probe.is_known_ascii())) {
    checked_text_bytes = dictionary_text.size();
  }
  return key;
}

void DictionaryColumn::append_text(std::string_view text) {
  // Taken before `key_of`, because existing keys are all below this number: getting it back means
  // that the text was just interned.
  const auto next_key = static_cast<uint32_t>(dictionary_offsets.size() - 1);
  const uint32_t key = key_of(DictionaryProbe::of(text), false);
  // The cell is not pushed yet, so the current count is its row. Recording it here spares
  // `pop_last_cell` a scan.
  if (key == next_key) newest_key_origin = KeyOrigin{key, keys.cell_count()};
  keys.push_valid(key);
}

void DictionaryColumn::pop_last_cell() noexcept {
  const uint64_t cells = keys.cell_count();
  if (cells == 0) return;
  const uint64_t last = cells - 1;
  // Validity and key are read before the pop removes them.
  const bool valid = keys.validity.is_valid(last);
  const uint32_t key = keys.values[last];
  keys.pop();
  // Keys follow first use, so only the newest text can have come in with the last cell.
  if (!valid || uint64_t{key} + 2 != dictionary_offsets.size()) return;
  if (!newest_key_origin || newest_key_origin->key != key) {
    // Keys interned by other paths are not tracked: find the first holder once.
    newest_key_origin.reset();
    // Costs one pass over the remaining cells, but a holder that is found is remembered, so
    // further pops of the same key need no second scan. Validity is tested too because null cells
    // store key 0, which is also the first text's key.
    for (uint64_t cell = 0; cell < last; ++cell) {
      if (keys.values[cell] == key && keys.validity.is_valid(cell)) {
        newest_key_origin = KeyOrigin{key, cell};
        break;
      }
    }
    if (newest_key_origin) return;
  } else if (newest_key_origin->cell < last) {
    return;
  }
  // Offsets past the 32-bit limit have wrapped; the length of one text has not.
  const uint32_t length = static_cast<uint32_t>(dictionary_offsets[key + 1]) -
                          static_cast<uint32_t>(dictionary_offsets[key]);
  // The newest text is at the tail, so its start follows from the 64-bit text size. The
  // subtraction above works modulo 2^32: ends 4,294,967,290 and 4,294,967,300 are stored as
  // 4,294,967,290 and 4, and still differ by 10.
  const uint64_t start = dictionary_text.size() - length;
  // Erasing comes before truncating because the lookup view points at the very bytes that are
  // about to be dropped.
  dictionary_index.erase(
      std::string_view(reinterpret_cast<const char*>(dictionary_text.data()) + start, length));
  dictionary_text.truncate(start);
  dictionary_offsets.pop_back();
  checked_text_bytes = std::min(checked_text_bytes, start);
  // The newest text is now an earlier one whose first cell is not on record, so a later pop that
  // reaches it has to scan.
  newest_key_origin.reset();
}

namespace {

// The empty column of each kind, with the reservations `new_column_builder` states.
template <class Column>
Column empty_column(uint64_t capacity, const FieldType&) {
  return Column{ValueBuffer<typename KindTraits<Column>::Value>::with_capacity(capacity)};
}
template <>
StrColumn empty_column<StrColumn>(uint64_t capacity, const FieldType&) {
  // The capacity is only a hint here and is capped: 3,000,000 rows reserve 16,000,000 text bytes
  // and 1,000,001 offsets, and the lists grow beyond that as cells arrive.
  const uint64_t rows = std::min(capacity, kStrReservedRows);
  StrColumn column;
  column.text = GrowableList<uint8_t>::with_capacity(kStrBytesPerRow * rows);
  column.offsets = GrowableList<int32_t>::with_capacity(rows + 1);
  column.offsets.push_back(0);
  column.validity = ValidityBitmap::with_capacity(rows);
  return column;
}
template <>
TimestampColumn empty_column<TimestampColumn>(uint64_t capacity, const FieldType& field_type) {
  // The initializers follow the field order of `TimestampColumn`. The format is kept as text for
  // `declared_type` and `capacities`, and in prepared form for parsing.
  return TimestampColumn{ValueBuffer<int64_t>::with_capacity(capacity), field_type.format,
                         field_type.unit, TimestampFormat(field_type.format)};
}
template <>
Decimal128Column empty_column<Decimal128Column>(uint64_t capacity, const FieldType& field_type) {
  return Decimal128Column{ValueBuffer<i128>::with_capacity(capacity), field_type.scale};
}
template <>
DictionaryColumn empty_column<DictionaryColumn>(uint64_t capacity, const FieldType&) {
  return DictionaryColumn::with_capacity(capacity);
}

// The declared type of each kind's column; only timestamps and decimals carry more than a kind.
template <class Column>
FieldType declared_type(const Column&) {
  // For timestamps and decimals the plain overloads below win over this template, so their unit,
  // format or scale is not lost.
  return FieldType::of(KindTraits<Column>::kField);
}
FieldType declared_type(const TimestampColumn& column) {
  return FieldType::timestamp(column.unit, column.format);
}
FieldType declared_type(const Decimal128Column& column) {
  return FieldType::decimal128(column.scale);
}

}  // namespace

ColumnBuilder new_column_builder(uint64_t capacity, const FieldType& field_type) {
  return visit_field_kind(field_type.kind, [&]<class Column>(std::type_identity<Column>) {
    return ColumnBuilder(empty_column<Column>(capacity, field_type));
  });
}

FieldType ColumnBuilder::field_type() const {
  return visit_column(*this, [](const auto& column) { return declared_type(column); });
}

uint64_t ColumnBuilder::cell_count() const noexcept {
  return visit_column(*this, [](const auto& column) { return validity_of(column).bit_len; });
}

void ColumnBuilder::append_value(CellValue&& value) {
  // The value is only read: a borrowed text is copied into the column, an owned one goes away
  // with `value` at the caller.
  if (value.is_str()) [[likely]]
    return append_text(value.text());
  append_non_text(value);
}

namespace {

// One small function per kind, so that the dispatch below is a jump and each kind saves only
// the registers it needs.
template <class Column>
[[gnu::noinline]] void append_text_to(Column& column, std::string_view text) {
  if constexpr (KindTraits<Column>::kText) {
    column.append_text(text);
  } else {
    // A failed parse passes none to `append`, which still adds a cell, a null one; skipping it
    // would shift the later rows against the other columns.
    column.buffer.append(KindTraits<Column>::parser(column)(text));
  }
}

}  // namespace

// The hot path: one parse and one store per cell, no allocation.
void ColumnBuilder::append_text(std::string_view text) {
  visit_column(*this, [text](auto& column) { append_text_to(column, text); });
}

void ColumnBuilder::append_non_text(const CellValue& value) {
  visit_column(*this, [&value]<class Column>(Column& column) {
    if constexpr (KindTraits<Column>::kText) {
      // Exactly one of the two callbacks runs, so one value makes one cell.
      with_text_form(
          value, [&](std::string_view text) { column.append_text(text); },
          [&] { column.append_null(); });
    } else {
      column.buffer.append(stored_value_of<Column>(value, KindTraits<Column>::parser(column)));
    }
  });
}

void ColumnBuilder::append_null() {
  visit_column(*this, []<class Column>(Column& column) {
    if constexpr (KindTraits<Column>::kText) {
      column.append_null();
    } else {
      column.buffer.push_null();
    }
  });
}

void ColumnBuilder::pop_last_row() noexcept {
  visit_column(*this, []<class Column>(Column& column) {
    if constexpr (std::is_same_v<Column, StrColumn>) {
      // Must come before `pop_text_end`, which needs a cell to remove.
      if (column.validity.bit_len == 0) return;
      column.validity.pop();
      column.text.truncate(internal::pop_text_end(column.offsets, column.wide_ends));
      // Left above the text length, the mark would also cover bytes appended later that nobody has
      // checked: with 8 known bytes and a pop back to 5, it becomes 5.
      column.checked_text_bytes = std::min(column.checked_text_bytes, column.text.size());
    } else if constexpr (std::is_same_v<Column, DictionaryColumn>) {
      column.pop_last_cell();
    } else {
      column.buffer.pop();
    }
  });
}

std::optional<std::string_view> ColumnBuilder::str_value_at(uint64_t row) const noexcept {
  const auto* column = std::get_if<StrColumn>(&column_);
  if (column == nullptr) return std::nullopt;
  // The namespace is spelled out because inside the class the member of the same name hides the
  // free function.
  return tarvex_core::str_value_at(*column, row);
}

namespace {

template <class T>
void add_list(ColumnCapacities& out, const GrowableList<T>& list) {
  // There is no bounds check: `list_storage` has four slots and a dictionary column fills all of
  // them, so reporting a fifth list means enlarging the array. The call order below is the order
  // in which readers of `lists()` see the entries.
  out.list_storage[out.list_count++] = ListCapacity{list.capacity(), sizeof(T)};
}

template <class T>
void add_buffer(ColumnCapacities& out, const ValueBuffer<T>& buffer) {
  add_list(out, buffer.values);
  add_list(out, buffer.validity.bytes);
}

}  // namespace

ColumnCapacities ColumnBuilder::capacities() const noexcept {
  ColumnCapacities out;
  visit_column(*this, [&](const auto& column) {
    using Column = std::decay_t<decltype(column)>;
    if constexpr (std::is_same_v<Column, StrColumn>) {
      add_list(out, column.text);
      add_list(out, column.offsets);
      add_list(out, column.validity.bytes);
    } else if constexpr (std::is_same_v<Column, DictionaryColumn>) {
      add_buffer(out, column.keys);
      add_list(out, column.dictionary_text);
      add_list(out, column.dictionary_offsets);
      out.dictionary_index_capacity = column.dictionary_index.capacity();
      out.dictionary_index_text_bytes = column.index_text_bytes();
    } else {
      add_buffer(out, column.buffer);
      if constexpr (std::is_same_v<Column, TimestampColumn>) {
        if (column.format) out.format_length = column.format->size();
      }
    }
  });
  return out;
}

}  // namespace tarvex_core
