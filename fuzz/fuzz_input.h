#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

/// Whether the bytes are UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF. Written
/// out from the encoding's table rather than taken from the code under test.
inline bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p != end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (int i = 0; i < more; ++i, ++p) {
      if (p == end || *p < low || *p > high) return false;
      low = 0x80;
      high = 0xBF;
    }
  }
  return true;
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
