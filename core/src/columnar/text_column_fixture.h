#pragma once

// Test fixtures for runs of text rows: an Arrow-layout text column built from optional texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/text_run.h"

namespace tarvex_core::fixtures {

using Texts = std::vector<std::optional<std::string>>;

// An Arrow-layout text column over `texts`; a null row holds `null_bytes` (Arrow allows that), and
// the rows start `shift` rows into the buffers, as in a sliced array.
struct TextColumn {
  std::string data;
  std::vector<int32_t> offsets;
  std::vector<int64_t> large_offsets;
  std::vector<uint8_t> validity;
  int64_t shift = 0;

  TextColumn(const Texts& texts, std::string_view null_bytes, int64_t shift_rows)
      : shift(shift_rows) {
    const std::size_t rows = texts.size() + static_cast<std::size_t>(shift);
    validity.assign(rows / 8 + 1, 0);
    offsets.push_back(0);
    for (std::size_t row = 0; row < rows; ++row) {
      const bool padding = row < static_cast<std::size_t>(shift);
      const std::optional<std::string>& text = padding ? std::nullopt : texts[row - shift];
      if (text) {
        data += *text;
        validity[row / 8] |= static_cast<uint8_t>(1u << (row % 8));
      } else {
        data += null_bytes;
      }
      offsets.push_back(static_cast<int32_t>(data.size()));
    }
    large_offsets.assign(offsets.begin(), offsets.end());
  }

  // Rows [begin, end) of the texts.
  TextRun run(int64_t begin, int64_t end, bool large, bool utf8_checked = true) const {
    TextRun run;
    run.data = reinterpret_cast<const uint8_t*>(data.data());
    if (large) {
      run.large_offsets = large_offsets.data() + shift;
    } else {
      run.offsets = offsets.data() + shift;
    }
    run.validity = validity.data();
    run.validity_offset = shift;
    run.begin = begin;
    run.end = end;
    run.utf8_checked = utf8_checked;
    return run;
  }
};

// The texts repeated past the rows a small builder reserves, so that every list grows.
inline Texts repeated(const Texts& texts, std::size_t rows) {
  Texts out;
  while (out.size() < rows) {
    for (const std::optional<std::string>& text : texts) out.push_back(text);
  }
  out.resize(rows);
  return out;
}

}  // namespace tarvex_core::fixtures
