/*
 * Picks how a file is read and turns memory budgets typed as text into byte counts. The picker is
 * a chain of early returns over its options, so the order of the tests is the rule, and moving one
 * changes the outcome. The parser trims the text, splits it into number and unit, checks the
 * number and then looks up the unit, so a bad number is reported ahead of a bad unit. Nothing here
 * keeps state between calls.
 */
#include "engine_mode.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "columnar/scalar_parse/scalar_parse.h"
#include "quoted_text.h"

namespace tarvex_core {
namespace {

struct MemoryUnit {
  std::string_view name;  // upper-cased
  double bytes;
};

// Names are matched after upper-casing, so a row with a lower-case letter would never match. The
// empty name serves a bare number.
constexpr MemoryUnit kMemoryUnits[] = {
    {"", 1.0},
    {"B", 1.0},
    {"KB", 1e3},
    {"MB", 1e6},
    {"GB", 1e9},
    {"TB", 1e12},
    {"KIB", 1024.0},
    {"MIB", 1048576.0},
    {"GIB", 1073741824.0},
    {"TIB", 1099511627776.0},
};

// The full Unicode upper-case mapping (so "ß" becomes "SS" and the dotless "ı" becomes "I").
std::string upper_cased(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine: Turkish rules would map "i" to
  // "İ", and "mib" would miss "MIB".
  unicode.toUpper(icu::Locale::getRoot());
  std::string upper;
  unicode.toUTF8String(upper);
  return upper;
}

// The number of a memory text: ASCII digits with at most one ".", read correctly rounded. Out of
// range means overflow when the integer part has a non-zero digit, else underflow to zero.
std::optional<double> read_number(std::string_view digits) {
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    // On this error no value is stored, so the digits decide: 400 nines give infinity, while "0."
    // followed by 400 zeros and a 1 gives zero.
    const std::string_view whole = digits.substr(0, digits.find('.'));
    return whole.find_first_not_of('0') != std::string_view::npos
               ? std::numeric_limits<double>::infinity()
               : 0.0;
  }
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The shortest text of a number, without a fraction part when it has none: 0, 1.5, inf.
std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

uint64_t saturating_bytes(double bytes) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Negated so that NaN gives 0 too.
  if (!(bytes > 0)) return 0;
  // Converting 2^64 or more to uint64_t is undefined, so this test must come before the cast.
  if (bytes >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);  // truncates toward zero
}

}  // namespace

std::string_view engine_mode_text(EngineMode mode) noexcept {
  switch (mode) {
    case EngineMode::Columnar:
      return "columnar";
    case EngineMode::Parallel:
      return "parallel";
    case EngineMode::Stream:
      return "stream";
    case EngineMode::ParallelStreaming:
      return "parallel_streaming";
  }
  return "stream";
}

EngineMode resolve_engine(const EngineOptions& options) noexcept {
  const bool parallel = options.threads.has_value() && *options.threads > 1;
  const bool large = options.file_size >= kLargeFileBytes;
  if (options.memory.has_value()) {
    return parallel ? EngineMode::ParallelStreaming : EngineMode::Stream;
  }
  if (parallel) return large ? EngineMode::ParallelStreaming : EngineMode::Parallel;
  // A schema counts only for a large file; a 1-byte file with one still goes on to the size test
  // below.
  if (large && options.schema.has_value()) return EngineMode::Stream;
  if (options.file_size < kSmallFileBytes) {
    return options.has_columnar ? EngineMode::Columnar : EngineMode::Stream;
  }
  return options.has_parallel ? EngineMode::Parallel : EngineMode::Stream;
}

OrRefusal<uint64_t> parse_memory_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string("empty memory string");

  size_t prefix = 0;
  bool seen_point = false;
  // A second point ends the number: "1.2.3MB" splits into "1.2" and ".3MB", which then fails as a
  // unit. Signs and exponents are not read, so "1e3" leaves the unit "e3".
  for (; prefix < trimmed.size(); ++prefix) {
    const char c = trimmed[prefix];
    if (c >= '0' && c <= '9') continue;
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    break;
  }
  const std::string_view number = prefix == 0 ? std::string_view("1") : trimmed.substr(0, prefix);
  const std::string_view unit = prefix == 0 ? trimmed : trim_white_space(trimmed.substr(prefix));

  const std::optional<double> value = read_number(number);
  if (!value) return "invalid memory value: " + quoted_text(trimmed);
  // "0.1" passes here and truncates to 0 bytes later, so an accepted budget can still be 0.
  if (!std::isfinite(*value) || !(*value > 0)) {
    return "memory value must be a positive finite number, got " + number_text(*value);
  }

  const std::string upper = upper_cased(unit);
  for (const MemoryUnit& known : kMemoryUnits) {
    if (upper == known.name) return saturating_bytes(*value * known.bytes);
  }
  return "unknown memory unit: " + quoted_text(unit);
}

}  // namespace tarvex_core
