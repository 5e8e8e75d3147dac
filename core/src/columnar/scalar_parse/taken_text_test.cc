// A text that a typed parser takes is UTF-8 by itself, so a cast whose every value parses needs no
// UTF-8 check of its input. Each accepted text below is bent one byte at a time (a byte replaced
// by, or a byte inserted as, every value from 0x80 up, and a character cut short), and whatever
// the parsers still take must be UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/util/utf8.h>
#include <gtest/gtest.h>

#include "columnar/field_type.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

struct TakenCase {
  const char* name;
  std::vector<std::string> accepted;
  std::function<bool(std::string_view)> takes;
};

std::vector<std::string> bent(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at <= text.size(); ++at) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      std::string inserted = text;
      inserted.insert(at, 1, static_cast<char>(byte));
      out.push_back(std::move(inserted));
      if (at < text.size()) {
        std::string replaced = text;
        replaced[at] = static_cast<char>(byte);
        out.push_back(std::move(replaced));
      }
    }
    for (const char* cut : {"\xC2", "\xE3\x80", "\xE2\x80", "\xF0\x9F\x98"}) {
      std::string inserted = text;
      inserted.insert(at, cut);
      out.push_back(std::move(inserted));
    }
  }
  return out;
}

TEST(TakenText, EveryTextATypedParserTakesIsUtf8) {
  arrow::util::InitializeUTF8();
  const TimestampFormat custom(std::string_view("%d/%m/%Y %H:%M:%S"));
  const TimestampFormat literal(std::string_view("%Y\u00e9%m\u3000%d"));
  const std::string space = "\u3000";  // ideographic space, White_Space
  const std::string nbsp = "\u00a0";
  // clang-format off
  const std::vector<TakenCase> cases = {
      {"i64", {"123", "-9223372036854775808", "+0012345678901234"},
       [](std::string_view t) { return parse_i64(t).has_value(); }},
      {"f64", {"1.5e3", "-0.000123", "123456789.12345678", "inf", "NaN"},
       [](std::string_view t) { return parse_f64(t).has_value(); }},
      {"bool", {"true", "false"}, [](std::string_view t) { return parse_bool_exact(t) != 2; }},
      {"date32", {"2024-01-05", space + "2024-01-05" + nbsp, " 1970-1-1 "},
       [](std::string_view t) { return parse_date32(t).has_value(); }},
      {"timestamp", {"2024-01-05T10:00:00.123", "2024-01-05 10:00:00", nbsp + "2024-01-05" + space},
       [](std::string_view t) {
         return parse_timestamp(t, TimeUnit::Nanosecond, std::nullopt).has_value();
       }},
      {"custom timestamp", {"05/01/2024 10:00:00", space + "05/01/2024 10:00:00"},
       [&custom](std::string_view t) {
         return parse_timestamp(t, TimeUnit::Second, custom).has_value();
       }},
      {"literal timestamp", {"2024\u00e901\u300005"},
       [&literal](std::string_view t) {
         return parse_timestamp(t, TimeUnit::Second, literal).has_value();
       }},
      {"decimal128", {"12.50", "-0.5", nbsp + "123456789012345678901234.5" + space},
       [](std::string_view t) { return parse_decimal128(t, 2).has_value(); }},
  };
  // clang-format on
  for (const TakenCase& c : cases) {
    for (const std::string& accepted : c.accepted) {
      ASSERT_TRUE(c.takes(accepted)) << c.name << ": " << accepted;
      for (const std::string& text : bent(accepted)) {
        if (c.takes(text)) {
          EXPECT_TRUE(arrow::util::ValidateUTF8(text)) << c.name << " took " << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvex_core
