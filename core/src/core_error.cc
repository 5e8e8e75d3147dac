/*
 * Builds the errors that carry more than a text and renders each kind for display. The payload
 * text is settled when the error is made, and display() puts the kind's prefix before it; the
 * UTF-8 and budget messages are put together there instead, from a fixed text and the two
 * counters.
 */
#include "core_error.h"

#include <string>
#include <string_view>

namespace tarvex_core {
namespace {

constexpr std::string_view kInvalidArgument = "Invalid argument error: ";

}  // namespace

std::string_view utf8_error_display() noexcept { return "invalid utf-8 sequence"; }

CoreError CoreError::memory_budget(uint64_t used, uint64_t limit) {
  CoreError error(ErrorKind::MemoryBudget, {});
  error.used_ = used;
  error.limit_ = limit;
  return error;
}

CoreError CoreError::arrow(arrow::Status status) {
  // Arrow's display text, its status code included ("Invalid: ...").
  CoreError error(ErrorKind::Arrow, status.ToString());
  // The text is taken from the status above, so the status may be moved from only after that.
  error.status_ = std::move(status);
  return error;
}

CoreError CoreError::arrow_invalid_argument(std::string_view message) {
  CoreError error(ErrorKind::Arrow, std::string(kInvalidArgument) + std::string(message));
  // The status gets the bare message: for "no column" the prefix appears in the text but not in
  // the status.
  error.status_ = arrow::Status::Invalid(std::string(message));
  return error;
}

std::string CoreError::display() const {
  switch (kind_) {
    case ErrorKind::InvalidUtf8:
      return "invalid UTF-8: " + std::string(utf8_error_display());
    case ErrorKind::Io:
      return "I/O error: " + text_;
    case ErrorKind::Plan:
      return "plan error: " + text_;
    case ErrorKind::MemoryBudget:
      return "memory budget exceeded: " + std::to_string(used_) + " bytes used, limit " +
             std::to_string(limit_) + " bytes";
    case ErrorKind::Merge:
      return "merge error: " + text_;
    case ErrorKind::Arrow:
      return "Arrow error: " + text_;
    case ErrorKind::Parser:
      return "parser error: " + text_;
    case ErrorKind::Lifetime:
      return "lifetime error: " + text_;
  }
  // Each enumerator returns above, so only a kind outside the enum gets here.
  return "unknown error";
}

}  // namespace tarvex_core
