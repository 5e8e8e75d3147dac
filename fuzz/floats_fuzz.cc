// parse_f64 against std::from_chars (strtod where the value leaves the double range), and f64_text
// read back to the same double.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/scalar_parse/scalar_parse.h"
#include "fuzz_input.h"

namespace {

using tarvex_fuzz::shown;

// The sign is taken off by hand because from_chars does not accept a "+". It skips no white space
// either, so " 1" is refused.
std::optional<double> reference_f64(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes its own "-" and the "nan(...)" form, which the language has not.
  if (text.empty() || text.front() == '-' || text.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text; "1.5x" stops at the "x". A text with no number stops at
  // its start and is refused here too.
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves value untouched when out of range, so "1e999" would read as 0. strtod gives
  // infinity for it, and zero or a tiny value at the other end; it needs the terminated copy.
  if (error == std::errc::result_out_of_range) {
    const std::string copy(text);  // a decimal number, as from_chars saw: strtod rounds it alike
    value = std::strtod(copy.c_str(), nullptr);
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  // Negating at the end keeps the sign of "-0".
  return negative ? -value : value;
}

// Bits are compared because == takes 0.0 and -0.0 as equal. NaNs need only agree in sign, not
// payload.
bool same_double(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a.has_value() == b.has_value();
  if (std::isnan(*a) || std::isnan(*b)) {
    return std::isnan(*a) && std::isnan(*b) && std::signbit(*a) == std::signbit(*b);
  }
  return std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(*b);
}

std::string described(std::optional<double> value) {
  if (!value) return "none";
  char text[64];
  // to_chars writes no terminator, so the returned end gives the length.
  const auto end = std::to_chars(text, text + sizeof text, *value).ptr;
  return std::string(text, end);
}

void check_written(double value) {
  const std::string written = tarvex_core::f64_text(value);
  // The written form must be plain positional digits, however large or small the value.
  TARVEX_FUZZ_EXPECT(written.find_first_of("eE+") == std::string::npos, written);
  const std::optional<double> back = tarvex_core::parse_f64(written);
  TARVEX_FUZZ_EXPECT(back.has_value(), written);
  // Every NaN is written "NaN", which drops sign and payload, so only being a NaN can be checked.
  if (std::isnan(value)) {
    TARVEX_FUZZ_EXPECT(written == "NaN" && std::isnan(*back), written);
  } else {
    TARVEX_FUZZ_EXPECT(same_double(back, value), written + " for " + described(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tarvex_fuzz::FuzzInput input(data, size);
  // Any 64-bit pattern is allowed, so NaNs, infinities and subnormals come up too.
  check_written(std::bit_cast<double>(input.bits(8)));

  const std::string_view text = input.rest();
  const std::optional<double> parsed = tarvex_core::parse_f64(text);
  const std::optional<double> want = reference_f64(text);
  TARVEX_FUZZ_EXPECT(same_double(parsed, want),
                     shown(text) + " gave " + described(parsed) + ", want " + described(want));
  TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(parsed.has_value(), text);
  if (parsed) check_written(*parsed);
  return 0;
}
