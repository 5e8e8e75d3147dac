#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

/// Everything an input stream held: its schema and its record batches in stream order. Each
/// batch holds the producer's arrays, whose `release` runs when the last reference goes.
struct StreamContents {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
};

/// Why a stream could not be read: the text of the ValueError the caller raises.
struct StreamError {
  std::string message;
};

/// Reads the schema and then every batch of `stream` to its end, checking each batch with Arrow's
/// structural validation, and releases the stream when reading ends (at the end or at the first
/// failure). Fails with "C Data interface error: ..." for a released stream, a failing
/// `get_schema` or `get_next`, with Arrow's own text (its status included, "Invalid: ...") for a
/// schema or batch that cannot be imported or is malformed. Runs the producer's callbacks on the
/// calling thread.
[[nodiscard]] std::variant<StreamContents, StreamError> read_arrow_stream(OwnedArrowStream stream);

/// Checks that every batch's schema equals the stream's (fields and metadata); the message is
/// "Schema error: All record batches must have the same schema. Expected schema: {}, got schema:
/// {}" for the first that differs.
[[nodiscard]] std::optional<StreamError> check_batch_schemas(const StreamContents& contents);

/// Checks the string column `column` of every batch as Arrow's full validation would: offsets
/// that never decrease and stay within the data, and every value valid UTF-8. Fails with Arrow's
/// own text for the first batch that does not pass. A quick pass over the offsets and the data
/// decides for nearly every input; Arrow's full validation runs only on a batch that it flags.
[[nodiscard]] std::optional<StreamError> validate_string_column(const StreamContents& contents,
                                                                int column);

/// Exports `batch` as a one-batch stream into `out` (which must be released, all zeros); the
/// batch's buffers are shared with the consumer, not copied.
[[nodiscard]] arrow::Status export_batch_stream(std::shared_ptr<arrow::RecordBatch> batch,
                                                ArrowArrayStream* out);

}  // namespace tarvex_py
