// parse_timestamp with custom formats. A format built from the fields it knows, with a date-time
// written out by it, must read back as that date-time; any format at all must give the same
// answer prepared or not, and never take less than the defaults take.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/scalar_parse/scalar_parse.h"
#include "fuzz_input.h"
#include "reference_dates.h"

namespace {

using namespace tarvex_fuzz;
using tarvex_core::TimeUnit;

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

struct Civil {
  int64_t year;
  unsigned month, day, day_of_year, weekday;  // weekday: 0 Monday to 6 Sunday
  unsigned hour, minute, second;
  int64_t nanos;
};

constexpr int64_t kPowers[] = {1,       10,        100,        1000,        10'000,
                               100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};

std::string padded(int64_t value, int width, char pad = '0') {
  std::string digits = std::to_string(value);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), pad);
  return digits;
}

// A name written in full or abbreviated, in one of three letter cases.
std::string name_text(std::string_view name, FuzzInput& input) {
  std::string text(input.flag() ? name : name.substr(0, 3));
  const uint32_t letter_case = input.below(3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (letter_case == 1 || (letter_case == 2 && i == 0)) text[i] = static_cast<char>(text[i] - 32);
  }
  return text;
}

// Writes `at` by `format`, field by field; the fields are those the generator below uses.
std::string render(std::string_view format, const Civil& at, FuzzInput& input) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    char spec = format[++i];
    bool unpadded = false;
    if (spec == '-') {
      unpadded = true;
      spec = format[++i];
    }
    const int width = unpadded ? 1 : 2;
    const unsigned hour12 = at.hour % 12 == 0 ? 12 : at.hour % 12;
    switch (spec) {
      case 'Y':
        out += at.year < 0 || at.year > 9999
                   ? (at.year < 0 ? "-" : "+") + padded(std::abs(at.year), 4)
                   : padded(at.year, 4);
        break;
      case 'C':
        out += padded(at.year / 100, 2);
        break;
      case 'y':
        out += padded(at.year % 100, 2);
        break;
      case 'm':
        out += padded(at.month, width);
        break;
      case 'd':
        out += padded(at.day, width);
        break;
      case 'e':
        out += padded(at.day, 2, ' ');
        break;
      case 'j':
        out += padded(at.day_of_year, 3);
        break;
      case 'H':
        out += padded(at.hour, width);
        break;
      case 'k':
        out += padded(at.hour, 2, ' ');
        break;
      case 'I':
        out += padded(hour12, width);
        break;
      case 'l':
        out += padded(hour12, 2, ' ');
        break;
      case 'M':
        out += padded(at.minute, width);
        break;
      case 'S':
        out += padded(at.second, width);
        break;
      case 'p':
        out += at.hour < 12 ? "AM" : "PM";
        break;
      case 'P':
        out += at.hour < 12 ? "am" : "pm";
        break;
      case 'b':
      case 'h':
      case 'B':
        out += name_text(kMonths[at.month - 1], input);
        break;
      case 'a':
      case 'A':
        out += name_text(kWeekdays[at.weekday], input);
        break;
      case 'u':
        out += std::to_string(at.weekday + 1);
        break;
      case 'w':
        out += std::to_string((at.weekday + 1) % 7);
        break;
      case 'f':
        out += padded(at.nanos, 9);
        break;
      case '.':  // %.f, %.3f, %.6f, %.9f
        if (format[i + 1] == 'f') {
          ++i;
          out += "." + padded(at.nanos, 9);
          break;
        }
        out += '.';
        spec = format[++i];
        [[fallthrough]];
      case '3':
      case '6':
      case '9': {
        ++i;  // the 'f'
        const int digits = spec - '0';
        out += padded(at.nanos / kPowers[9 - digits], digits);
        break;
      }
      case 'F':
        out += render("%Y-%m-%d", at, input);
        break;
      case 'T':
        out += render("%H:%M:%S", at, input);
        break;
      case 'R':
        out += render("%H:%M", at, input);
        break;
      case 'r':
        out += render("%I:%M:%S %p", at, input);
        break;
      case 'n':
        out += input.flag() ? "\n" : "";
        break;
      case 't':
        out += input.flag() ? "\t" : " ";
        break;
      case '%':
        out += '%';
        break;
      default:
        break;
    }
  }
  return out;
}

// A date piece names the day fully; `signed_year`: its "%Y" is followed by a "-", so a year with a
// sign and more than four digits can be read there too.
struct DatePiece {
  std::string_view format;
  bool signed_year = false;
};
constexpr DatePiece kDates[] = {
    {"%Y-%m-%d", true},
    {"%F", true},
    {"%d/%m/%Y"},
    {"%Y%m%d"},
    {"%Y.%j"},
    {"%e %b %Y"},
    {"%B %-d, %Y"},
    {"%a %d %h %Y"},
    {"%A, %Y-%m-%d", true},
    {"%Y-%m-%d (%u)", true},
    {"%w %m/%d/%Y"},
    {"%C%y-%m-%d"},
    {"%-m/%-d/%Y"},
    {"%%%Y-%m-%d%%", true},
};
// A time piece; without `seconds` the seconds are 0, `fraction`: a fraction field may follow.
struct TimePiece {
  std::string_view format;
  bool seconds = false;
  bool fraction = false;
};
constexpr TimePiece kTimes[] = {
    {""},
    {"T%H:%M:%S", true, true},
    {" %T", true, true},
    {" %H:%M"},
    {" %R"},
    {" %I:%M:%S %p", true},
    {" %l:%M %P"},
    {" %r", true},
    {"%n%k:%M:%S", true, true},
    {"%H%M%S", true, true},
    {" at %-H:%-M:%-S", true, true},
    {"%t%H:%M:%S", true, true},
};
// With the digits each keeps; the others are 0.
struct FractionPiece {
  std::string_view format;
  int digits = 0;
};
constexpr FractionPiece kFractions[] = {{""},        {"%.f", 9},  {"%.3f", 3},
                                        {"%.6f", 6}, {"%.9f", 9}, {".%f", 9},
                                        {".%3f", 3}, {".%6f", 6}, {".%9f", 9}};

Civil civil_of(int64_t days, int64_t second_of_day, int64_t nanos) {
  // The inverse of days_from_civil, by the same era arithmetic.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
  const auto day_of_year = static_cast<unsigned>(days - days_from_civil(year, 1, 1) + 1);
  const auto weekday = static_cast<unsigned>(((days + 3) % 7 + 7) % 7);
  return Civil{year,
               month,
               day,
               day_of_year,
               weekday,
               static_cast<unsigned>(second_of_day / 3600),
               static_cast<unsigned>(second_of_day / 60 % 60),
               static_cast<unsigned>(second_of_day % 60),
               nanos};
}

bool has_weekday_field(std::string_view format) {
  for (const std::string_view field : {"%a", "%A", "%u", "%w"}) {
    if (format.find(field) != std::string_view::npos) return true;
  }
  return false;
}

void check_built_format(FuzzInput& input, TimeUnit unit) {
  const DatePiece& date = kDates[input.below(std::size(kDates))];
  const TimePiece& time = kTimes[input.below(std::size(kTimes))];
  const FractionPiece& fraction =
      time.fraction ? kFractions[input.below(std::size(kFractions))] : kFractions[0];
  const std::string format =
      std::string(date.format) + std::string(time.format) + std::string(fraction.format);

  // Years 0 to 9999, or the whole calendar where the year may carry a sign.
  const bool signed_year = date.signed_year && input.flag();
  const int64_t first = signed_year ? kMinDay : days_from_civil(0, 1, 1);
  const int64_t last = signed_year ? kMaxDay : days_from_civil(9999, 12, 31);
  const int64_t days = first + static_cast<int64_t>(input.bits(4) % uint64_t(last - first + 1));
  int64_t second_of_day = time.format.empty() ? 0 : static_cast<int64_t>(input.bits(3) % 86400);
  if (!time.seconds) second_of_day -= second_of_day % 60;
  int64_t nanos = static_cast<int64_t>(input.bits(4) % 1'000'000'000);
  nanos -= nanos % kPowers[9 - fraction.digits];  // the digits the fraction field keeps

  Civil at = civil_of(days, second_of_day, nanos);
  if (has_weekday_field(format) && input.below(4) == 0) {
    // A weekday that disagrees with the date: the format cannot match, only the defaults might.
    at.weekday = (at.weekday + 1 + input.below(6)) % 7;
    const std::string text = render(format, at, input);
    TARVEX_FUZZ_EXPECT(tarvex_core::parse_timestamp(text, unit, format) ==
                           tarvex_core::parse_timestamp(text, unit, std::nullopt),
                       shown(text) + " by " + shown(format));
    return;
  }
  const std::string text = render(format, at, input);
  const std::optional<int64_t> parsed = tarvex_core::parse_timestamp(text, unit, format);
  const int64_t want = reference_in_unit(ReferenceDateTime{days * 86400 + second_of_day, nanos},
                                         static_cast<uint8_t>(unit));
  TARVEX_FUZZ_EXPECT(parsed == want, shown(text) + " by " + shown(format) + " gave " +
                                         (parsed ? std::to_string(*parsed) : "none") + ", want " +
                                         std::to_string(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const auto unit = static_cast<TimeUnit>(input.below(4));
  if (input.flag()) {
    check_built_format(input, unit);
    return 0;
  }
  const std::string_view format = input.text(64);
  const std::string_view text = input.rest();
  const std::optional<int64_t> parsed = tarvex_core::parse_timestamp(text, unit, format);
  // Formats come from str objects, so only a UTF-8 format says what a cast would take.
  if (tarvex_fuzz::is_utf8(format)) TARVEX_FUZZ_EXPECT_TAKEN_IS_UTF8(parsed.has_value(), text);
  const tarvex_core::TimestampFormat prepared(format);
  TARVEX_FUZZ_EXPECT(tarvex_core::parse_timestamp(text, unit, prepared) == parsed,
                     shown(text) + " by " + shown(format));
  // A custom format never excludes the defaults.
  if (tarvex_core::parse_timestamp(text, unit, std::nullopt)) {
    TARVEX_FUZZ_EXPECT(parsed.has_value(), shown(text) + " by " + shown(format));
  }
  return 0;
}
