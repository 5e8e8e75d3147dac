// parse_bool_exact, is_bool_like and bool_text against the words they are defined by.

#include <cstdint>
#include <string>
#include <string_view>

#include "columnar/scalar_parse/scalar_parse.h"
#include "fuzz_input.h"

namespace {

// No character outside ASCII lowercases to a letter of the six words (the Kelvin sign gives a
// "k", the dotted capital I an "i" with a combining dot), so a text that is not all ASCII is
// never bool-like.
bool reference_bool_like(std::string_view text) {
  std::string lower;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower == "0" || lower == "1" || lower == "no" || lower == "yes" || lower == "true" ||
         lower == "false";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint8_t want = text == "true" ? 1 : text == "false" ? 0 : 2;
  TARVEX_FUZZ_EXPECT(tarvex_core::parse_bool_exact(text) == want, tarvex_fuzz::shown(text));
  TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(want != 2, text);
  TARVEX_FUZZ_EXPECT(tarvex_core::is_bool_like(text) == reference_bool_like(text),
                     tarvex_fuzz::shown(text));
  for (const bool value : {false, true}) {
    const std::string written = tarvex_core::bool_text(value);
    TARVEX_FUZZ_EXPECT(tarvex_core::parse_bool_exact(written) == (value ? 1 : 0), written);
  }
  return 0;
}
