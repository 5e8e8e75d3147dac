// parse_i64 against std::from_chars, i64_text read back, trim_white_space against the character
// database, and is_numeric by its two tests.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/scalar_parse/scalar_parse.h"
#include "fuzz_input.h"
#include "white_space.h"

namespace {

using tarvex_fuzz::shown;

// from_chars takes a "-" but no "+", so only the plus is stripped. An empty text or a value
// outside 64 bits comes back as an error and gives none.
std::optional<int64_t> reference_i64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;  // from_chars would take the second sign
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional sign and one or more digits whose value fits a signed 128-bit integer.
bool is_i128_text(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // The negative side reaches one further: 2^127 against 2^127 - 1. The magnitude is kept unsigned
  // because 2^127 does not fit the signed type.
  const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 127) - (negative ? 0 : 1);
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so value never passes the limit. With a limit of 127, 12 and
    // digit 7 pass as (127 - 7) / 10 is 12, but digit 8 gives 11 and is refused.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Both removed ends must be all white space and the kept part must neither start nor end with any,
// which leaves just one right answer.
void check_trim(std::string_view text) {
  const std::string_view trimmed = tarvex_core::trim_white_space(text);
  // The result must be a view into text, since front below is a pointer difference. An empty
  // result may point anywhere.
  const bool inside =
      trimmed.empty() || (trimmed.data() >= text.data() &&
                          trimmed.data() + trimmed.size() <= text.data() + text.size());
  TARVEX_FUZZ_EXPECT(inside, shown(text));
  if (trimmed.empty()) {
    TARVEX_FUZZ_EXPECT(tarvex_fuzz::all_white_space(text), shown(text));
    return;
  }
  const std::size_t front = static_cast<std::size_t>(trimmed.data() - text.data());
  TARVEX_FUZZ_EXPECT(tarvex_fuzz::all_white_space(text.substr(0, front)), shown(text));
  TARVEX_FUZZ_EXPECT(tarvex_fuzz::all_white_space(text.substr(front + trimmed.size())),
                     shown(text));
  TARVEX_FUZZ_EXPECT(!tarvex_fuzz::starts_with_white_space(trimmed), shown(text));
  TARVEX_FUZZ_EXPECT(!tarvex_fuzz::ends_with_white_space(trimmed), shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tarvex_fuzz::FuzzInput input(data, size);
  // The first eight bytes make the number to be written, so an input of eight bytes or fewer
  // leaves text empty.
  const auto fixed = static_cast<int64_t>(input.bits(8));
  const std::string_view text = input.rest();

  const std::optional<int64_t> parsed = tarvex_core::parse_i64(text);
  TARVEX_FUZZ_EXPECT(parsed == reference_i64(text), shown(text));
  TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(parsed.has_value(), text);

  const std::string written = tarvex_core::i64_text(fixed);
  TARVEX_FUZZ_EXPECT(tarvex_core::parse_i64(written) == fixed, written);
  // Reading back alone would let through a form such as "+5"; this demands the plain one.
  TARVEX_FUZZ_EXPECT(written == std::to_string(fixed), written);

  check_trim(text);

  // Only the integer test sees the trimmed text, so " 12 " counts through it alone. An integer too
  // long for 128 bits can still count as a float.
  const bool numeric =
      is_i128_text(tarvex_core::trim_white_space(text)) || tarvex_core::parse_f64(text).has_value();
  TARVEX_FUZZ_EXPECT(tarvex_core::is_numeric(text) == numeric, shown(text));
  return 0;
}
