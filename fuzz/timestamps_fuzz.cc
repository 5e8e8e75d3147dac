// parse_timestamp with the default formats against a plain reading of them, in every unit, and
// format_timestamp read back to its value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/scalar_parse/scalar_parse.h"
#include "fuzz_input.h"
#include "reference_dates.h"

// Draws a unit and a 64-bit value from the input for the write-and-read-back check, then takes
// what is left as text. That text is parsed once per unit, and where the reference models it, both
// readings must agree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tarvex_fuzz;
  using tarvex_core::TimeUnit;
  FuzzInput input(data, size);

  const auto unit = static_cast<TimeUnit>(input.below(4));
  const auto value = static_cast<int64_t>(input.bits(8));
  const std::string written = tarvex_core::format_timestamp(value, unit);
  if (written.find(':') != std::string::npos) {  // a date-time, not the fallback digits
    TARVEX_FUZZ_EXPECT(tarvex_core::parse_timestamp(written, unit, std::nullopt) == value,
                       written + " for " + std::to_string(value));
  }

  const std::string_view text = input.rest();
  const std::string_view trimmed = tarvex_core::trim_white_space(text);
  const bool modelled = is_modelled(trimmed);
  const std::optional<ReferenceDateTime> at = reference_date_time(trimmed);
  // Goes through all four units whichever one was drawn above; the reference reading is made once
  // and only converted here.
  for (uint8_t u = 0; u < 4; ++u) {
    const std::optional<int64_t> parsed =
        tarvex_core::parse_timestamp(text, static_cast<TimeUnit>(u), std::nullopt);
    TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(parsed.has_value(), text);
    // Text outside the model still gets the UTF-8 check above, but no expected value.
    if (modelled) {
      // No reference reading means the parser must refuse: a parsed 0 differs from none.
      const std::optional<int64_t> want =
          at ? std::optional<int64_t>(reference_in_unit(*at, u)) : std::nullopt;
      TARVEX_FUZZ_EXPECT(parsed == want, shown(text) + " in unit " + std::to_string(u) + " gave " +
                                             (parsed ? std::to_string(*parsed) : "none"));
    }
  }
  return 0;
}
