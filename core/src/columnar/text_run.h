#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex_core {

/// Rows [begin, end) of an Arrow string or large_string array, borrowed for one call: the text
/// bytes, the offsets of row 0 on (the array's offset applied; exactly one of `offsets` and
/// `large_offsets` is set) and the validity bitmap (null: every row holds a text) with the bit of
/// row 0 at `validity_offset`. The offsets never decrease and stay within the text bytes, as in
/// any valid Arrow array. `utf8_checked` says the caller has checked that every text is UTF-8 (as
/// Arrow's full validation does), which spares the finish that check.
struct TextRun {
  const uint8_t* data = nullptr;
  const int32_t* offsets = nullptr;
  const int64_t* large_offsets = nullptr;
  const uint8_t* validity = nullptr;
  int64_t validity_offset = 0;
  int64_t begin = 0;
  int64_t end = 0;
  bool utf8_checked = false;
};

namespace internal {

/// The texts of a run as the column kernels read them, row i counted from the run's first row,
/// with the offsets of one width.
template <class Offset>
struct RunTexts {
  const char* data;
  const Offset* offsets;  // of the run's first row
  const uint8_t* validity;
  int64_t validity_bit;  // of the run's first row
  uint64_t rows;

  RunTexts(const TextRun& run, const Offset* all_offsets) noexcept
      : data(reinterpret_cast<const char*>(run.data)),
        offsets(all_offsets + run.begin),
        validity(run.validity),
        validity_bit(run.validity_offset + run.begin),
        rows(static_cast<uint64_t>(run.end - run.begin)) {}

  [[nodiscard]] bool is_valid(uint64_t i) const noexcept {
    if (validity == nullptr) return true;
    const uint64_t bit = static_cast<uint64_t>(validity_bit) + i;
    return (validity[bit / 8] >> (bit % 8)) & 1u;
  }
  [[nodiscard]] std::string_view text(uint64_t i) const noexcept {
    return {data + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
  }
};

/// Calls `body(texts)` with the run's texts over whichever offsets it carries.
template <class Body>
decltype(auto) with_run_texts(const TextRun& run, Body&& body) {
  if (run.offsets != nullptr) return body(RunTexts<int32_t>(run, run.offsets));
  return body(RunTexts<int64_t>(run, run.large_offsets));
}

}  // namespace internal

}  // namespace tarvex_core
