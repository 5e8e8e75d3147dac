#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {

// Only ASCII texts can lowercase to one of the six words: the non-ASCII characters whose
// lowercase form contains ASCII letters are U+0130 (to "i" and U+0307) and U+212A (to "k"), and
// neither "i" nor "k" occurs in the words. So an ASCII lowercase comparison is exact.
bool is_bool_like(std::string_view text) noexcept {
  const size_t n = text.size();
  if (n == 0 || n > 5) return false;
  char lower[5];
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  const std::string_view word(lower, n);
  switch (n) {
    case 1:
      return word == "0" || word == "1";
    case 2:
      return word == "no";
    case 3:
      return word == "yes";
    case 4:
      return word == "true";
    default:
      return word == "false";
  }
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace tarvex_core
