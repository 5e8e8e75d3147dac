/*
 * Turns a filled column builder into an Arrow array, handing over its buffers instead of copying
 * them wherever the layouts agree. `finish_column` sends a builder without cells to `empty_array`
 * and any other to the routine for its kind. That routine empties the builder, converts the
 * validity with `into_null_buffer`, assembles the array data and passes it to a check. Booleans
 * are the exception to the hand-over, being packed from bytes into bits. Text over the offset
 * limit is refused before anything is moved, and a broken builder invariant is in most places a
 * fault rather than a returned error.
 */
#include "columnar/column_finish.h"

#include <cstring>
#include <string>
#include <utility>

#include <arrow/array/array_dict.h>
#include <arrow/array/util.h>
#include <arrow/memory_pool.h>
#include <arrow/util/bitmap_ops.h>

#include "columnar/column_kinds.h"

namespace tarvex_core {

namespace {

// The bytes are uninitialized, so the caller must fill them. Running out of memory is not returned
// as an error: `allocation_failed` must not come back, because the next line takes the value
// unchecked.
std::shared_ptr<arrow::Buffer> allocate_buffer(int64_t bytes) {
  arrow::Result<std::unique_ptr<arrow::Buffer>> buffer =
      arrow::AllocateBuffer(bytes, arrow::kDefaultBufferAlignment, arrow::default_memory_pool());
  if (!buffer.ok()) allocation_failed(static_cast<std::size_t>(bytes));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer).ValueUnsafe());
}

// The one text of the refusal of a column whose text 32-bit offsets cannot address.
CoreError offset_limit_error(std::string_view what, uint64_t bytes) {
  return CoreError::arrow(arrow::Status::CapacityError(what, " ", bytes, " bytes, more than the ",
                                                       kMaxTextBytes,
                                                       " bytes that 32-bit offsets can address"));
}

// Arrow's full validation, or with `structure_only` its structural one: what the builder's own
// invariants already guarantee (text known to be UTF-8, decimals the parser kept within
// precision 38) is not read again.
Result<std::shared_ptr<arrow::Array>> validated(std::shared_ptr<arrow::ArrayData> data,
                                                bool structure_only = false) {
  std::shared_ptr<arrow::Array> array = arrow::MakeArray(std::move(data));
  // The structural check looks at lengths and buffer sizes, while the full one also reads the
  // data, such as every offset and the UTF-8 of every text, so its cost grows with the column.
  arrow::Status status = structure_only ? array->Validate() : array->ValidateFull();
  if (!status.ok()) return CoreError::arrow(std::move(status));
  return array;
}

// Leaves the builder as it was and asks only for its type, so a column without rows still carries
// the type a filled one would have.
Result<std::shared_ptr<arrow::Array>> empty_array(const ColumnBuilder& builder) {
  arrow::Result<std::shared_ptr<arrow::Array>> array =
      arrow::MakeEmptyArray(builder_data_type(builder));
  if (!array.ok()) return CoreError::arrow(array.status());
  return std::move(array).ValueUnsafe();
}

// Arrow takes a missing bitmap to mean that every cell is present, which fits the count of 0 that
// `null_count_of` gives in that case.
std::shared_ptr<arrow::Buffer> buffer_of(const std::optional<NullBitmap>& nulls) {
  return nulls ? nulls->buffer : nullptr;
}
int64_t null_count_of(const std::optional<NullBitmap>& nulls) {
  return nulls ? nulls->null_count : 0;
}

// Bit i of the result is the low bit of byte i.
void pack_bits(const uint8_t* bytes, uint64_t n, uint8_t* bits) {
  // The caller must pass `bits` zeroed, as the tail loop only ORs into it.
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    // Copying avoids an unaligned read through a cast pointer. For the bytes 1, 0, 1 and five
    // zeros, bits 0 and 16 of the word are set; the multiplication moves them to bits 56 and 58,
    // and the shift leaves 5, which is binary 101.
    std::memcpy(&word, bytes + i, 8);
    // Gathers the low bit of each of the eight bytes into the top byte, first byte lowest.
    bits[i / 8] =
        static_cast<uint8_t>(((word & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
  }
  // Handles the last n % 8 bytes. With n = 10, bytes 8 and 9 land in bits 0 and 1 of `bits[1]`,
  // and its upper six bits stay zero.
  for (; i < n; ++i) bits[i / 8] |= static_cast<uint8_t>((bytes[i] & 1u) << (i % 8));
}

Result<std::shared_ptr<arrow::Array>> finish_str(StrColumn& column) {
  if (column.exceeds_offset_limit() || column.text.size() > kMaxTextBytes) {
    // Once the column has passed the limit, the last wide end gives the size to report; otherwise
    // it is the size of the text itself.
    const uint64_t bytes =
        column.exceeds_offset_limit() ? column.wide_ends.ends.back() : column.text.size();
    return text_column_too_large(bytes);
  }
  // The length has to be read before the next line empties the validity, after which it would be
  // 0.
  const auto n = static_cast<int64_t>(column.validity.bit_len);
  std::optional<NullBitmap> nulls = into_null_buffer(std::exchange(column.validity, {}));
  std::shared_ptr<arrow::Buffer> offsets = std::move(column.offsets).into_arrow();
  // Offsets only grow as cells are appended, so text known to be UTF-8 leaves nothing for the
  // full check to find; the structure is still checked.
  const bool known_utf8 = column.checked_text_bytes == column.text.size();
  // Comes after `known_utf8`, which needs the size of the text before it is moved away.
  std::shared_ptr<arrow::Buffer> text = std::move(column.text).into_arrow();
  // Together with the moves above, this leaves no state behind that would describe text the column
  // no longer holds.
  column.wide_ends = {};
  column.checked_text_bytes = 0;
  return validated(arrow::ArrayData::Make(arrow::utf8(), n, {buffer_of(nulls), offsets, text},
                                          null_count_of(nulls)),
                   known_utf8);
}

Result<std::shared_ptr<arrow::Array>> finish_bool(BoolColumn& column) {
  ValueBuffer<uint8_t> buffer = std::exchange(column.buffer, {});
  const uint64_t n = buffer.validity.bit_len;
  std::optional<NullBitmap> nulls = into_null_buffer(std::move(buffer.validity));
  // Rounds up to whole bytes: 8 values need one byte, 9 need two.
  std::shared_ptr<arrow::Buffer> bits = allocate_buffer(static_cast<int64_t>((n + 7) / 8));
  // `pack_bits` relies on zeros for a partial last byte, and the unused bits at its end get a
  // fixed value this way.
  std::memset(bits->mutable_data(), 0, static_cast<std::size_t>(bits->size()));
  pack_bits(buffer.values.data(), n, bits->mutable_data());
  // Releases the byte-per-value storage once it is packed, before the validation runs.
  buffer.values = {};
  return validated(arrow::ArrayData::Make(arrow::boolean(), static_cast<int64_t>(n),
                                          {buffer_of(nulls), std::move(bits)},
                                          null_count_of(nulls)));
}

// The parser keeps every value within precision 38 and a null cell holds 0, so Arrow's
// structural validation suffices. Taken: values and validity move into the array, and the builder
// is left empty.
Result<std::shared_ptr<arrow::Array>> finish_decimal(Decimal128Column&& column,
                                                     std::shared_ptr<arrow::DataType> type) {
  ValueBuffer<i128> buffer = std::exchange(column.buffer, {});
  const auto n = static_cast<int64_t>(buffer.validity.bit_len);
  // The array's length comes from the validity, so the two must agree or that length would not
  // describe the values.
  if (buffer.values.size() != buffer.validity.bit_len)
    fault("decimal values and validity diverged");
  std::optional<NullBitmap> nulls = into_null_buffer(std::move(buffer.validity));
  return validated(arrow::ArrayData::Make(std::move(type), n,
                                          {buffer_of(nulls), std::move(buffer.values).into_arrow()},
                                          null_count_of(nulls)),
                   /*structure_only=*/true);
}

Result<std::shared_ptr<arrow::Array>> finish_dictionary(DictionaryColumn& column) {
  // Only distinct texts count towards the limit, so a column with many repeats can stand for far
  // more text than this.
  if (column.dictionary_text.size() > kMaxTextBytes) {
    return dictionary_values_too_large(column.dictionary_text.size());
  }
  ValueBuffer<uint32_t> keys = std::exchange(column.keys, {});
  const uint64_t n = keys.validity.bit_len;
  if (keys.values.size() != n) fault("dictionary keys and validity diverged");
  // A null cell holds key 0 from its append on; the validity becomes the keys' null bitmap.
  std::optional<NullBitmap> nulls = into_null_buffer(std::move(keys.validity));
  // The u32 keys are below the number of distinct texts, which the text limit keeps below 2^31:
  // read as i32 they are the same numbers.
  std::shared_ptr<arrow::ArrayData> key_data = arrow::ArrayData::Make(
      arrow::int32(), static_cast<int64_t>(n),
      {buffer_of(nulls), std::move(keys.values).into_arrow()}, null_count_of(nulls));
  // There is one offset more than there are texts: three texts have four offsets. The cast comes
  // before the subtraction, so an empty list gives -1, which the next line catches, and not a huge
  // unsigned number.
  const auto distinct = static_cast<int64_t>(column.dictionary_offsets.size()) - 1;
  if (distinct < 0) fault("dictionary offsets lost their first entry");
  std::shared_ptr<arrow::Buffer> offsets = std::move(column.dictionary_offsets).into_arrow();
  // Both sizes must be read before the text is moved and the counter reset.
  const bool known_utf8 = column.checked_text_bytes == column.dictionary_text.size();
  column.checked_text_bytes = 0;
  std::shared_ptr<arrow::Buffer> text = std::move(column.dictionary_text).into_arrow();
  // Returns early if the texts fail their check. They have no null bitmap because nulls live in
  // the keys alone.
  TARVEX_ASSIGN_OR_RETURN(
      std::shared_ptr<arrow::Array> values,
      validated(arrow::ArrayData::Make(arrow::utf8(), distinct, {nullptr, offsets, text}, 0),
                known_utf8));
  // `FromArrays` checks that the keys lie within the dictionary, which is why the key data does
  // not go through `validated`.
  arrow::Result<std::shared_ptr<arrow::Array>> array =
      arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                         arrow::MakeArray(std::move(key_data)), values);
  if (!array.ok()) return CoreError::arrow(array.status());
  return std::move(array).ValueUnsafe();
}

arrow::TimeUnit::type arrow_unit(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return arrow::TimeUnit::SECOND;
    case TimeUnit::Millisecond:
      return arrow::TimeUnit::MILLI;
    case TimeUnit::Microsecond:
      return arrow::TimeUnit::MICRO;
    case TimeUnit::Nanosecond:
      return arrow::TimeUnit::NANO;
  }
  // Reached only by a value that is none of the enumerators, since each case returns.
  fault("unknown time unit");
}

}  // namespace

CoreError text_column_too_large(uint64_t bytes) {
  return offset_limit_error("a text column holds", bytes);
}

CoreError dictionary_values_too_large(uint64_t bytes) {
  return offset_limit_error("the values of a dictionary column hold", bytes);
}

namespace {

// The Arrow type of each kind's column.
std::shared_ptr<arrow::DataType> data_type(const StrColumn&) { return arrow::utf8(); }
std::shared_ptr<arrow::DataType> data_type(const Int64Column&) { return arrow::int64(); }
std::shared_ptr<arrow::DataType> data_type(const Float64Column&) { return arrow::float64(); }
std::shared_ptr<arrow::DataType> data_type(const BoolColumn&) { return arrow::boolean(); }
std::shared_ptr<arrow::DataType> data_type(const Date32Column&) { return arrow::date32(); }
// Carries the unit but no time zone; the column's text format has no place in the Arrow type.
std::shared_ptr<arrow::DataType> data_type(const TimestampColumn& column) {
  return arrow::timestamp(arrow_unit(column.unit));
}
std::shared_ptr<arrow::DataType> data_type(const Decimal128Column& column) {
  // Precision is fixed at the 128-bit maximum whatever the values are, and the scale is capped at
  // it, so a scale of 40 would give (38, 38).
  return arrow::decimal128(38, column.scale > 38 ? 38 : column.scale);
}
// Must stay equal to the type built in `finish_dictionary`, or empty and filled columns would
// differ in type.
std::shared_ptr<arrow::DataType> data_type(const DictionaryColumn&) {
  return arrow::dictionary(arrow::int32(), arrow::utf8());
}

}  // namespace

std::shared_ptr<arrow::DataType> builder_data_type(const ColumnBuilder& builder) {
  return visit_column(builder, [](const auto& column) { return data_type(column); });
}

// Takes the validity and leaves an empty one behind. Without nulls the bits are dropped and there
// is no buffer at all, so callers must treat an absent result as "all present".
std::optional<NullBitmap> into_null_buffer(ValidityBitmap&& validity) {
  ValidityBitmap taken = std::exchange(validity, {});
  if (taken.null_count == 0) return std::nullopt;
  const auto bit_len = static_cast<int64_t>(taken.bit_len);
  // Guards the bit count below, which reads `bit_len` bits from the buffer.
  if (taken.bytes.size() * 8 < taken.bit_len) fault("validity bytes shorter than their bits");
  std::shared_ptr<arrow::Buffer> buffer = std::move(taken.bytes).into_arrow();
  // A set bit marks a present cell, so nulls are what remains: 10 bits with 7 set give 3. The
  // stored count only decided whether a bitmap is needed.
  const int64_t nulls = bit_len - arrow::internal::CountSetBits(buffer->data(), 0, bit_len);
  return NullBitmap{std::move(buffer), bit_len, nulls};
}

template <class T>
Result<std::shared_ptr<arrow::Array>> finish_primitive(ValueBuffer<T>& buffer,
                                                       std::shared_ptr<arrow::DataType> type) {
  // Empties the builder's buffer at once, so it is left empty even when an error is returned
  // further down.
  ValueBuffer<T> taken = std::exchange(buffer, {});
  const auto n = static_cast<int64_t>(taken.values.size());
  std::optional<NullBitmap> nulls = into_null_buffer(std::move(taken.validity));
  // Arrow needs one validity bit per value. The lengths are compared only when there is a bitmap,
  // and a mismatch is returned as an error.
  if (nulls && nulls->bit_len != n) {
    return CoreError::arrow(
        arrow::Status::Invalid("null bitmap of ", nulls->bit_len, " bits for ", n, " values"));
  }
  return validated(arrow::ArrayData::Make(std::move(type), n,
                                          {buffer_of(nulls), std::move(taken.values).into_arrow()},
                                          null_count_of(nulls)));
}

// The template's body is in this source file, so other files can link only to the instantiations
// listed here. A new value type used elsewhere needs its own line.
template Result<std::shared_ptr<arrow::Array>> finish_primitive<int64_t>(
    ValueBuffer<int64_t>&, std::shared_ptr<arrow::DataType>);
template Result<std::shared_ptr<arrow::Array>> finish_primitive<double>(
    ValueBuffer<double>&, std::shared_ptr<arrow::DataType>);
template Result<std::shared_ptr<arrow::Array>> finish_primitive<int32_t>(
    ValueBuffer<int32_t>&, std::shared_ptr<arrow::DataType>);

Result<std::shared_ptr<arrow::Array>> finish_column(ColumnBuilder&& builder) {
  // Handled first, so the routines below see at least one cell.
  if (builder.cell_count() == 0) return empty_array(builder);
  return visit_column(builder, [](auto& column) -> Result<std::shared_ptr<arrow::Array>> {
    using Column = std::decay_t<decltype(column)>;
    // With `if constexpr` the branches not taken are not compiled for that kind, so a column type
    // without a `buffer` member does not break the last one.
    if constexpr (std::is_same_v<Column, StrColumn>) {
      return finish_str(column);
    } else if constexpr (std::is_same_v<Column, BoolColumn>) {
      return finish_bool(column);
    } else if constexpr (std::is_same_v<Column, Decimal128Column>) {
      // `std::move` is only a cast, so `data_type` still reads the scale intact, whichever
      // argument is evaluated first.
      return finish_decimal(std::move(column), data_type(column));
    } else if constexpr (std::is_same_v<Column, DictionaryColumn>) {
      return finish_dictionary(column);
    } else {
      // Serves the integer, float, date and timestamp columns, which differ only in value type and
      // Arrow type. A new kind without a branch of its own ends up here and must have a `buffer`
      // of an Arrow-compatible layout.
      return finish_primitive(column.buffer, data_type(column));
    }
  });
}

}  // namespace tarvex_core
