#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "columnar/cell_value.h"
#include "columnar/dictionary_index.h"
#include "columnar/field_type.h"
#include "columnar/growable_list.h"
#include "columnar/scalar_parse/scalar_parse.h"
#include "columnar/text_run.h"
#include "columnar/value_buffer.h"

namespace tarvex_core {

/// The eight kinds of column builder, in tag order (the index of `ColumnBuilder::Kinds`).
enum class ColumnKind : uint8_t {
  Str = 0,
  Int64 = 1,
  Float64 = 2,
  Bool = 3,
  Date32 = 4,
  Timestamp = 5,
  Decimal128 = 6,
  Dictionary = 7,
};

/// Signed 32-bit offsets address at most this many bytes of text in one column.
inline constexpr uint64_t kMaxTextBytes = 2'147'483'647;

/// No row: the run row of a `TextRunOutcome` when every text of the run gave a value.
inline constexpr uint64_t kNoRow = ~uint64_t{0};

/// What a run of text cells did to a column.
struct TextRunOutcome {
  /// False when the column cannot take the run in one piece (a text column whose text would pass
  /// its offset limit); nothing changed then, and the cells go one by one.
  bool taken = true;
  /// The first row of the run, counted from its first row, whose text gave a null cell because it
  /// does not parse as the column's kind; `kNoRow` for none.
  uint64_t first_refused = kNoRow;
};

namespace internal {

/// The true 64-bit end offsets of the cells of a text column whose text has passed
/// `kMaxTextBytes`: cells from `first_row` on have wrapped 32-bit offsets, and their ends are kept
/// here so that the column can still be read and popped. Empty while the text fits.
struct WideEnds {
  uint64_t first_row = 0;
  std::vector<uint64_t> ends;
};

/// Records `end` (the text length after the cell) as the next cell's end offset: in `offsets` as
/// a 32-bit number (wrapped when it passes the limit) and in `wide` once it does.
void push_text_end(GrowableList<int32_t>& offsets, WideEnds& wide, uint64_t end);
/// Removes the last cell's end offset (there must be a cell) and returns the text length the
/// column had before that cell.
uint64_t pop_text_end(GrowableList<int32_t>& offsets, WideEnds& wide) noexcept;
/// The byte span [start, end) of cell `row` (below the cell count), read through `wide` for the
/// cells whose offsets wrapped.
[[nodiscard]] std::pair<uint64_t, uint64_t> text_span(const GrowableList<int32_t>& offsets,
                                                      const WideEnds& wide, uint64_t row) noexcept;
/// Whether the bytes are valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

/// The text a value that is not a `Str` makes in a text or dictionary column (see
/// `append_value`); none is a null cell.
[[nodiscard]] std::optional<std::string> text_form(const CellValue& value);

/// What runs of text rows into a dictionary column remember between runs: a small direct-mapped
/// memory of recent keys (key + 1 per slot, 0 for none; allocated by the first run), and whether
/// it is still worth consulting.
struct RecentKeyMemory {
  std::vector<uint32_t> slots;
  uint64_t lookups = 0;
  uint64_t misses = 0;
  bool consulted = true;
};

}  // namespace internal

/// A text column: the UTF-8 bytes of all cells back to back, a 32-bit offset per cell boundary
/// (one 0 first; a null cell repeats the previous offset) and the validity of each cell.
struct StrColumn {
  GrowableList<uint8_t> text;
  GrowableList<int32_t> offsets;
  ValidityBitmap validity;
  /// Core-private: the true ends of the cells past the 32-bit limit (see `internal::WideEnds`).
  internal::WideEnds wide_ends;
  /// Every cell within the first `checked_text_bytes` bytes of text is known to be UTF-8 (it came
  /// from input already checked); a finish with all of the text known skips the UTF-8 check.
  uint64_t checked_text_bytes = 0;

  /// Whether the text has passed the 2,147,483,647 bytes that its offsets can address; such a
  /// column can still be read and popped, but finishing it is an `Arrow` error.
  [[nodiscard]] bool exceeds_offset_limit() const noexcept { return !wide_ends.ends.empty(); }

  /// Appends a text cell (see `append_str`).
  void append_text(std::string_view cell) {
    text.append(reinterpret_cast<const uint8_t*>(cell.data()), cell.size());
    end_cell(true);
  }
  /// Appends a null cell (see `append_str`).
  void append_null() { end_cell(false); }
  /// Appends every row of a run, as `append_text` and `append_null` row by row would leave the
  /// cells: one copy of the bytes of the valid rows, offsets rebased. The lists grow once, by the
  /// growth rule, or to exactly what they need when `exact` says no cells are expected after the
  /// run. False, with nothing changed, when the text would pass `kMaxTextBytes`.
  template <class Offset>
  bool append_text_run(const internal::RunTexts<Offset>& run, bool utf8_checked, bool exact);

 private:
  void end_cell(bool valid) {
    const uint64_t end = text.size();
    // Ends only grow, so while the last one fits no earlier cell has passed the limit.
    if (end <= kMaxTextBytes) [[likely]] {
      offsets.push_back(static_cast<int32_t>(end));
    } else {
      internal::push_text_end(offsets, wide_ends, end);
    }
    validity.push(valid);
  }
};

/// A 64-bit integer column.
struct Int64Column {
  ValueBuffer<int64_t> buffer;
};
/// A 64-bit float column.
struct Float64Column {
  ValueBuffer<double> buffer;
};
/// A boolean column, one byte per cell while building: 1 for true, 0 for false or null.
struct BoolColumn {
  ValueBuffer<uint8_t> buffer;
};
/// A date column of days since 1970-01-01.
struct Date32Column {
  ValueBuffer<int32_t> buffer;
};
/// A timestamp column of counts of `unit`; `format` is the custom parse format, if any, and
/// `prepared_format` the same format prepared once for the column's text parses.
struct TimestampColumn {
  ValueBuffer<int64_t> buffer;
  std::optional<std::string> format;
  TimeUnit unit = TimeUnit::Microsecond;
  TimestampFormat prepared_format;
};
/// A decimal column of values times 10^`scale` (0 to 38).
struct Decimal128Column {
  ValueBuffer<i128> buffer;
  uint8_t scale = 0;
};

/// A dictionary-encoded text column: one key per cell (0 in a null cell), the distinct texts in
/// first-seen order back to back with their 32-bit offsets (one 0 first), and the index from text
/// to key. A text leaves the dictionary only when the one cell that brought it in is popped.
struct DictionaryColumn {
  /// The newest key and the first cell that holds it.
  struct KeyOrigin {
    uint32_t key = 0;
    uint64_t cell = 0;
  };

  ValueBuffer<uint32_t> keys;
  GrowableList<uint8_t> dictionary_text;
  GrowableList<int32_t> dictionary_offsets;
  DictionaryIndex dictionary_index;
  /// Core-private: where the newest key was first used, while known; a pop that finds it unknown
  /// looks it up once.
  std::optional<KeyOrigin> newest_key_origin;
  /// Every text within the first `checked_text_bytes` bytes of `dictionary_text` is known to be
  /// UTF-8 (ASCII, or from input already checked); a finish with all of it known skips the check.
  uint64_t checked_text_bytes = 0;
  /// Core-private: the memory of recent keys that runs consult before the index.
  internal::RecentKeyMemory recent_keys;

  /// An empty column with `capacity` keys reserved, no dictionary text, the single offset 0
  /// (capacity 1) and an empty index.
  static DictionaryColumn with_capacity(uint64_t capacity);
  /// The key of a text, interned first when it is new; `utf8_checked` says the text is known to
  /// be UTF-8.
  uint32_t key_of(const DictionaryProbe& probe, bool utf8_checked);
  /// Appends the key of `text`, interning it first when it is new.
  void append_text(std::string_view text);
  /// Appends a null cell (key 0).
  void append_null() { keys.push_null(); }
  /// Removes the last cell, if any; when no other cell holds its text (the newest one), the text
  /// leaves the dictionary and its index, as if the cell had never been appended.
  void pop_last_cell() noexcept;
  /// Appends the key of every text of a run, interned in row order, and key 0 for its null rows:
  /// the cells, dictionary and index that `append_text` and `append_null` row by row leave.
  template <class Offset>
  void append_text_run(const internal::RunTexts<Offset>& run, bool utf8_checked);
  /// Sum of the lengths of the texts the index holds.
  [[nodiscard]] uint64_t index_text_bytes() const noexcept { return dictionary_index.text_bytes(); }
};

/// The capacity of one list of a builder: entries reserved and the bytes per entry.
struct ListCapacity {
  uint64_t entries = 0;
  uint64_t element_size = 0;
};

/// What a builder has reserved, for the memory estimate. `lists` holds, by kind:
/// Str: text (1), offsets (4), validity (1); the fixed-width kinds: values (8, 8, 1, 4, 8 or 16
/// bytes), validity (1); Dictionary: keys (4), keys' validity (1), dictionary text (1),
/// dictionary offsets (4). `dictionary_index_capacity` is the index's `capacity()` and
/// `dictionary_index_text_bytes` the total length of its texts (both 0 for other kinds);
/// `format_length` is the length of a Timestamp column's format (0 without one).
struct ColumnCapacities {
  std::array<ListCapacity, 4> list_storage{};
  uint8_t list_count = 0;
  uint64_t dictionary_index_capacity = 0;
  uint64_t dictionary_index_text_bytes = 0;
  uint64_t format_length = 0;

  [[nodiscard]] std::span<const ListCapacity> lists() const noexcept {
    return {list_storage.data(), list_count};
  }
  /// Sum of entries times element size over `lists()`.
  [[nodiscard]] uint64_t list_bytes() const noexcept {
    uint64_t total = 0;
    for (const ListCapacity& list : lists()) total += list.entries * list.element_size;
    return total;
  }
};

/// One growable, typed, nullable column under construction. It owns all its buffers until
/// `finish_column` (column_finish.h) takes them out; texts appended are copied in. Move-only.
/// Appends never fail: a text that does not parse, or a value of a kind the column does not
/// take, becomes a null cell.
class ColumnBuilder {
 public:
  using Kinds = std::variant<StrColumn, Int64Column, Float64Column, BoolColumn, Date32Column,
                             TimestampColumn, Decimal128Column, DictionaryColumn>;

  /// Wraps a column of one kind, for instance a `DictionaryColumn` built from a text column.
  template <class Column>
    requires std::is_constructible_v<Kinds, Column&&>
  ColumnBuilder(Column&& column)  // NOLINT: implicit from any kind
      : column_(std::forward<Column>(column)) {}

  ColumnBuilder(ColumnBuilder&&) noexcept = default;
  ColumnBuilder& operator=(ColumnBuilder&&) noexcept = default;
  ColumnBuilder(const ColumnBuilder&) = delete;
  ColumnBuilder& operator=(const ColumnBuilder&) = delete;

  [[nodiscard]] ColumnKind kind() const noexcept {
    return static_cast<ColumnKind>(column_.index());
  }
  /// The declared type this builder stands for (a Timestamp with its unit and format, a
  /// Decimal128 with its scale).
  [[nodiscard]] FieldType field_type() const;
  /// Cells pushed so far (the validity's `bit_len`).
  [[nodiscard]] uint64_t cell_count() const noexcept;

  /// Appends exactly one cell, consuming `value`; by the column's kind:
  /// - Str and Dictionary: a `Str` as it is; `Int64` and a `Timestamp` count as `i64_text`,
  ///   `Float64` as `f64_text`, `Bool` as `bool_text`, `Date32` as `format_date32`.
  /// - Int64: `parse_i64` of a `Str`; an `Int64`, `Date32` or `Timestamp` number as it is; a
  ///   `Float64` toward zero, saturating at the 64-bit limits, NaN as 0.
  /// - Float64: `parse_f64` of a `Str`; the nearest double of an `Int64`, `Date32` or `Timestamp`.
  /// - Bool: exactly "true" or "false"; a `Bool`.
  /// - Date32: `parse_date32` of a `Str`; a `Date32`.
  /// - Timestamp: `parse_timestamp` with the column's unit and format; a `Timestamp` count as it
  /// is.
  /// - Decimal128: `parse_decimal128` of a `Str` with the column's scale.
  /// Everything else, `Null`, and a text that does not parse give a null cell. Only the date,
  /// timestamp and decimal parses trim the text.
  void append_value(CellValue&& value);
  /// Appends the cell a `Str` value of this text makes: the same as `append_value` of a `Str`.
  void append_text(std::string_view text);
  /// Appends one null cell.
  void append_null();
  /// Appends one cell per row of `run`, as `append_text` of each row's text (borrowed for the
  /// call) and `append_null` of each null row would, by the column's own kernel. A text column
  /// whose cell count passes from below `expected_cells` to at least it with this run reserves
  /// exactly what it needs; see `TextRunOutcome` for what comes back.
  TextRunOutcome append_text_run(const TextRun& run, uint64_t expected_cells);
  /// Removes the last cell, if any: the column returns to its state before that cell (capacities
  /// aside), a Dictionary dropping a text that only that cell held.
  void pop_last_row() noexcept;
  /// The text of cell `row` of a Str column, a view valid until the builder's next change; none
  /// for a null cell, a row at or beyond the cell count, bytes that are not UTF-8, or a column of
  /// another kind.
  [[nodiscard]] std::optional<std::string_view> str_value_at(uint64_t row) const noexcept;
  /// What the builder has reserved, for the memory estimate.
  [[nodiscard]] ColumnCapacities capacities() const noexcept;

  [[nodiscard]] Kinds& column() noexcept { return column_; }
  [[nodiscard]] const Kinds& column() const noexcept { return column_; }
  /// The column if it is of kind `Column`, else null.
  template <class Column>
  [[nodiscard]] Column* get_if() noexcept {
    return std::get_if<Column>(&column_);
  }
  template <class Column>
  [[nodiscard]] const Column* get_if() const noexcept {
    return std::get_if<Column>(&column_);
  }

 private:
  void append_non_text(const CellValue& value);

  Kinds column_;
};

/// A new, empty builder of the kind `field_type` leads to. Reservations: a String column
/// reserves for r = min(capacity, 1,000,000) rows: 16 x r text bytes, r + 1 offsets (holding one
/// 0) and ceil(r / 8) validity bytes; the fixed-width kinds reserve `capacity` values and
/// ceil(capacity / 8) validity bytes; a Dictionary reserves `capacity` keys and their validity,
/// no text and one offset. A byte size beyond 2^63 - 1 is the fault "capacity overflow".
[[nodiscard]] ColumnBuilder new_column_builder(uint64_t capacity, const FieldType& field_type);

/// The text of cell `row` of a Str column (see `ColumnBuilder::str_value_at`).
[[nodiscard]] std::optional<std::string_view> str_value_at(const StrColumn& column,
                                                           uint64_t row) noexcept;

/// Appends a text cell, or a null cell for none (which repeats the previous offset).
inline void append_str(StrColumn& column, std::optional<std::string_view> text) {
  if (text) {
    column.append_text(*text);
  } else {
    column.append_null();
  }
}
/// Appends a value, or 0 as a null cell for none.
inline void append_i64(ValueBuffer<int64_t>& buffer, std::optional<int64_t> value) {
  buffer.append(value);
}
inline void append_f64(ValueBuffer<double>& buffer, std::optional<double> value) {
  buffer.append(value);
}
inline void append_date32(ValueBuffer<int32_t>& buffer, std::optional<int32_t> value) {
  buffer.append(value);
}
inline void append_decimal128(ValueBuffer<i128>& buffer, std::optional<i128> value) {
  buffer.append(value);
}
/// Appends 1 (true) or 0 (false) as a value, or 0 as a null cell for 2 (or any other byte).
inline void append_bool(ValueBuffer<uint8_t>& buffer, uint8_t value) {
  if (value <= 1) {
    buffer.push_valid(value);
  } else {
    buffer.push_null();
  }
}

/// The key of `text` in a dictionary: its existing key, or the next key (the number of distinct
/// texts so far) after appending its bytes to `dictionary_text`, the new text length to
/// `dictionary_offsets` and an owned copy to `dictionary_index`. Byte-wise equality; the empty
/// text is a value like any other.
uint32_t intern_dictionary_value(GrowableList<uint8_t>& dictionary_text,
                                 GrowableList<int32_t>& dictionary_offsets,
                                 DictionaryIndex& dictionary_index, std::string_view text);

namespace internal {
/// `intern_dictionary_value` of a text the index does not hold yet.
[[gnu::noinline]] uint32_t intern_new_text(GrowableList<uint8_t>& dictionary_text,
                                           GrowableList<int32_t>& dictionary_offsets,
                                           DictionaryIndex& dictionary_index,
                                           const DictionaryProbe& probe);
}  // namespace internal

}  // namespace tarvex_core
