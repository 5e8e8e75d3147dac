// parse_timestamp with custom formats. A format built from the fields it knows, with a date-time
// written out by it, must read back as that date-time; any format at all must give the same
// answer prepared or not, and never take less than the defaults take.

#include <array>
#include <cstdint>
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
constexpr std::array<std::string_view, 7> kWeekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                                        "friday", "saturday", "sunday"};

struct Civil {
  int64_t year;
  unsigned month, day, day_of_year, weekday;  // weekday: 0 Monday to 6 Sunday
  unsigned hour, minute, second;
  int64_t nanos;
};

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
        out += at.year < 0 || at.year > 9999 ? (at.year < 0 ? "-" : "+") + padded(std::abs(at.year), 4)
                                             : padded(at.year, 4);
        break;
      case 'C': out += padded(at.year / 100, 2); break;
      case 'y': out += padded(at.year % 100, 2); break;
      case 'm': out += padded(at.month, width); break;
      case 'd': out += padded(at.day, width); break;
      case 'e': out += padded(at.day, 2, ' '); break;
      case 'j': out += padded(at.day_of_year, 3); break;
      case 'H': out += padded(at.hour, width); break;
      case 'k': out += padded(at.hour, 2, ' '); break;
      case 'I': out += padded(hour12, width); break;
      case 'l': out += padded(hour12, 2, ' '); break;
      case 'M': out += padded(at.minute, width); break;
      case 'S': out += padded(at.second, width); break;
      case 'p': out += at.hour < 12 ? "AM" : "PM"; break;
      case 'P': out += at.hour < 12 ? "am" : "pm"; break;
      case 'b':
      case 'h':
      case 'B': out += name_text(kMonths[at.month - 1], input); break;
      case 'a':
      case 'A': out += name_text(kWeekdays[at.weekday], input); break;
      case 'u': out += std::to_string(at.weekday + 1); break;
      case 'w': out += std::to_string((at.weekday + 1) % 7); break;
      case 'f': out += padded(at.nanos, 9); break;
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
        int64_t scale = 1;
        for (int k = digits; k < 9; ++k) scale *= 10;
        out += padded(at.nanos / scale, digits);
        break;
      }
      case 'F': out += render("%Y-%m-%d", at, input); break;
      case 'T': out += render("%H:%M:%S", at, input); break;
      case 'R': out += render("%H:%M", at, input); break;
      case 'r': out += render("%I:%M:%S %p", at, input); break;
      case 'n': out += input.flag() ? "\n" : ""; break;
      case 't': out += input.flag() ? "\t" : " "; break;
      case '%': out += '%'; break;
      default: break;
    }
  }
  return out;
}

struct Piece {
  std::string_view format;
  bool has_seconds = false;  // the time pieces: whether a fraction may follow
  bool ends_in_digits = false;
};

// Dates that name the day fully; those ending in "%Y" cannot take a signed year before digits.
constexpr Piece kDates[] = {
    {"%Y-%m-%d"},       {"%F"},           {"%d/%m/%Y", false, true}, {"%Y%m%d", false, true},
    {"%Y.%j", false, true}, {"%e %b %Y", false, true}, {"%B %-d, %Y", false, true},
    {"%a %d %h %Y", false, true}, {"%A, %Y-%m-%d"}, {"%Y-%m-%d (%u)"}, {"%w %m/%d/%Y", false, true},
    {"%C%y-%m-%d"},     {"%-m/%-d/%Y", false, true}, {"%%%Y-%m-%d%%"},
};
constexpr Piece kTimes[] = {
    {""},
    {"T%H:%M:%S", true},
    {" %T", true},
    {" %H:%M"},
    {" %R"},
    {" %I:%M:%S %p", true},
    {" %l:%M %P"},
    {" %r"},
    {"%n%k:%M:%S", true},
    {"%H%M%S", true},
    {" at %-H:%-M:%-S", true},
    {"%t%H:%M:%S", true},
};
constexpr std::string_view kFractions[] = {"", "%.f", "%.3f", "%.6f", "%.9f",
                                           ".%f", ".%3f", ".%6f", ".%9f"};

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

void check_built_format(FuzzInput& input, TimeUnit unit) {
  const Piece& date = kDates[input.below(std::size(kDates))];
  const Piece& time = kTimes[input.below(std::size(kTimes))];
  std::string format(date.format);
  format += time.format;
  const std::string_view fraction = time.has_seconds ? kFractions[input.below(9)] : "";
  format += fraction;

  // Years 0 to 9999, or the whole calendar where a sign cannot run into digits.
  const bool signed_year = !date.ends_in_digits && date.format != kDates[3].format &&
                           date.format != kDates[11].format && input.flag();
  const int64_t first = signed_year ? kMinDay : days_from_civil(0, 1, 1);
  const int64_t last = signed_year ? kMaxDay : days_from_civil(9999, 12, 31);
  const int64_t days = first + static_cast<int64_t>(input.bits(4) % uint64_t(last - first + 1));
  int64_t second_of_day = static_cast<int64_t>(input.bits(3) % 86400);
  int64_t nanos = static_cast<int64_t>(input.bits(4) % 1'000'000'000);
  if (time.format.empty()) second_of_day = 0;
  if (time.format.find('S') == std::string_view::npos && time.format.find('T') == std::string_view::npos &&
      time.format.find('r') == std::string_view::npos) {
    second_of_day -= second_of_day % 60;
  }
  if (fraction.empty()) nanos = 0;
  if (fraction.find('3') != std::string_view::npos) nanos -= nanos % 1'000'000;
  if (fraction.find('6') != std::string_view::npos) nanos -= nanos % 1000;

  const Civil at = civil_of(days, second_of_day, nanos);
  const std::string text = render(format, at, input);
  const std::optional<int64_t> parsed = tarvex_core::parse_timestamp(text, unit, format);
  const int64_t want =
      reference_in_unit(ReferenceDateTime{days * 86400 + second_of_day, nanos},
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
  const tarvex_core::TimestampFormat prepared(format);
  TARVEX_FUZZ_EXPECT(tarvex_core::parse_timestamp(text, unit, prepared) == parsed,
                     shown(text) + " by " + shown(format));
  // A custom format never excludes the defaults.
  if (tarvex_core::parse_timestamp(text, unit, std::nullopt)) {
    TARVEX_FUZZ_EXPECT(parsed.has_value(), shown(text) + " by " + shown(format));
  }
  return 0;
}
