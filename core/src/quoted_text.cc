/*
 * Turns arbitrary bytes into a double-quoted, escaped text. append_quoted walks the input by code
 * point: next_code_point decodes and advances the index, a switch writes the short escapes, and
 * needs_escape decides from ICU's character data whether the rest goes out as hex or as UTF-8
 * again. Malformed bytes are replaced one at a time and never stop the walk.
 */
#include "quoted_text.h"

#include <cstdint>

#include <unicode/uchar.h>

namespace tarvex_core {
namespace {

constexpr char32_t kMalformed = 0xFFFFFFFF;  // not a code point: a byte that is no UTF-8

// Decodes one UTF-8 sequence at text[i]; advances i. A malformed sequence yields kMalformed and
// consumes one byte.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  // A stray continuation byte (10xxxxxx) or a lead from 0xF8 up fits no row and gives 0.
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  // Tested before the continuation bytes are read, so a sequence cut short by the end of the text
  // is not read past it.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return kMalformed;
  }
  // The shift leaves the lead's payload bits: for length 2 the mask is 0x1F, so C3 A9 gives 3,
  // then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      // Skipping only the lead lets the byte that broke the sequence be decoded afresh: C3
      // followed by "z" gives one replacement and then "z".
      ++i;
      return kMalformed;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Indexed by length, the smallest value that needs that many bytes. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kMalformed;
  }
  i += length;
  return cp;
}

bool needs_escape(char32_t cp) {
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;  // only the ASCII controls
  // An extender such as U+0301 would join the character before it on display, even the opening
  // quote.
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:  // U+0020 is ASCII and never reaches here
      return true;
    default:
      return false;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_unicode_escape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Digits come out lowest first and are written back in reverse; eight hold any 32-bit value.
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    // Must come before needs_escape, which would pass the marker to ICU as -1.
    if (cp == kMalformed) {
      out += "\\u{fffd}";
    } else if (needs_escape(cp)) {
      append_unicode_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  out += '"';
}

std::string quoted_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace tarvex_core
