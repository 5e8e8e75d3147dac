// Times the scalar parsers against Arrow C++'s own parsers for the same job, on the same texts,
// and prints how long ours take relative to Arrow's (below 1.0: ours are faster). On a busy
// machine run it as
//   scalar_parse_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
// and the ratios compare the best repetitions.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <arrow/util/decimal.h>
#include <arrow/util/value_parsing.h>
#include <benchmark/benchmark.h>

#include "columnar/scalar_parse/scalar_parse.h"

namespace {

using tarvex_core::TimeUnit;

constexpr size_t kTexts = 4096;
// Both sides get this format, and the custom texts are built to match it: day, month and year with
// slashes, a space, then the time.
constexpr std::string_view kCustomFormat = "%d/%m/%Y %H:%M:%S";

// Pads to two digits, so 7 gives 07. Takes 0 to 99; the third byte ends the string for the
// conversion on return.
std::string two(int value) {
  char buffer[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), 0};
  return buffer;
}

struct Texts {
  std::vector<std::string> i64, i64_long, f64, f64_repr, f64_normal, f64_exponent, boolean, date,
      timestamp_t, timestamp_space_micros, timestamp_nanos, custom, decimal;
};

// Texts as files carry them: ids and counts of varying length, prices, dates and times of the
// last decades.
const Texts& texts() {
  // Built once on first use from a fixed seed. The lists share one random sequence, so adding,
  // removing or moving a draw changes the texts that come after it.
  static const Texts all = [] {
    Texts t;
    std::mt19937_64 random(1);
    auto below = [&](uint64_t n) { return static_cast<int64_t>(random() % n); };
    std::normal_distribution<double> normal;
    for (size_t i = 0; i < kTexts; ++i) {
      // Drawing the bit width first spreads the lengths: a width of 10 allows 0 to 1023, a width
      // of 47 up to 15 digits. A draw from the full range would make nearly all texts about as
      // long as the longest.
      const int64_t magnitude = below(int64_t{1} << below(48));
      t.i64.push_back(std::to_string(i % 3 == 0 ? -magnitude : magnitude));
      // Ids, hashes and nanosecond counts: 15 to 19 digits.
      const int64_t wide = static_cast<int64_t>(random() >> (1 + below(14)));
      // The shift of 1 to 14 bits clears the top bit, so the value fits a signed 64-bit integer
      // and can be negated without overflow.
      t.i64_long.push_back(std::to_string(i % 5 == 0 ? -wide : wide));

      // The fraction isn't padded, so its length varies from one to four digits: a draw of 7 gives
      // a text such as 123.7.
      std::string price = std::to_string(below(100'000)) + "." + std::to_string(below(10'000));
      if (i % 2 == 0) price = "-" + price;
      t.f64.push_back(price);
      // What a program writes out for a computed double: the shortest text that reads back,
      // mostly 15 to 17 digits, as a plain fraction or with an exponent.
      const double computed = static_cast<double>(random() >> 11) * 0x1p-53 *
                              std::pow(10.0, static_cast<double>(below(8)));
      char repr[32];
      // Without a precision argument to_chars writes the shortest digits that read back to the
      // same double. It adds no terminator, so the returned pointer supplies the end of the
      // string.
      t.f64_repr.emplace_back(
          repr, std::to_chars(repr, repr + sizeof repr, computed, std::chars_format::fixed).ptr);
      // Measurements of every scale, as a column of them is written out: mostly 15 to 17
      // significant digits, often after zeros ("-0.0034558419206478603").
      const double measured = normal(random) * std::pow(10.0, static_cast<double>(below(9)) - 3);
      t.f64_normal.emplace_back(
          repr, std::to_chars(repr, repr + sizeof repr, measured, std::chars_format::fixed).ptr);
      // The power of two, from -100 to 99, spreads the values over some 60 decimal orders, and the
      // scientific format gives each text an exponent to parse.
      t.f64_exponent.emplace_back(
          repr, std::to_chars(repr, repr + sizeof repr, computed * std::exp2(below(200) - 100),
                              std::chars_format::scientific)
                    .ptr);
      t.boolean.push_back(below(2) != 0 ? "true" : "false");

      // Years 1970 to 2029 have four digits and need no padding; days stop at 28 so the date
      // exists in each month.
      const int year = 1970 + static_cast<int>(below(60));
      const int month = 1 + static_cast<int>(below(12));
      const int day = 1 + static_cast<int>(below(28));
      const int hour = static_cast<int>(below(24));
      const int minute = static_cast<int>(below(60));
      const int second = static_cast<int>(below(60));
      const std::string date = std::to_string(year) + "-" + two(month) + "-" + two(day);
      const std::string time = two(hour) + ":" + two(minute) + ":" + two(second);
      t.date.push_back(date);
      t.timestamp_t.push_back(date + "T" + time);
      // Adding 1,000,000 and dropping the leading 1 keeps the zeros in front: 42 becomes 1000042,
      // then 000042. The nanoseconds below work the same way with nine digits.
      std::string micros = std::to_string(1'000'000 + below(1'000'000)).substr(1);
      t.timestamp_space_micros.push_back(date + " " + time + "." + micros);
      std::string nanos = std::to_string(1'000'000'000 + below(1'000'000'000)).substr(1);
      t.timestamp_nanos.push_back(date + "T" + time + "." + nanos);
      t.custom.push_back(two(day) + "/" + two(month) + "/" + std::to_string(year) + " " + time);

      // Exactly two digits follow the point, since ours_decimal128 asks for scale 2 and
      // arrow_decimal128 counts a text of another scale as a miss.
      std::string cents =
          std::to_string(below(100'000'000)) + "." + two(static_cast<int>(below(100)));
      if (i % 4 == 0) cents = "-" + cents;
      t.decimal.push_back(cents);
    }
    return t;
  }();
  return all;
}

// Parses the whole list once per iteration. The callable returns whether it accepted the text; a
// single miss marks the benchmark as failed, so a parser that gives up early can't pass for a fast
// one.
template <class Parse>
void run(benchmark::State& state, const std::vector<std::string>& inputs, Parse parse) {
  int64_t misses = 0;
  for (auto _ : state) {
    for (const std::string& text : inputs) {
      if (!parse(std::string_view(text))) ++misses;
    }
  }
  if (misses != 0) state.SkipWithError("a text did not parse");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}

// ---- ours -------------------------------------------------------------------------------------

template <std::vector<std::string> Texts::* kTexts>
void ours_i64_of(benchmark::State& state) {
  // Here kTexts is the template's pointer to a list in Texts and hides the constant of the same
  // name. The list is fetched before run starts its loop, so making the texts isn't timed.
  run(state, texts().*kTexts, [](std::string_view s) {
    auto v = tarvex_core::parse_i64(s);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
template <std::vector<std::string> Texts::* kTexts>
void ours_f64_of(benchmark::State& state) {
  run(state, texts().*kTexts, [](std::string_view s) {
    auto v = tarvex_core::parse_f64(s);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_bool(benchmark::State& state) {
  run(state, texts().boolean, [](std::string_view s) {
    const uint8_t v = tarvex_core::parse_bool_exact(s);
    benchmark::DoNotOptimize(v);
    // 2 is the parser's answer for a text that is no boolean, so a parsed false still counts as a
    // success.
    return v != 2;
  });
}
void ours_timestamp_nanos(benchmark::State& state) {
  run(state, texts().timestamp_nanos, [](std::string_view s) {
    auto v = tarvex_core::parse_timestamp(s, TimeUnit::Nanosecond, std::nullopt);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_date32(benchmark::State& state) {
  run(state, texts().date, [](std::string_view s) {
    auto v = tarvex_core::parse_date32(s);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_timestamp_t(benchmark::State& state) {
  run(state, texts().timestamp_t, [](std::string_view s) {
    auto v = tarvex_core::parse_timestamp(s, TimeUnit::Second, std::nullopt);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_timestamp_space_micros(benchmark::State& state) {
  run(state, texts().timestamp_space_micros, [](std::string_view s) {
    auto v = tarvex_core::parse_timestamp(s, TimeUnit::Microsecond, std::nullopt);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_timestamp_date(benchmark::State& state) {
  run(state, texts().date, [](std::string_view s) {
    auto v = tarvex_core::parse_timestamp(s, TimeUnit::Microsecond, std::nullopt);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_timestamp_custom(benchmark::State& state) {
  run(state, texts().custom, [](std::string_view s) {
    // The format goes in as plain text with each call, so whatever work the parser does on it is
    // part of the time.
    auto v = tarvex_core::parse_timestamp(s, TimeUnit::Second, kCustomFormat);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_timestamp_custom_prepared(benchmark::State& state) {
  // Built once outside the loop, so the figure leaves out its construction, as
  // arrow_timestamp_custom does with Arrow's parser object.
  const tarvex_core::TimestampFormat format(kCustomFormat);
  run(state, texts().custom, [&](std::string_view s) {
    auto v = tarvex_core::parse_timestamp(s, TimeUnit::Second, format);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}
void ours_decimal128(benchmark::State& state) {
  run(state, texts().decimal, [](std::string_view s) {
    auto v = tarvex_core::parse_decimal128(s, 2);
    if (!v) return false;
    benchmark::DoNotOptimize(*v);
    return true;
  });
}

// ---- Arrow ------------------------------------------------------------------------------------

template <arrow::TimeUnit::type kUnit>
bool arrow_iso8601(std::string_view s) {
  int64_t v = 0;
  const bool ok = arrow::internal::ParseTimestampISO8601(s.data(), s.size(), kUnit, &v);
  benchmark::DoNotOptimize(v);
  return ok;
}

template <std::vector<std::string> Texts::* kTexts>
void arrow_i64_of(benchmark::State& state) {
  run(state, texts().*kTexts, [](std::string_view s) {
    int64_t v = 0;
    const bool ok = arrow::internal::ParseValue<arrow::Int64Type>(s.data(), s.size(), &v);
    benchmark::DoNotOptimize(v);
    return ok;
  });
}
template <std::vector<std::string> Texts::* kTexts>
void arrow_f64_of(benchmark::State& state) {
  run(state, texts().*kTexts, [](std::string_view s) {
    double v = 0;
    const bool ok = arrow::internal::ParseValue<arrow::DoubleType>(s.data(), s.size(), &v);
    benchmark::DoNotOptimize(v);
    return ok;
  });
}
void arrow_bool(benchmark::State& state) {
  run(state, texts().boolean, [](std::string_view s) {
    bool v = false;
    const bool ok = arrow::internal::ParseValue<arrow::BooleanType>(s.data(), s.size(), &v);
    benchmark::DoNotOptimize(v);
    return ok;
  });
}
void arrow_timestamp_nanos(benchmark::State& state) {
  run(state, texts().timestamp_nanos, arrow_iso8601<arrow::TimeUnit::NANO>);
}
void arrow_date32(benchmark::State& state) {
  run(state, texts().date, [](std::string_view s) {
    int32_t v = 0;
    const bool ok = arrow::internal::ParseValue<arrow::Date32Type>(s.data(), s.size(), &v);
    benchmark::DoNotOptimize(v);
    return ok;
  });
}
void arrow_timestamp_t(benchmark::State& state) {
  run(state, texts().timestamp_t, arrow_iso8601<arrow::TimeUnit::SECOND>);
}
void arrow_timestamp_space_micros(benchmark::State& state) {
  run(state, texts().timestamp_space_micros, arrow_iso8601<arrow::TimeUnit::MICRO>);
}
void arrow_timestamp_date(benchmark::State& state) {
  run(state, texts().date, arrow_iso8601<arrow::TimeUnit::MICRO>);
}
void arrow_timestamp_custom(benchmark::State& state) {
  const auto parser = arrow::TimestampParser::MakeStrptime(std::string(kCustomFormat));
  run(state, texts().custom, [&](std::string_view s) {
    int64_t v = 0;
    const bool ok = (*parser)(s.data(), s.size(), arrow::TimeUnit::SECOND, &v);
    benchmark::DoNotOptimize(v);
    return ok;
  });
}
void arrow_decimal128(benchmark::State& state) {
  run(state, texts().decimal, [](std::string_view s) {
    arrow::Decimal128 v;
    int32_t precision = 0;
    int32_t scale = 0;
    // FromString works out the scale from the text instead of taking one: 12.34 gives precision 4
    // and scale 2. The scale check stands last because the value counts only after a successful
    // parse.
    const bool ok = arrow::Decimal128::FromString(s, &v, &precision, &scale).ok() && scale == 2;
    benchmark::DoNotOptimize(v);
    return ok;
  });
}

// The job text is the stem of both benchmark names and the key under which the reporter finds
// their times, so it must be unique in kPairs.
struct Pair {
  const char* job;
  void (*ours)(benchmark::State&);
  void (*arrow)(benchmark::State&);
};

// Both custom format rows are set against the same Arrow function, which is therefore registered
// and timed twice under different names.
constexpr Pair kPairs[] = {
    {"parse_i64", ours_i64_of<&Texts::i64>, arrow_i64_of<&Texts::i64>},
    {"parse_i64 15-19 digits", ours_i64_of<&Texts::i64_long>, arrow_i64_of<&Texts::i64_long>},
    {"parse_f64", ours_f64_of<&Texts::f64>, arrow_f64_of<&Texts::f64>},
    {"parse_f64 shortest repr", ours_f64_of<&Texts::f64_repr>, arrow_f64_of<&Texts::f64_repr>},
    {"parse_f64 measurements", ours_f64_of<&Texts::f64_normal>, arrow_f64_of<&Texts::f64_normal>},
    {"parse_f64 exponent", ours_f64_of<&Texts::f64_exponent>, arrow_f64_of<&Texts::f64_exponent>},
    {"parse_bool_exact", ours_bool, arrow_bool},
    {"parse_date32", ours_date32, arrow_date32},
    {"parse_timestamp T seconds", ours_timestamp_t, arrow_timestamp_t},
    {"parse_timestamp space micros", ours_timestamp_space_micros, arrow_timestamp_space_micros},
    {"parse_timestamp T nanos", ours_timestamp_nanos, arrow_timestamp_nanos},
    {"parse_timestamp date only", ours_timestamp_date, arrow_timestamp_date},
    {"parse_timestamp custom format", ours_timestamp_custom, arrow_timestamp_custom},
    {"parse_timestamp custom format prepared", ours_timestamp_custom_prepared,
     arrow_timestamp_custom},
    {"parse_decimal128", ours_decimal128, arrow_decimal128},
};

// Keeps each benchmark's best time beside the console output (the least disturbed of its
// repetitions) and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions the library reports the single runs first and their aggregates after, so the
  // min overwrites the time of the last single run.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // A single run, or the "min" statistic of repeated runs (--benchmark_repetitions).
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      // This is CPU time per iteration in the run's time unit, nanoseconds by default; both sides
      // use the same unit, so it cancels out in the ratio. function_name leaves out suffixes such
      // as the repetition count and so equals the registered name.
      seconds_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
  }
  void print_ratios() const {
    std::printf("\n%-40s %10s\n", "job", "ours/arrow");
    for (const Pair& pair : kPairs) {
      const auto ours = seconds_.find(std::string(pair.job) + "/tarvex");
      const auto arrow = seconds_.find(std::string(pair.job) + "/arrow");
      // A side has no time when a filter left it out or its run failed; the job then gets no line.
      if (ours == seconds_.end() || arrow == seconds_.end()) continue;
      // Ours at 50 and Arrow at 80 prints 0.625.
      std::printf("%-40s %10.3f\n", pair.job, ours->second / arrow->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Pair& pair : kPairs) {
    // The suffixes must equal those print_ratios looks up. Registering the two sides next to each
    // other makes them run in turn unless random interleaving is on.
    for (const auto& [side, function] : {std::pair{"/tarvex", pair.ours}, {"/arrow", pair.arrow}}) {
      // ReportRuns lets through only the aggregate named min, so a renamed statistic would no
      // longer reach the ratios.
      benchmark::RegisterBenchmark((std::string(pair.job) + side).c_str(), function)
          ->ComputeStatistics("min", [](const std::vector<double>& times) {
            return *std::min_element(times.begin(), times.end());
          });
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
