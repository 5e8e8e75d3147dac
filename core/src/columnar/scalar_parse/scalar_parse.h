#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/field_type.h"

namespace tarvex_core {
namespace internal {
struct FixedLayout;
}  // namespace internal

using i128 = __int128;
using u128 = unsigned __int128;

// Text in, scalars out, and back. Every parser is a pure function that allocates nothing and
// answers none for any text it does not take; none of them fails in another way.

/// Removes Unicode White_Space characters from both ends of a UTF-8 text.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

/// The whole text as a signed 64-bit integer: optional sign, ASCII digits, nothing else.
[[nodiscard]] inline std::optional<int64_t> parse_i64(std::string_view text) noexcept;
/// The whole text as a correctly rounded double: decimal numbers and the words nan, inf, infinity.
[[nodiscard]] inline std::optional<double> parse_f64(std::string_view text) noexcept;
/// 1 for exactly "true", 0 for exactly "false", 2 for anything else.
[[nodiscard]] inline uint8_t parse_bool_exact(std::string_view text) noexcept;
/// Whether the lowercased text is one of "0", "1", "no", "yes", "true", "false".
[[nodiscard]] bool is_bool_like(std::string_view text) noexcept;
/// An integer fitting 128 bits after trimming, or a text `parse_f64` takes as it stands.
[[nodiscard]] bool is_numeric(std::string_view text) noexcept;
/// The trimmed text as a "%Y-%m-%d" date: days since 1970-01-01.
[[nodiscard]] inline std::optional<int32_t> parse_date32(std::string_view text) noexcept;
/// The trimmed text as a naive date-time in `unit`: the custom format first, then the defaults.
/// A custom format knows %Y %C %y %m %b %h %B %d %e %j %a %A %u %w %H %k %I %l %p %P %M %S, the
/// fractions %f (digits after the point) %.f %.3f %.6f %.9f %3f %6f %9f, the composites %T %X %R
/// %D %x %F %r %c, and %n %t %%. Missing time fields are 0 (a format without them gives
/// midnight), %I without %p is before noon, names and %u %w must agree with the date, and a
/// format with a zone field (%z %Z ...) or an unknown one matches nothing.
[[nodiscard]] inline std::optional<int64_t> parse_timestamp(
    std::string_view text, TimeUnit unit, std::optional<std::string_view> format) noexcept;
/// A custom timestamp format prepared once for many parses: its text and, when the format has
/// one, its fixed layout. Default-constructed it is no custom format (the defaults only).
/// `parse_timestamp(text, unit, prepared)` gives what `parse_timestamp(text, unit, format)` gives.
class TimestampFormat {
 public:
  TimestampFormat() noexcept = default;
  explicit TimestampFormat(std::optional<std::string_view> format);

  [[nodiscard]] bool is_custom() const noexcept { return is_custom_; }
  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  /// The fixed layout, or null when the format has none.
  [[nodiscard]] const internal::FixedLayout* layout() const noexcept { return layout_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const internal::FixedLayout> layout_;  // immutable, so copies share it
  bool is_custom_ = false;
};
[[nodiscard]] inline std::optional<int64_t> parse_timestamp(std::string_view text, TimeUnit unit,
                                                            const TimestampFormat& format) noexcept;
/// The trimmed text as a decimal times 10^scale; none when it needs more than 38 digits.
[[nodiscard]] std::optional<i128> parse_decimal128(std::string_view text, uint8_t scale) noexcept;

[[nodiscard]] std::string i64_text(int64_t value);
[[nodiscard]] std::string f64_text(double value);
[[nodiscard]] std::string bool_text(bool value);
[[nodiscard]] std::string format_date32(int32_t days);
[[nodiscard]] std::string format_timestamp(int64_t value, TimeUnit unit);
[[nodiscard]] std::string format_decimal128(i128 value, uint8_t scale);

}  // namespace tarvex_core

// parse_i64, parse_f64, parse_bool_exact, parse_date32 and parse_timestamp are inline: they run
// once per cell.
#include "columnar/scalar_parse/fast_paths.h"  // IWYU pragma: export
