#include "arrow_stream.h"

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <arrow/array.h>
#include <arrow/c/bridge.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/utf8.h>

#include "hash_map.h"

namespace tarvex_py {
namespace {

constexpr std::string_view kCDataError = "C Data interface error: ";

StreamError c_data_error(std::string_view text) {
  return StreamError{std::string(kCDataError) + std::string(text)};
}

StreamError arrow_error(const arrow::Status& status) { return StreamError{status.ToString()}; }

// The producer's own text for its last failure. It is copied at once: the producer may reuse it.
// Invalid UTF-8 in it is replaced when the message becomes a Python str.
StreamError get_next_error(ArrowArrayStream* stream, int code) {
  const char* text = stream->get_last_error != nullptr ? stream->get_last_error(stream) : nullptr;
  if (text == nullptr) {
    // The producer broke the interface by giving no text; the code is all there is to report.
    return c_data_error("Cannot get next batch from input stream. Error code: " +
                        std::to_string(code) + " (the producer gave no error text)");
  }
  return c_data_error(text);
}

// Arrow's importer aborts the process when a `release` callback leaves `release` set, which the
// C data interface forbids but a producer may still do. Before a structure goes to Arrow, the
// producer's structure moves behind a release of ours, which calls the producer's and then
// clears `release` itself.
template <class CStruct>
void release_guarded(CStruct* guarded) noexcept {
  auto* producers = static_cast<CStruct*>(guarded->private_data);
  if (producers->release != nullptr) producers->release(producers);
  delete producers;
  guarded->release = nullptr;
}

template <class CStruct>
void guard_release(CStruct* raw) {
  if (raw->release == nullptr) return;
  auto* producers = new CStruct;
  std::memcpy(producers, raw, sizeof *producers);  // a move, as the interface allows
  raw->private_data = producers;
  raw->release = &release_guarded<CStruct>;
}

// Offsets this large cannot come from a real buffer; refusing them keeps the sums below exact.
constexpr int64_t kMaxRows = int64_t{1} << 56;

// A batch of a one-column string stream laid out as pyarrow and most producers export one: a
// struct array without nulls or offset over one string child of the same length, every buffer
// present, and first and last offsets that span a part of the data. Arrow's import and
// structural validation take every such batch (its buffer sizes derive from these members); a
// batch that differs in any way is left to Arrow, which words the refusal.
template <class Offset>
std::optional<StringColumnView> quick_view(const ArrowArray& batch) {
  if (batch.length < 0 || batch.length > kMaxRows || batch.offset != 0 || batch.null_count != 0 ||
      batch.n_buffers != 1 || batch.n_children != 1 || batch.buffers == nullptr ||
      batch.buffers[0] != nullptr || batch.children == nullptr || batch.children[0] == nullptr ||
      batch.dictionary != nullptr) {
    return std::nullopt;
  }
  const ArrowArray& column = *batch.children[0];
  if (column.release == nullptr || column.length != batch.length || column.offset < 0 ||
      column.offset > kMaxRows || column.n_buffers != 3 || column.n_children != 0 ||
      column.buffers == nullptr || column.dictionary != nullptr) {
    return std::nullopt;
  }
  const auto* validity = static_cast<const uint8_t*>(column.buffers[0]);
  const auto* offsets = static_cast<const Offset*>(column.buffers[1]);
  const auto* data = static_cast<const uint8_t*>(column.buffers[2]);
  if (offsets == nullptr || data == nullptr) return std::nullopt;
  if (validity == nullptr ? column.null_count != 0
                          : column.null_count < -1 || column.null_count > column.length) {
    return std::nullopt;
  }
  const Offset first = offsets[column.offset];
  const Offset last = offsets[column.offset + column.length];
  if (first < 0 || last < first) return std::nullopt;

  StringColumnView view;
  view.length = column.length;
  view.offset = column.offset;
  view.null_count = column.null_count;
  view.validity = validity;
  view.data = data;
  if constexpr (std::is_same_v<Offset, int32_t>) {
    view.offsets = offsets;
  } else {
    view.large_offsets = offsets;
  }
  return view;
}

// The view of a string column that Arrow imported and validated.
StringColumnView view_of(const arrow::Array& column) {
  const arrow::ArrayData& data = *column.data();
  StringColumnView view;
  view.length = data.length;
  view.offset = data.offset;
  view.null_count = data.null_count.load();
  view.validity = data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
  view.data = data.buffers[2] != nullptr ? data.buffers[2]->data() : nullptr;
  if (column.type_id() == arrow::Type::LARGE_STRING) {
    view.large_offsets = data.GetValues<int64_t>(1, 0);
  } else {
    view.offsets = data.GetValues<int32_t>(1, 0);
  }
  return view;
}

// Negative offsets that Arrow's import and structural validation read before the buffers
// instead of refusing: a batch's own offset while its null count is still to be counted, and the
// offset of a string column.
arrow::Status refuse_negative_offsets(const ArrowArray& batch, bool one_string_field) {
  if (batch.offset < 0 && batch.null_count == -1 && batch.n_buffers == 1 &&
      batch.buffers != nullptr && batch.buffers[0] != nullptr) {
    return arrow::Status::Invalid(
        "ArrowArray struct has non-zero offset, cannot be imported as RecordBatch");
  }
  if (one_string_field && batch.n_children == 1 && batch.children != nullptr &&
      batch.children[0] != nullptr && batch.children[0]->offset < 0) {
    return arrow::Status::Invalid("ArrowArray struct of column 0 has negative offset ",
                                  batch.children[0]->offset);
  }
  return arrow::Status::OK();
}

// The batch `raw` (which the call owns) imported through Arrow and checked with its structural
// validation; released on failure.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> import_batch(
    ArrowArray* raw, const std::shared_ptr<arrow::Schema>& schema, bool one_string_field) {
  ARROW_RETURN_NOT_OK(refuse_negative_offsets(*raw, one_string_field));
  guard_release(raw);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::RecordBatch> batch,
                        arrow::ImportRecordBatch(raw, schema));
  // Structural validation makes every later read of the batch's buffers stay in bounds of what
  // the producer declared (lengths, offsets, buffer sizes).
  ARROW_RETURN_NOT_OK(batch->Validate());
  return batch;
}

// Whether offsets[0..count) never decrease.
template <class Offset>
bool never_decreasing(const Offset* offsets, int64_t count) noexcept {
  int64_t i = 0;
  int decreased = 0;
#if defined(__SSE2__)
  const auto* at = reinterpret_cast<const __m128i*>(offsets);
  if constexpr (sizeof(Offset) == 4) {
    // Offsets i..i+3 against i+1..i+4, four lanes at a time.
    __m128i any = _mm_setzero_si128();
    for (; i + 4 < count; i += 4, ++at) {
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + i + 1));
      any = _mm_or_si128(any, _mm_cmpgt_epi32(_mm_loadu_si128(at), next));
    }
    decreased = _mm_movemask_epi8(any);
  } else {
    // SSE2 has no 64-bit comparison. While no offset is negative every difference next - here
    // is exact, so a sign bit in any offset or in any difference is what a decrease leaves; and
    // since the first offset is not negative, a negative offset comes after a decrease.
    __m128i signs = _mm_setzero_si128();
    for (; i + 2 < count; i += 2, ++at) {
      const __m128i here = _mm_loadu_si128(at);
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + i + 1));
      const __m128i both = _mm_or_si128(here, next);
      signs = _mm_or_si128(signs, _mm_or_si128(both, _mm_sub_epi64(next, here)));
    }
    decreased = _mm_movemask_pd(_mm_castsi128_pd(signs));
  }
#endif
  for (; i + 1 < count; ++i) decreased |= static_cast<int>(offsets[i] > offsets[i + 1]);
  return decreased == 0;
}

// Whether no byte of bytes[0..count) has its high bit set.
bool is_ascii(const uint8_t* bytes, int64_t count) noexcept {
  // Blocks of 4 KiB, so that text that is not ASCII near its start stops early.
  constexpr int64_t kBlock = 4096;
  int64_t i = 0;
#if defined(__SSE2__)
  for (; i + kBlock <= count; i += kBlock) {
    __m128i any = _mm_setzero_si128();
    for (int64_t j = i; j < i + kBlock; j += 64) {
      const auto* at = reinterpret_cast<const __m128i*>(bytes + j);
      const __m128i low = _mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
      const __m128i high = _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
      any = _mm_or_si128(any, _mm_or_si128(low, high));
    }
    if (_mm_movemask_epi8(any) != 0) return false;
  }
#endif
  uint64_t any = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    any |= word;
  }
  for (; i < count; ++i) any |= bytes[i];
  return (any & 0x8080808080808080ULL) == 0;
}

// Whether a column that passed structural validation also passes Arrow's full validation, read
// without Arrow's per-value work. A declared null count must match the validity bitmap; the
// offsets must not decrease (the first and the last are known to lie within the data); the bytes
// they span must be valid UTF-8: at once when they are all ASCII, else as a whole, with every
// non-empty value starting on a character, so that no character is split between two values.
// False may also mean that only a null slot holds bytes that are not UTF-8, which full
// validation allows. Without `read_text` the bytes are not read: only the counts and the offsets.
template <class Offset>
bool strings_look_valid(const StringColumnView& view, const Offset* offsets, bool read_text) {
  const int64_t length = view.length;
  if (length == 0) return true;
  if (view.validity != nullptr && view.null_count != arrow::kUnknownNullCount) {
    const int64_t valid = arrow::internal::CountSetBits(view.validity, view.offset, length);
    if (length - valid != view.null_count) return false;
  }
  if (!never_decreasing(offsets, length + 1)) return false;
  const Offset first = offsets[0];
  const Offset last = offsets[length];
  if (first == last) return true;
  const uint8_t* bytes = view.data;
  if (bytes == nullptr) return false;
  if (!read_text) return true;
  const auto spanned = static_cast<int64_t>(last - first);
  if (is_ascii(bytes + first, spanned)) return true;
  for (int64_t i = 0; i < length; ++i) {
    // Offsets lie within [first, last], so bytes[start] is read only inside the data.
    const Offset start = offsets[i];
    if (start != offsets[i + 1] && (bytes[start] & 0xC0) == 0x80) return false;
  }
  return arrow::util::ValidateUTF8(bytes + first, spanned);
}

bool strings_look_valid(const StringColumnView& view, bool read_text) {
  if (view.length == 0) return true;  // Arrow may import an empty column without offsets
  return view.offsets != nullptr
             ? strings_look_valid(view, view.offsets + view.offset, read_text)
             : strings_look_valid(view, view.large_offsets + view.offset, read_text);
}

// The stream's one field, when the schema is one string or large_string field.
std::optional<StringField> one_string_field(const arrow::Schema& schema) {
  if (schema.num_fields() != 1) return std::nullopt;
  const arrow::Field& field = *schema.field(0);
  const arrow::Type::type id = field.type()->id();
  if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING) return std::nullopt;
  return StringField{field.name(), id == arrow::Type::LARGE_STRING, field.nullable()};
}

constexpr int64_t kOnlyNullable = ~int64_t{ARROW_FLAG_NULLABLE};

// A schema of one string or large_string field as pyarrow and most producers export one: a
// struct without metadata over one named child, itself without metadata, children or
// dictionary, nothing flagged but nullability. Arrow's import reads every such schema as the
// same one field; a schema that differs in any way is left to Arrow.
std::optional<StringField> plain_string_field(const ArrowSchema& schema) {
  if (schema.format == nullptr || std::strcmp(schema.format, "+s") != 0 ||
      schema.metadata != nullptr || schema.dictionary != nullptr ||
      (schema.flags & kOnlyNullable) != 0 || schema.n_children != 1 || schema.children == nullptr ||
      schema.children[0] == nullptr) {
    return std::nullopt;
  }
  const ArrowSchema& field = *schema.children[0];
  if (field.release == nullptr || field.format == nullptr || field.name == nullptr ||
      field.metadata != nullptr || field.dictionary != nullptr || field.n_children != 0 ||
      (field.flags & kOnlyNullable) != 0) {
    return std::nullopt;
  }
  const std::string_view format = field.format;
  if (format != "u" && format != "U") return std::nullopt;
  return StringField{field.name, format == "U", (field.flags & ARROW_FLAG_NULLABLE) != 0};
}

}  // namespace

int64_t StringColumnView::spanned_bytes() const noexcept {
  if (length == 0) return 0;
  return offsets != nullptr ? int64_t{offsets[offset + length]} - offsets[offset]
                            : large_offsets[offset + length] - large_offsets[offset];
}

bool StringColumnView::is_valid(int64_t i) const noexcept {
  if (validity == nullptr) return true;
  const int64_t bit = offset + i;
  return ((validity[bit / 8] >> (bit % 8)) & 1u) != 0;
}

std::string_view StringColumnView::text(int64_t i) const noexcept {
  const int64_t row = offset + i;
  const int64_t from = offsets != nullptr ? offsets[row] : large_offsets[row];
  const int64_t to = offsets != nullptr ? offsets[row + 1] : large_offsets[row + 1];
  return {reinterpret_cast<const char*>(data) + from, static_cast<std::size_t>(to - from)};
}

int64_t StringColumnView::valid_bytes() const noexcept {
  int64_t bytes = spanned_bytes();
  if (validity == nullptr) return bytes;
  for (int64_t i = 0; i < length; ++i) {
    if (!is_valid(i)) bytes -= static_cast<int64_t>(text(i).size());
  }
  return bytes;
}

const std::shared_ptr<arrow::Schema>& StreamContents::schema() {
  if (imported_schema == nullptr) {
    const StringField& field = *string_field;
    imported_schema = arrow::schema({arrow::field(
        field.name, field.large ? arrow::large_utf8() : arrow::utf8(), field.nullable)});
  }
  return imported_schema;
}

std::variant<StreamContents, StreamError> read_arrow_stream(OwnedArrowStream stream) {
  ArrowArrayStream* raw = stream.get();
  if (stream.is_released()) return c_data_error("input stream is already released");

  StreamContents contents;
  {
    OwnedArrowSchema schema;
    if (raw->get_schema == nullptr) {
      return c_data_error("Cannot get schema from input stream. Error code: -1");
    }
    const int code = raw->get_schema(raw, schema.get());
    if (code != 0) {
      return c_data_error("Cannot get schema from input stream. Error code: " +
                          std::to_string(code));
    }
    contents.string_field = plain_string_field(*schema.get());
    if (contents.string_field) {
      schema.reset();  // released as Arrow's import would release it
    } else {
      guard_release(schema.get());
      arrow::Result<std::shared_ptr<arrow::Schema>> imported = arrow::ImportSchema(schema.get());
      if (!imported.ok()) return arrow_error(imported.status());
      contents.imported_schema = *std::move(imported);
      contents.string_field = one_string_field(*contents.imported_schema);
    }
  }
  const bool strings = contents.string_field.has_value();
  const bool large = strings && contents.string_field->large;

  while (true) {
    StreamBatch batch;
    if (raw->get_next == nullptr) {
      return c_data_error("Cannot get next batch from input stream. Error code: -1");
    }
    const int code = raw->get_next(raw, batch.array.get());
    if (code != 0) return get_next_error(raw, code);
    if (batch.array.is_released()) break;  // the end of the stream
    if (strings) {
      std::optional<StringColumnView> view =
          large ? quick_view<int64_t>(*batch.array.get()) : quick_view<int32_t>(*batch.array.get());
      if (view) {
        batch.strings = *view;
        contents.batches.push_back(std::move(batch));
        continue;
      }
    }
    arrow::Result<std::shared_ptr<arrow::RecordBatch>> imported =
        import_batch(batch.array.get(), contents.schema(), strings);
    if (!imported.ok()) return arrow_error(imported.status());
    batch.imported = *std::move(imported);
    if (strings) batch.strings = view_of(*batch.imported->column(0));
    contents.batches.push_back(std::move(batch));
  }
  stream.reset();  // reading has ended: the stream goes before the batches are used
  return contents;
}

std::optional<StreamError> validate_string_column(StreamContents& contents) {
  arrow::util::InitializeUTF8();
  for (StreamBatch& batch : contents.batches) {
    if (strings_look_valid(batch.strings, true)) continue;
    // Arrow judges, and words the refusal: what the quick pass flags may lie in null slots only.
    if (batch.imported == nullptr) {
      arrow::Result<std::shared_ptr<arrow::RecordBatch>> imported =
          import_batch(batch.array.get(), contents.schema(), true);
      if (!imported.ok()) return arrow_error(imported.status());
      batch.imported = *std::move(imported);
    }
    if (arrow::Status valid = batch.imported->column(0)->ValidateFull(); !valid.ok()) {
      return arrow_error(valid);
    }
  }
  return std::nullopt;
}

bool string_column_layout_valid(const StreamContents& contents) {
  for (const StreamBatch& batch : contents.batches) {
    if (!strings_look_valid(batch.strings, false)) return false;
  }
  return true;
}

uint64_t distinct_text_bytes(const StreamContents& contents) {
  tarvex_core::HashSet<std::string_view> seen;
  uint64_t bytes = 0;
  for (const StreamBatch& batch : contents.batches) {
    const StringColumnView& view = batch.strings;
    for (int64_t i = 0; i < view.length; ++i) {
      if (!view.is_valid(i)) continue;
      const std::string_view text = view.text(i);
      if (seen.insert(text)) bytes += text.size();
    }
  }
  return bytes;
}

arrow::Status export_batch_stream(std::shared_ptr<arrow::RecordBatch> batch,
                                  ArrowArrayStream* out) {
  std::shared_ptr<arrow::Schema> schema = batch->schema();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::RecordBatchReader> reader,
                        arrow::RecordBatchReader::Make({std::move(batch)}, std::move(schema)));
  return arrow::ExportRecordBatchReader(std::move(reader), out);
}

}  // namespace tarvex_py
