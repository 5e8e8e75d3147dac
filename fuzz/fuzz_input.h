#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "white_space.h"

// What the fuzz targets share: a reader that takes choices and texts off the fuzzer's bytes, and
// the check that ends the run when an oracle disagrees.

namespace tarvex_fuzz {

/// Reads the input front to back; once it runs dry every read answers zero or empty, so a target
/// never needs to test for the end itself.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) noexcept
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  [[nodiscard]] bool empty() const noexcept { return pos_ == size_; }
  [[nodiscard]] uint8_t byte() noexcept {
    return pos_ < size_ ? static_cast<uint8_t>(data_[pos_++]) : 0;
  }
  /// A number from 0 to `count - 1`.
  [[nodiscard]] uint32_t below(uint32_t count) noexcept { return byte() % count; }
  [[nodiscard]] bool flag() noexcept { return (byte() & 1) != 0; }
  /// A little-endian number of `bytes` bytes (at most 8), the missing bytes zero.
  [[nodiscard]] uint64_t bits(int bytes) noexcept {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{byte()} << (8 * i);
    return value;
  }
  /// A text of up to `max` bytes, its length taken first.
  [[nodiscard]] std::string_view text(std::size_t max) noexcept {
    return take(std::min<std::size_t>(byte(), max));
  }
  /// Everything not read yet.
  [[nodiscard]] std::string_view rest() noexcept { return take(size_ - pos_); }

 private:
  std::string_view take(std::size_t n) noexcept {
    n = std::min(n, size_ - pos_);
    const std::string_view out(data_ + pos_, n);
    pos_ += n;
    return out;
  }

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

/// Printable form of a text for a failure report: bytes outside ASCII's printable range escaped.
inline std::string shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out + "\"";
}

/// Ends the run with the oracle's complaint; libFuzzer keeps the input that led here.
[[noreturn]] inline void oracle_failure(const char* what, const std::string& detail) {
  std::fprintf(stderr, "oracle failure: %s: %s\n", what, detail.c_str());
  std::abort();
}

#define TARVEX_FUZZ_EXPECT(condition, detail)                            \
  do {                                                                   \
    if (!(condition)) ::tarvex_fuzz::oracle_failure(#condition, detail); \
  } while (false)

/// A text that a parser takes is UTF-8 by itself: a column of such values needs no check of its
/// own input text.
#define TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(taken, text) \
  TARVEX_FUZZ_EXPECT(!(taken) || ::tarvex_fuzz::is_utf8(text), ::tarvex_fuzz::shown(text))

}  // namespace tarvex_fuzz
