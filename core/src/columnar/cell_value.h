#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tarvex_core {

/// One scalar handed to the table builder for one field of one row. A `Str` is either borrowed
/// (a view into a buffer the caller keeps alive until the receiving call returns) or owned. Move
/// it into the operation that consumes it.
class CellValue {
 public:
  enum class Tag : uint8_t {
    Str = 0,
    Int64 = 1,
    Float64 = 2,
    Bool = 3,
    Date32 = 4,
    Timestamp = 5,
    Null = 6,
  };

  CellValue() noexcept = default;  // Null
  static CellValue null() noexcept { return CellValue(); }
  /// A text borrowed from the caller's buffer; the cell never releases it.
  static CellValue borrowed(std::string_view text) noexcept {
    CellValue cell(Tag::Str);
    cell.view_ = text;
    return cell;
  }
  /// A text the cell owns.
  static CellValue owned(std::string_view text) {
    CellValue cell(Tag::Str);
    cell.is_owned_ = true;
    if (!text.empty()) {
      cell.owned_ = std::make_unique_for_overwrite<char[]>(text.size());
      std::memcpy(cell.owned_.get(), text.data(), text.size());
      cell.view_ = std::string_view(cell.owned_.get(), text.size());
    }
    return cell;
  }
  static CellValue int64(int64_t value) noexcept { return with_int(Tag::Int64, value); }
  static CellValue float64(double value) noexcept {
    CellValue cell(Tag::Float64);
    cell.float_ = value;
    return cell;
  }
  static CellValue boolean(bool value) noexcept { return with_int(Tag::Bool, value ? 1 : 0); }
  static CellValue date32(int32_t days) noexcept { return with_int(Tag::Date32, days); }
  /// A count of steps of the unit of the column it is pushed into.
  static CellValue timestamp(int64_t count) noexcept { return with_int(Tag::Timestamp, count); }

  // Moves are cheap: an owned text lives on the heap, so the view into it survives the move.
  CellValue(CellValue&& other) noexcept = default;
  CellValue& operator=(CellValue&& other) noexcept = default;
  CellValue(const CellValue&) = delete;
  CellValue& operator=(const CellValue&) = delete;

  Tag tag() const noexcept { return tag_; }
  bool is_null() const noexcept { return tag_ == Tag::Null; }
  bool is_str() const noexcept { return tag_ == Tag::Str; }
  bool is_owned() const noexcept { return is_owned_; }

  /// The text of a `Str`, borrowed or owned; empty for other tags.
  std::string_view text() const noexcept { return view_; }
  int64_t as_int64() const noexcept { return int_; }
  double as_float64() const noexcept { return float_; }
  bool as_bool() const noexcept { return int_ != 0; }
  int32_t as_date32() const noexcept { return static_cast<int32_t>(int_); }
  int64_t as_timestamp() const noexcept { return int_; }

  /// An owned copy: a borrowed text is copied, everything else carried over.
  [[nodiscard]] CellValue to_owned() const {
    if (tag_ == Tag::Str) return owned(text());
    CellValue cell(tag_);
    if (tag_ == Tag::Float64) {
      cell.float_ = float_;
    } else {
      cell.int_ = int_;
    }
    return cell;
  }

 private:
  explicit CellValue(Tag tag) noexcept : tag_(tag) {}
  static CellValue with_int(Tag tag, int64_t value) noexcept {
    CellValue cell(tag);
    cell.int_ = value;
    return cell;
  }

  Tag tag_ = Tag::Null;
  bool is_owned_ = false;
  union {
    int64_t int_ = 0;
    double float_;
  };
  std::string_view view_;  // the text of a Str, borrowed or pointing into owned_
  std::unique_ptr<char[]> owned_;
};

/// The debug text of a cell: Str("abc"), Int64(-5), Float64(1e-7), Bool(true), Null.
[[nodiscard]] std::string cell_value_debug(const CellValue& cell);

}  // namespace tarvex_core
