#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fast_float/fast_float.h>

#include "columnar/scalar_parse/internal.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Drops a leading "+" that is followed by something other than a second sign, as from_chars
// refuses "+" itself; nullptr when the text is a "+" with nothing valid after it.
const char* skip_plus(const char* first, const char* last) noexcept {
  if (first == last || *first != '+') return first;
  ++first;
  if (first == last || *first == '-' || *first == '+') return nullptr;
  return first;
}

// from_chars reports a nonzero number beyond the double range as out of range and leaves the
// value alone; which side it overflowed tells infinity from zero. The text is a well-formed
// decimal number here. Its magnitude is about 10^(exponent + position of the first nonzero
// digit), and out-of-range values lie near 10^309 or 10^-324, far from 10^0.
bool overflows_upward(const char* p, const char* last) noexcept {
  int64_t position = 0;
  bool seen_nonzero = false;
  while (p != last && is_digit(*p)) {
    if (*p != '0') seen_nonzero = true;
    if (seen_nonzero) ++position;
    ++p;
  }
  if (p != last && *p == '.') {
    ++p;
    while (p != last && is_digit(*p)) {
      if (!seen_nonzero) {
        if (*p != '0')
          seen_nonzero = true;
        else
          --position;
      }
      ++p;
    }
  }
  int64_t exponent = 0;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p != last && is_digit(*p); ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return exponent + position > 0;
}

}  // namespace

std::optional<int64_t> internal::parse_i64_general(std::string_view text) noexcept {
  const char* last = text.data() + text.size();
  const char* first = skip_plus(text.data(), last);
  if (first == nullptr) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  return internal::optional_of(value, error == std::errc() && end == last);
}

bool internal::parse_i64_general_into(std::string_view text, int64_t& value) noexcept {
  const std::optional<int64_t> parsed = parse_i64_general(text);
  value = parsed.value_or(0);
  return parsed.has_value();
}

std::optional<double> internal::parse_f64_general(std::string_view text) noexcept {
  const char* last = text.data() + text.size();
  const char* first = skip_plus(text.data(), last);
  if (first == nullptr) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    const bool negative = *first == '-';
    const char* body = first + negative;
    const double magnitude =
        overflows_upward(body, last) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (error != std::errc()) return std::nullopt;
  // from_chars also takes "nan(chars)"; only the bare word is a number here.
  if (std::isnan(value) && last - first != 3 + (*first == '-')) return std::nullopt;
  return value;
}

namespace {

// `first..last` follows the sign and holds no digit: the special word it spells, if any.
std::optional<double> special_word(const char* first, const char* last, bool negative) noexcept {
  const auto spells = [first, last](std::string_view word) {
    if (static_cast<size_t>(last - first) != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if ((first[i] | 0x20) != word[i]) return false;  // only 'X' and 'x' map to 'x' here
    }
    return true;
  };
  if (spells("nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN()
                    : std::numeric_limits<double>::quiet_NaN();
  }
  if (spells("inf") || spells("infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// Digits exact in 64 bits scaled by a power of ten, correctly rounded, unsigned: one
// multiplication or division when both are exact in a double, else the Eisel-Lemire step (an
// infinity or a zero beyond the double range); false when that step cannot decide.
bool scaled_f64(uint64_t mantissa, int64_t scale, double& value) noexcept {
  if (mantissa <= (uint64_t{1} << 53) && static_cast<uint64_t>(scale + 22) <= 44) {
    const auto exact = static_cast<double>(mantissa);
    value = scale < 0 ? exact / internal::kExactPowersOfTen[-scale]
                      : exact * internal::kExactPowersOfTen[scale];
    return true;
  }
  return internal::round_f64(mantissa, scale, value);
}

}  // namespace

std::optional<double> internal::parse_f64_rest(const F64Scan& scan) noexcept {
  if (scan.digit_count == 0) return special_word(scan.body, scan.end, scan.negative);
  const char* p = scan.rest;
  const char* const last = scan.end;
  int64_t exponent = 0;
  if (p != last) {
    if ((*p | 0x20) != 'e') return std::nullopt;
    ++p;
    const bool exponent_negative = p != last && *p == '-';
    if (p != last && (*p == '-' || *p == '+')) ++p;
    const char* const exponent_digits = p;
    for (; p != last && is_digit(*p); ++p) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (p != last || p == exponent_digits) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  // The text is now a valid decimal number. Exact digits scaled by an exact power of ten take
  // one multiplication or division, which rounds correctly.
  const int64_t scale = exponent - scan.fraction_digits;
  // Leading zeros ("0.000123...") add nothing to the digits' value: what counts is the digits
  // from the first nonzero one on.
  int64_t significant = scan.digit_count;
  if (significant > 19) {
    for (const char* q = scan.body; q != scan.rest && (*q == '0' || *q == '.'); ++q) {
      significant -= *q == '0';
    }
  }
  if (double value = 0; significant <= 19 && scaled_f64(scan.mantissa, scale, value)) {
    return scan.negative ? -value : value;
  }
  // More than 19 digits, or a case the step leaves open: the full parser reads the text again.
  // It takes a "-" but no "+", and reads every valid decimal to its end.
  const char* const first = scan.start + (*scan.start == '+');
  double value = 0;
  const auto [end, error] = fast_float::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

namespace {

// A plain fraction (`read_plain_fraction`) followed by "e" or "E", an optional sign and one to
// three digits that end the text: the digits' value and the power of ten it is scaled by.
bool read_plain_scientific(const char* body, const char* end, uint64_t& mantissa,
                           int64_t& scale) noexcept {
  if (end - body < 8) return false;
  const uint64_t tail = internal::load_word(end - 8);
  const auto exponent_digits =
      static_cast<size_t>(std::countl_zero(internal::non_digit_bytes_of(tail))) / 8;  // 8: none
  if (exponent_digits - 1 >= 3) return false;
  const char* p = end - exponent_digits - 1;  // within the last four bytes
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') --p;
  size_t fraction_digits = 0;
  if ((*p | 0x20) != 'e' || !internal::read_plain_fraction(body, p, mantissa, fraction_digits)) {
    return false;
  }
  uint64_t exponent = 0;
  static_cast<void>(internal::trailing_digits_of(tail, exponent_digits, exponent));  // checked
  scale = (negative ? -static_cast<int64_t>(exponent) : static_cast<int64_t>(exponent)) -
          static_cast<int64_t>(fraction_digits);
  return true;
}

}  // namespace

bool internal::parse_f64_scanning(std::string_view text, double& value) noexcept {
  // One pass reads the digits and checks the grammar as it goes. A plain decimal of at most 19
  // digits whose value fits a double exactly takes one division by an exact power of ten, which
  // rounds correctly; everything else continues from where this pass stopped.
  const char* const start = text.data();
  const char* const end = start + text.size();
  const char* p = start;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* const body = p;
  uint64_t mantissa = 0;  // wraps harmlessly past 19 digits, which are not taken here
  int64_t scale = 0;
  if (read_plain_scientific(body, end, mantissa, scale)) {
    if (scaled_f64(mantissa, scale, value)) {
      if (negative) value = -value;
      return true;
    }
    mantissa = 0;  // left open: the pass below reaches the full parser
  }
  for (; p != end && is_digit(*p); ++p) mantissa = mantissa * 10 + (*p - '0');
  int64_t digit_count = p - body;
  int64_t fraction_digits = 0;
  if (p != end && *p == '.') {
    // Long digit runs are mostly fractions: those are read eight digits at a time.
    const char* const fraction = ++p;
    uint64_t eight = 0;
    for (; end - p >= 8 && read_eight_digits(p, eight); p += 8) {
      mantissa = mantissa * 100'000'000 + eight;
    }
    for (; p != end && is_digit(*p); ++p) mantissa = mantissa * 10 + (*p - '0');
    fraction_digits = p - fraction;
    digit_count += fraction_digits;
  }
  if (p == end && digit_count != 0 && digit_count <= 19 && mantissa <= (uint64_t{1} << 53)) {
    const double magnitude = static_cast<double>(mantissa) / kExactPowersOfTen[fraction_digits];
    value = negative ? -magnitude : magnitude;
    return true;
  }
  const std::optional<double> rest =
      parse_f64_rest({start, body, p, end, mantissa, digit_count, fraction_digits, negative});
  value = rest.value_or(0);
  return rest.has_value();
}

bool internal::round_f64(uint64_t mantissa, int64_t scale, double& value) noexcept {
  using Binary = fast_float::binary_format<double>;
  const fast_float::adjusted_mantissa rounded = fast_float::compute_float<Binary>(scale, mantissa);
  if (rounded.power2 < 0) return false;
  fast_float::to_float(false, rounded, value);
  return true;
}

bool is_numeric(std::string_view text) noexcept {
  const std::string_view trimmed = internal::trim_white_space_inline(text);
  const char* p = trimmed.data();
  const char* last = p + trimmed.size();
  bool negative = false;
  if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p != last) {
    const u128 limit = (u128(1) << 127) - (negative ? 0 : 1);
    u128 magnitude = 0;
    bool fits = true;
    const char* digits = p;
    for (; p != last && is_digit(*p); ++p) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (magnitude > (limit - digit) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + digit;
    }
    if (p == last && p != digits && fits) return true;
  }
  return parse_f64(text).has_value();
}

std::string i64_text(int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string f64_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come in scientific form ("-1.2345e+20"); they are then
  // written out positionally, padded with zeros on whichever side the exponent asks for.
  char scientific[32];
  const char* const end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                        std::chars_format::scientific)
                              .ptr;
  const char* p = scientific;
  std::string text;
  if (*p == '-') {
    text.push_back('-');
    ++p;
  }
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  if (exponent >= count - 1) {
    text.append(digits, count);
    text.append(static_cast<size_t>(exponent - (count - 1)), '0');
  } else if (exponent >= 0) {
    text.append(digits, exponent + 1);
    text.push_back('.');
    text.append(digits + exponent + 1, count - exponent - 1);
  } else {
    text.append("0.");
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text.append(digits, count);
  }
  return text;
}

}  // namespace tarvex_core
