#include "columnar/scalar_parse/internal.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

// Byte length of the White_Space character that ends the text, 0 when there is none.
size_t trailing_white_space(const char* begin, const char* end) noexcept {
  const auto c = static_cast<unsigned char>(end[-1]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80 || c > 0xBF) return 0;  // only a continuation byte can end a longer character
  const size_t n = static_cast<size_t>(end - begin);
  if (n >= 2 && static_cast<unsigned char>(end[-2]) == 0xC2)
    return (c == 0x85 || c == 0xA0) ? 2 : 0;
  if (n >= 3 && internal::white_space_at(end - 3, end) == 3) return 3;
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  return internal::trim_white_space_inline(text);
}

std::string_view internal::trim_white_space_slow(std::string_view text) noexcept {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin != end) {
    const size_t n = internal::white_space_at(begin, end);
    if (n == 0) break;
    begin += n;
  }
  while (begin != end) {
    const size_t n = trailing_white_space(begin, end);
    if (n == 0) break;
    end -= n;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace tarvex_core
