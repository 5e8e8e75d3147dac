#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>

#include "columnar/column_builder.h"
#include "result.h"

namespace tarvex_core {

/// The Arrow data type a builder finishes into: Utf8, Int64, Float64, Boolean, Date32,
/// Timestamp(unit, no zone), Decimal128(38, scale) or Dictionary(Int32, Utf8, unordered), by
/// kind. Never fails; the same before and after `finish_column`.
[[nodiscard]] std::shared_ptr<arrow::DataType> builder_data_type(const ColumnBuilder& builder);

/// Turns the builder's cells into an Arrow array of `builder_data_type(builder)` and length
/// `builder.cell_count()`. The text, offsets, 32- and 64-bit values, dictionary keys (rewritten in
/// place), dictionary text and offsets, and every validity list that becomes a null bitmap move
/// into the array without copying; Bool bits are packed anew, and the Decimal128 null bitmap
/// rebuilt only when a null exists. A column without nulls has no null bitmap; a builder without
/// cells gives an empty array and is not touched. Every other builder is left empty (cell count
/// 0), so a second finish gives an empty array.
///
/// Fails with an `Arrow` error carrying Arrow's own text when Arrow's validation refuses the
/// array (its structural one where the builder's invariants cover the rest: text known to be
/// UTF-8, decimals the parser kept within precision 38), or when a Str column's text or a
/// Dictionary column's text passes the 2,147,483,647 bytes that 32-bit offsets address (that
/// builder is then not touched).
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> finish_column(ColumnBuilder&& builder);

/// The `Arrow` error of a Str column whose text holds `bytes` bytes, more than 32-bit offsets
/// address, and of a Dictionary column whose values hold that many: the texts `finish_column`
/// refuses such columns with.
[[nodiscard]] CoreError text_column_too_large(uint64_t bytes);
[[nodiscard]] CoreError dictionary_values_too_large(uint64_t bytes);

/// A null bitmap handed to Arrow: the buffer, the bits it covers from bit 0, and the number of
/// clear bits among them as Arrow counts them.
struct NullBitmap {
  std::shared_ptr<arrow::Buffer> buffer;
  int64_t bit_len = 0;
  int64_t null_count = 0;
};

/// The validity bytes as an Arrow null bitmap, without copying; none (and the bytes released)
/// when no cell is null.
[[nodiscard]] std::optional<NullBitmap> into_null_buffer(ValidityBitmap&& validity);

/// The common finish of the Int64, Float64, Date32 and Timestamp kinds: moves the values and the
/// validity (as `into_null_buffer`) out of `buffer` into a primitive array of `type`, checked by
/// Arrow's full validation. Instantiated for int64_t, double and int32_t.
template <class T>
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> finish_primitive(
    ValueBuffer<T>& buffer, std::shared_ptr<arrow::DataType> type);

}  // namespace tarvex_core
