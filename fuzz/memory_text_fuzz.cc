// The memory-text grammar against a plain reading of its rule: trim, a numeric prefix of digits
// and one ".", a unit from the table in any case, the byte count truncated and saturated.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "columnar/scalar_parse/scalar_parse.h"
#include "engine_mode.h"
#include "fuzz_input.h"
#include "quoted_text.h"

namespace {

using tarvex_core::OrRefusal;
using tarvex_fuzz::FuzzInput;
using tarvex_fuzz::shown;

struct Unit {
  std::string_view name;
  double bytes;
};
constexpr Unit kUnits[] = {{"", 1},
                           {"B", 1},
                           {"KB", 1e3},
                           {"MB", 1e6},
                           {"GB", 1e9},
                           {"TB", 1e12},
                           {"KIB", 1024.0},
                           {"MIB", 1048576.0},
                           {"GIB", 1073741824.0},
                           {"TIB", 1099511627776.0}};

// Upper case as the full mapping gives it for the texts that can name a unit: ASCII letters, and
// the dotless i, whose capital is "I". Every other character outside ASCII keeps the text out of
// the table, so it is left as it is.
std::string upper_cased(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\xC4' && i + 1 < text.size() && text[i + 1] == '\xB1') {
      out += 'I';
      ++i;
    } else {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

double read_number(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range)
    return std::strtod(std::string(number).c_str(), nullptr);
  if (error != std::errc() || end != number.data() + number.size()) return std::nan("");
  return value;
}

OrRefusal<uint64_t> reference_memory(std::string_view text) {
  const std::string_view trimmed = tarvex_core::trim_white_space(text);
  if (trimmed.empty()) return std::string("empty memory string");
  std::size_t prefix = 0;
  for (bool point = false; prefix < trimmed.size(); ++prefix) {
    if (trimmed[prefix] >= '0' && trimmed[prefix] <= '9') continue;
    if (trimmed[prefix] != '.' || point) break;
    point = true;
  }
  const std::string_view number = prefix == 0 ? "1" : trimmed.substr(0, prefix);
  const std::string_view unit =
      prefix == 0 ? trimmed : tarvex_core::trim_white_space(trimmed.substr(prefix));
  const double value = read_number(number);
  if (std::isnan(value)) return "invalid memory value: " + tarvex_core::quoted_text(trimmed);
  if (value == 0 || std::isinf(value)) {
    return std::string("memory value must be a positive finite number, got ") +
           (value == 0 ? "0" : "inf");
  }
  const std::string upper = upper_cased(unit);
  for (const Unit& known : kUnits) {
    if (upper != known.name) continue;
    const double bytes = value * known.bytes;
    if (bytes >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(bytes);
  }
  return "unknown memory unit: " + tarvex_core::quoted_text(unit);
}

std::string described(const OrRefusal<uint64_t>& result) {
  if (const auto* bytes = std::get_if<uint64_t>(&result)) return std::to_string(*bytes) + " bytes";
  return std::get<std::string>(result);
}

// A memory text most likely to be accepted: spaces, a number, spaces, a unit in a mixed case.
std::string built_text(FuzzInput& input) {
  constexpr std::string_view kSpaces[] = {"", " ", "\t", "\xC2\xA0", "\xE3\x80\x80"};
  std::string text(kSpaces[input.below(5)]);
  if (!input.flag()) text += std::to_string(input.bits(input.below(9)));
  if (input.flag()) text += "." + std::to_string(input.bits(2));
  text += kSpaces[input.below(5)];
  std::string unit(kUnits[input.below(10)].name);
  for (char& c : unit) {
    if (input.flag()) c = static_cast<char>(c - 'A' + 'a');
  }
  text += unit;
  return text + std::string(kSpaces[input.below(5)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::string built = built_text(input);
  TARVEX_FUZZ_EXPECT(tarvex_core::parse_memory_text(built) == reference_memory(built),
                     shown(built) + " gave " + described(tarvex_core::parse_memory_text(built)));
  const std::string_view text = input.rest();
  const OrRefusal<uint64_t> parsed = tarvex_core::parse_memory_text(text);
  const OrRefusal<uint64_t> want = reference_memory(text);
  TARVEX_FUZZ_EXPECT(parsed == want,
                     shown(text) + " gave " + described(parsed) + ", want " + described(want));
  return 0;
}
