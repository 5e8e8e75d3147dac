#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <arrow/c/abi.h>
#include <arrow/record_batch.h>
#include <arrow/status.h>
#include <arrow/type.h>

namespace tarvex_py {

/// Owns one Arrow C-interface structure (`ArrowSchema`, `ArrowArray` or `ArrowArrayStream`):
/// calls its `release` once, when set, on `reset` or destruction. Move-only; a move copies the
/// members bitwise and marks the source released, as the C data interface allows.
template <class CStruct>
class CDataHolder {
 public:
  CDataHolder() noexcept { std::memset(&raw_, 0, sizeof raw_); }
  /// Moves the structure out of `source`, which is left all zeros (released).
  static CDataHolder take(CStruct* source) noexcept {
    CDataHolder holder;
    std::memcpy(&holder.raw_, source, sizeof raw_);
    std::memset(source, 0, sizeof raw_);
    return holder;
  }
  CDataHolder(CDataHolder&& other) noexcept : CDataHolder() { swap(other); }
  CDataHolder& operator=(CDataHolder&& other) noexcept {
    if (this != &other) {
      reset();
      swap(other);
    }
    return *this;
  }
  CDataHolder(const CDataHolder&) = delete;
  CDataHolder& operator=(const CDataHolder&) = delete;
  ~CDataHolder() { reset(); }

  /// The structure, for a producer to fill or a consumer to move from.
  [[nodiscard]] CStruct* get() noexcept { return &raw_; }
  [[nodiscard]] bool is_released() const noexcept { return raw_.release == nullptr; }
  void reset() noexcept {
    if (raw_.release != nullptr) raw_.release(&raw_);
    std::memset(&raw_, 0, sizeof raw_);
  }

 private:
  void swap(CDataHolder& other) noexcept {
    CStruct tmp;
    std::memcpy(&tmp, &raw_, sizeof raw_);
    std::memcpy(&raw_, &other.raw_, sizeof raw_);
    std::memcpy(&other.raw_, &tmp, sizeof raw_);
  }
  CStruct raw_;
};

using OwnedArrowSchema = CDataHolder<ArrowSchema>;
using OwnedArrowArray = CDataHolder<ArrowArray>;
using OwnedArrowStream = CDataHolder<ArrowArrayStream>;

/// The buffers of one batch's string (or large_string) column, as the producer laid them out:
/// row i's bit is bit `offset + i` of `validity` (null: every row holds a text), its text spans
/// `data[offsets[offset + i], offsets[offset + i + 1])`. Exactly one of `offsets` and
/// `large_offsets` is set. `null_count` is the count the producer declared (-1: unknown).
struct StringColumnView {
  int64_t length = 0;
  int64_t offset = 0;
  int64_t null_count = 0;
  const uint8_t* validity = nullptr;
  const int32_t* offsets = nullptr;
  const int64_t* large_offsets = nullptr;
  const uint8_t* data = nullptr;

  /// The text bytes between the first row's start and the last row's end.
  [[nodiscard]] int64_t spanned_bytes() const noexcept;
  /// The text bytes of the rows that hold a value.
  [[nodiscard]] int64_t valid_bytes() const noexcept;
  /// Row i's text; the row must hold a value.
  [[nodiscard]] std::string_view text(int64_t i) const noexcept;
  [[nodiscard]] bool is_valid(int64_t i) const noexcept;
};

/// One batch of the stream. A batch whose layout the reader checks itself keeps the producer's
/// structure as it came (`array`); any other is imported through Arrow (`imported`). Either
/// holds the producer's buffers, which the producer's `release` frees when the batch goes.
struct StreamBatch {
  OwnedArrowArray array;
  std::shared_ptr<arrow::RecordBatch> imported;
  /// Set when the stream's schema is one string or large_string field.
  StringColumnView strings;
};

/// The one field of a schema of one string or large_string field.
struct StringField {
  std::string name;
  bool large = false;
  bool nullable = true;
};

/// Everything an input stream held: its schema and its batches in stream order, every one
/// checked as Arrow's structural validation checks a record batch.
struct StreamContents {
  /// Set when the schema is one string or large_string field.
  std::optional<StringField> string_field;
  std::vector<StreamBatch> batches;

  /// The schema as Arrow's import gave it; null for a plain schema of one string field, which is
  /// read without Arrow.
  std::shared_ptr<arrow::Schema> imported_schema;

  /// The schema as Arrow's import gives it, made from `string_field` the first time it is asked
  /// for when the import was not needed.
  [[nodiscard]] const std::shared_ptr<arrow::Schema>& schema();
};

/// Why a stream could not be read: the text of the ValueError the caller raises.
struct StreamError {
  std::string message;
};

/// Reads the schema and then every batch of `stream` to its end, and releases the stream when
/// reading ends (at the end or at the first failure). Fails with "C Data interface error: ..."
/// for a released stream, a failing `get_schema` or `get_next`, with Arrow's own text (its status
/// included, "Invalid: ...") for a schema or batch that Arrow would not import or that its
/// structural validation refuses. Runs the producer's callbacks on the calling thread. A producer
/// whose `release` callbacks leave `release` set is taken as if they cleared it.
[[nodiscard]] std::variant<StreamContents, StreamError> read_arrow_stream(OwnedArrowStream stream);

/// Checks the string column of every batch (the schema must be one string or large_string field)
/// as Arrow's full validation would: a declared null count that matches the validity, offsets
/// that never decrease, and every value valid UTF-8. Fails with Arrow's own text for the first
/// batch that does not pass. A quick pass decides for nearly every input (text that is all ASCII
/// needs no UTF-8 decoding); Arrow's full validation runs only on a batch that it flags.
[[nodiscard]] std::optional<StreamError> validate_string_column(StreamContents& contents);

/// Whether every batch's string column passes the part of that check that reading it needs: a
/// declared null count that matches the validity and offsets that never decrease, the bytes
/// themselves unread. A cast whose parsers then take every value needs no more, since a value that
/// parses as a number, a boolean, a date, a timestamp or a decimal is UTF-8 by itself, and a text
/// or dictionary column checks the text it copies; anything else (false here, a failed cast) must
/// ask `validate_string_column` before it refuses the input for another cause.
[[nodiscard]] bool string_column_layout_valid(const StreamContents& contents);

/// The number of distinct texts' bytes among the rows that hold a value, in every batch.
[[nodiscard]] uint64_t distinct_text_bytes(const StreamContents& contents);

/// Exports `batch` as a one-batch stream into `out` (which must be released, all zeros); the
/// batch's buffers are shared with the consumer, not copied.
[[nodiscard]] arrow::Status export_batch_stream(std::shared_ptr<arrow::RecordBatch> batch,
                                                ArrowArrayStream* out);

}  // namespace tarvex_py
