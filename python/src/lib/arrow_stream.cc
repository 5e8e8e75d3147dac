#include "arrow_stream.h"

#include <optional>
#include <string>
#include <utility>

#include <arrow/array.h>
#include <arrow/c/bridge.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/utf8.h>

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

// Whether a string array that passed structural validation also passes Arrow's full validation,
// read in one pass without Arrow's per-value work. The offsets must not decrease (the first and
// the last are known to lie within the data); the bytes they span must be valid UTF-8 as a
// whole; and every non-empty value must start on a character, so that no character is split
// between two values. Together these make every value valid UTF-8 on its own. A declared null
// count must also match the validity bitmap. False may also mean that only a null slot holds
// bytes that are not UTF-8, which full validation allows.
template <class Offset>
bool strings_look_valid(const arrow::ArrayData& data) {
  const int64_t length = data.length;
  if (length == 0) return true;
  const Offset* offsets = data.GetValues<Offset>(1);
  const uint8_t* bytes = data.buffers[2] != nullptr ? data.buffers[2]->data() : nullptr;
  if (const int64_t declared = data.null_count.load(); declared != arrow::kUnknownNullCount) {
    const uint8_t* validity = data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
    const int64_t valid =
        validity == nullptr ? length : arrow::internal::CountSetBits(validity, data.offset, length);
    if (length - valid != declared) return false;
  }
  const Offset first = offsets[0];
  const Offset last = offsets[length];
  if (bytes == nullptr && first != last) return false;
  for (int64_t i = 0; i < length; ++i) {
    const Offset start = offsets[i];
    const Offset end = offsets[i + 1];
    // start >= first holds by induction, so bytes[start] is read only inside the data.
    if (start > end || end > last) return false;
    if (start != end && (bytes[start] & 0xC0) == 0x80) return false;
  }
  if (first == last) return true;
  return arrow::util::ValidateUTF8(bytes + first, static_cast<int64_t>(last - first));
}

}  // namespace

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
    arrow::Result<std::shared_ptr<arrow::Schema>> imported = arrow::ImportSchema(schema.get());
    if (!imported.ok()) return arrow_error(imported.status());
    contents.schema = *std::move(imported);
  }

  while (true) {
    OwnedArrowArray array;
    if (raw->get_next == nullptr) {
      return c_data_error("Cannot get next batch from input stream. Error code: -1");
    }
    const int code = raw->get_next(raw, array.get());
    if (code != 0) return get_next_error(raw, code);
    if (array.is_released()) break;  // the end of the stream
    arrow::Result<std::shared_ptr<arrow::RecordBatch>> batch =
        arrow::ImportRecordBatch(array.get(), contents.schema);
    if (!batch.ok()) return arrow_error(batch.status());
    // Structural validation makes every later read of the batch's buffers stay in bounds of what
    // the producer declared (lengths, offsets, buffer sizes).
    if (arrow::Status valid = (*batch)->Validate(); !valid.ok()) return arrow_error(valid);
    contents.batches.push_back(*std::move(batch));
  }
  stream.reset();  // reading has ended: the stream goes before the batches are used
  return contents;
}

std::optional<StreamError> check_batch_schemas(const StreamContents& contents) {
  for (const std::shared_ptr<arrow::RecordBatch>& batch : contents.batches) {
    const std::shared_ptr<arrow::Schema>& got = batch->schema();
    if (got == contents.schema || got->Equals(*contents.schema, /*check_metadata=*/true)) continue;
    return StreamError{
        "Schema error: All record batches must have the same schema. Expected schema: " +
        contents.schema->ToString(/*show_metadata=*/true) +
        ", got schema: " + got->ToString(/*show_metadata=*/true)};
  }
  return std::nullopt;
}

std::optional<StreamError> validate_string_column(const StreamContents& contents, int column) {
  arrow::util::InitializeUTF8();
  for (const std::shared_ptr<arrow::RecordBatch>& batch : contents.batches) {
    const arrow::Array& strings = *batch->column(column);
    const bool looks_valid = strings.type_id() == arrow::Type::LARGE_STRING
                                 ? strings_look_valid<int64_t>(*strings.data())
                                 : strings_look_valid<int32_t>(*strings.data());
    if (looks_valid) continue;
    // Arrow judges, and words the refusal: what the quick pass flags may lie in null slots only.
    if (arrow::Status valid = strings.ValidateFull(); !valid.ok()) return arrow_error(valid);
  }
  return std::nullopt;
}

arrow::Status export_batch_stream(std::shared_ptr<arrow::RecordBatch> batch,
                                  ArrowArrayStream* out) {
  std::shared_ptr<arrow::Schema> schema = batch->schema();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::RecordBatchReader> reader,
                        arrow::RecordBatchReader::Make({std::move(batch)}, std::move(schema)));
  return arrow::ExportRecordBatchReader(std::move(reader), out);
}

}  // namespace tarvex_py
