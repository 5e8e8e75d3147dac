#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <arrow/status.h>

namespace tarvex_core {

/// The eight kinds of failure the core reports, in tag order.
enum class ErrorKind : uint8_t {
  InvalidUtf8 = 0,
  Io = 1,
  Plan = 2,
  MemoryBudget = 3,
  Merge = 4,
  Arrow = 5,
  Parser = 6,
  Lifetime = 7,
};

/// The fixed text of a UTF-8 validation failure; it carries no position.
[[nodiscard]] std::string_view utf8_error_display() noexcept;

/// One failure of a core operation: its kind and payload. Copyable and cheap to move.
class CoreError {
 public:
  static CoreError invalid_utf8() { return CoreError(ErrorKind::InvalidUtf8, {}); }
  static CoreError io(std::string text) { return CoreError(ErrorKind::Io, std::move(text)); }
  static CoreError plan(std::string text) { return CoreError(ErrorKind::Plan, std::move(text)); }
  static CoreError merge(std::string text) { return CoreError(ErrorKind::Merge, std::move(text)); }
  static CoreError parser(std::string text) {
    return CoreError(ErrorKind::Parser, std::move(text));
  }
  static CoreError lifetime(std::string text) {
    return CoreError(ErrorKind::Lifetime, std::move(text));
  }
  static CoreError memory_budget(uint64_t used, uint64_t limit);
  /// Turns a failed Arrow status into an `Arrow` error, the one way to do so. Keeps the status
  /// whole; its own text (code, message and details: "Invalid: ...") is the payload text.
  static CoreError arrow(arrow::Status status);
  /// An `Arrow` error for a check the core makes in place of Arrow's record-batch constructor,
  /// worded as that check words it: "Invalid argument error: {message}"; the status is Invalid.
  static CoreError arrow_invalid_argument(std::string_view message);

  ErrorKind kind() const noexcept { return kind_; }
  /// The payload text: the message of Plan, Merge, Parser, Lifetime and Io, Arrow's own text for
  /// Arrow, the fixed UTF-8 text for InvalidUtf8 and empty for MemoryBudget.
  const std::string& text() const noexcept { return text_; }
  uint64_t used() const noexcept { return used_; }
  uint64_t limit() const noexcept { return limit_; }
  /// Arrow's status for an Arrow error, OK otherwise.
  const arrow::Status& arrow_status() const noexcept { return status_; }

  /// The display text, for instance "plan error: {}".
  [[nodiscard]] std::string display() const;

 private:
  CoreError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  uint64_t used_ = 0;
  uint64_t limit_ = 0;
  arrow::Status status_;
};

}  // namespace tarvex_core
