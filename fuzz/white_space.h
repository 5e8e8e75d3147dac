#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Unicode White_Space, written out from the character database for the oracles, apart from the
// core's own table.

namespace tarvex_fuzz {

[[nodiscard]] constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

/// The scalar value a well-formed UTF-8 sequence at the front of `text` encodes, with its length.
struct Decoded {
  char32_t value;
  std::size_t length;
};
[[nodiscard]] inline std::optional<Decoded> decode_front(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
}

/// Whether the whole text is well-formed UTF-8.
[[nodiscard]] inline bool is_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::optional<Decoded> d = decode_front(text);
    if (!d) return false;
    text.remove_prefix(d->length);
  }
  return true;
}

/// Whether the text is well-formed UTF-8 made only of White_Space characters.
[[nodiscard]] inline bool all_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::optional<Decoded> d = decode_front(text);
    if (!d || !is_white_space(d->value)) return false;
    text.remove_prefix(d->length);
  }
  return true;
}

/// Whether the text starts with a White_Space character.
[[nodiscard]] inline bool starts_with_white_space(std::string_view text) noexcept {
  const std::optional<Decoded> d = decode_front(text);
  return d && is_white_space(d->value);
}

/// Whether the text ends with a White_Space character (the last 1 to 3 bytes decode as one).
[[nodiscard]] inline bool ends_with_white_space(std::string_view text) noexcept {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const std::optional<Decoded> d = decode_front(text.substr(text.size() - n));
    if (d && d->length == n) return is_white_space(d->value);
  }
  return false;
}

}  // namespace tarvex_fuzz
