// parse_date32 against a plain reading of "%Y-%m-%d", and format_date32 read back to its day.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/scalar_parse/scalar_parse.h"
#include "fuzz_input.h"
#include "reference_dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tarvex_fuzz;
  FuzzInput input(data, size);

  // Any day of the calendar, most often one near its ends or near 1970.
  const auto raw = static_cast<int64_t>(input.bits(4) % (kMaxDay - kMinDay + 1));
  const int64_t day = input.flag() ? kMinDay + raw : kMaxDay - raw;
  const std::string written = tarvex_core::format_date32(static_cast<int32_t>(day));
  TARVEX_FUZZ_EXPECT(tarvex_core::parse_date32(written) == day,
                     written + " for day " + std::to_string(day));

  const std::string_view text = input.rest();
  const std::optional<int32_t> parsed = tarvex_core::parse_date32(text);
  TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(parsed.has_value(), text);
  const std::string_view trimmed = tarvex_core::trim_white_space(text);
  if (is_modelled(trimmed)) {
    ReferenceReader reader(trimmed);
    std::optional<int64_t> want = reader.date();
    if (!reader.at_end()) want.reset();
    TARVEX_FUZZ_EXPECT(parsed == want, shown(text));
  }
  if (parsed) {
    const std::string back = tarvex_core::format_date32(*parsed);
    TARVEX_FUZZ_EXPECT(tarvex_core::parse_date32(back) == parsed, shown(text) + " as " + back);
  }
  return 0;
}
