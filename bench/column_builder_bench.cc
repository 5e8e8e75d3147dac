// Ten million text cells into each column kind and the finish into an Arrow array, against Arrow
// C++'s own builders fed the same cells (parsed by the same parsers) in the same process.
// Read the ns_per_cell counters side by side: Ours/<kind> against Arrow/<kind>.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/builder_dict.h>
#include <benchmark/benchmark.h>

#include "columnar/column_builder.h"
#include "columnar/column_finish.h"
#include "columnar/scalar_parse/scalar_parse.h"

namespace tarvex_core {
namespace {

// Offsets are int32_t, so the bytes of one input must stay below 2^31. The longest texts here have
// 19 bytes, at most 190,000,000 in all; a higher count or longer texts must keep within that
// bound.
constexpr int64_t kCells = 10'000'000;

// The cells of one benchmark: texts back to back, as an input string column holds them.
struct Cells {
  // The views point into this buffer, so it must not grow once they are taken, and a copied Cells
  // would still view the original. A move keeps them valid because a string this long lives on the
  // heap and hands its buffer over.
  std::string bytes;
  std::vector<std::string_view> views;
  std::vector<int32_t> offsets;  // the same texts as an Arrow string column's offsets
};

// The numeric value of each entry is its slot in cells_of, whose array has eight places, so a new
// kind needs a larger array there and a case in make_cells.
enum class Input { Words, Integers, Floats, Booleans, Dates, Timestamps, Decimals, FewWords };

// Builds the texts one by one, then packs them into one buffer in a second pass, when the total
// length is known. The fixed seed gives each run of the program the same cells.
Cells make_cells(Input input) {
  std::mt19937_64 random(42);
  std::vector<std::string> texts;
  texts.reserve(kCells);
  char buf[64];
  for (int64_t i = 0; i < kCells; ++i) {
    // One draw supplies a whole cell. In dates and times each divisor is the product of the ranges
    // already used (80, 80*12 = 960, 960*28 = 26880 and so on), so the parts vary independently.
    // With r = 1000 the year is 1970 + 40, the month 1 + 12 % 12 and the day 1 + 1, giving
    // 2010-01-02.
    const uint64_t r = random();
    switch (input) {
      case Input::Words:
        std::snprintf(buf, sizeof buf, "word_%llu", static_cast<unsigned long long>(r % 100000000));
        break;
      case Input::Integers:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(r % 2000000000) - 1000000000);
        break;
      case Input::Floats:
        std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(r % 100000000) / 997.0);
        break;
      case Input::Booleans:
        std::snprintf(buf, sizeof buf, "%s", r % 2 ? "true" : "false");
        break;
      case Input::Dates:
        // Days stop at 28 so that the date exists in each month, leap year or not.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1970 + static_cast<int>(r % 80),
                      1 + static_cast<int>(r / 80 % 12), 1 + static_cast<int>(r / 960 % 28));
        break;
      case Input::Timestamps:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d",
                      1970 + static_cast<int>(r % 80), 1 + static_cast<int>(r / 80 % 12),
                      1 + static_cast<int>(r / 960 % 28), static_cast<int>(r / 26880 % 24),
                      static_cast<int>(r / 645120 % 60), static_cast<int>(r / 38707200 % 60));
        break;
      case Input::Decimals:
        std::snprintf(buf, sizeof buf, "%lld.%02d", static_cast<long long>(r % 10000000),
                      static_cast<int>(r / 10000000 % 100));
        break;
      case Input::FewWords: {
        // 100 values of 13 to 19 bytes, some past the 16 bytes a short key holds.
        const int value = static_cast<int>(r % 100);
        // The precision argument cuts the filler to value % 7 characters: 7 gives category-007-
        // with 13 bytes, 13 gives category-013-xxxxxx with 19.
        std::snprintf(buf, sizeof buf, "category-%03d-%.*s", value, value % 7, "xxxxxx");
        break;
      }
    }
    texts.emplace_back(buf);
  }
  Cells cells;
  std::size_t total = 0;
  for (const std::string& text : texts) total += text.size();
  cells.bytes.reserve(total);
  for (const std::string& text : texts) cells.bytes += text;
  cells.views.reserve(kCells);
  cells.offsets.reserve(kCells + 1);
  cells.offsets.push_back(0);
  std::size_t at = 0;
  for (const std::string& text : texts) {
    // Views are taken only now that bytes holds all its text; a later append that reallocated the
    // buffer would leave them dangling.
    cells.views.emplace_back(cells.bytes.data() + at, text.size());
    at += text.size();
    cells.offsets.push_back(static_cast<int32_t>(at));
  }
  return cells;
}

// Makes an input on first request and keeps it until the program ends. Callers fetch it before
// their timing loop, which keeps the making out of the figures.
const Cells& cells_of(Input input) {
  static std::unique_ptr<Cells> made[8];
  auto& slot = made[static_cast<int>(input)];
  if (!slot) slot = std::make_unique<Cells>(make_cells(input));
  return *slot;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kCells);
  state.counters["ns_per_cell"] = benchmark::Counter(
      static_cast<double>(kCells) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Through the table builder's entry: each cell a borrowed `CellValue`, so the figure includes
// making the cell value.
void ours(benchmark::State& state, Input input, FieldType type) {
  const Cells& cells = cells_of(input);
  for (auto _ : state) {
    // finish_column takes the builder as an rvalue, so each iteration needs a new one; its set-up
    // and the release of the finished array are timed as well.
    ColumnBuilder builder = new_column_builder(kCells, type);
    for (std::string_view text : cells.views) builder.append_value(CellValue::borrowed(text));
    Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
    if (!array) state.SkipWithError(array.error().display().c_str());
    benchmark::DoNotOptimize(array);
  }
  report(state);
}

// The column builder alone: the text goes in as it is.
void ours_text(benchmark::State& state, Input input, FieldType type) {
  const Cells& cells = cells_of(input);
  for (auto _ : state) {
    ColumnBuilder builder = new_column_builder(kCells, type);
    for (std::string_view text : cells.views) builder.append_text(text);
    Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
    if (!array) state.SkipWithError(array.error().display().c_str());
    benchmark::DoNotOptimize(array);
  }
  report(state);
}

// The whole column as one run of text rows, by the column's bulk kernel, as the string cast
// hands it over (text already checked as UTF-8).
void ours_run(benchmark::State& state, Input input, FieldType type) {
  const Cells& cells = cells_of(input);
  TextRun run;
  run.data = reinterpret_cast<const uint8_t*>(cells.bytes.data());
  run.offsets = cells.offsets.data();
  run.end = kCells;
  // Holds for these cells because make_cells writes ASCII only.
  run.utf8_checked = true;
  for (auto _ : state) {
    ColumnBuilder builder = new_column_builder(kCells, type);
    (void)builder.append_text_run(run, kCells);
    Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
    if (!array) state.SkipWithError(array.error().display().c_str());
    benchmark::DoNotOptimize(array);
  }
  report(state);
}

// A plain copy of the input buffers: the floor of a text column's run.
void copy_of_input(benchmark::State& state) {
  const Cells& cells = cells_of(Input::Words);
  for (auto _ : state) {
    // A plain new[] leaves the bytes unset. A vector or make_unique would zero them first and so
    // add a second write over the same memory to the floor.
    std::unique_ptr<uint8_t[]> text(new uint8_t[cells.bytes.size()]);
    std::unique_ptr<int32_t[]> offsets(new int32_t[cells.offsets.size()]);
    std::memcpy(text.get(), cells.bytes.data(), cells.bytes.size());
    std::memcpy(offsets.get(), cells.offsets.data(), cells.offsets.size() * sizeof(int32_t));
    benchmark::DoNotOptimize(text.get());
    benchmark::DoNotOptimize(offsets.get());
    benchmark::ClobberMemory();
  }
  report(state);
}

// `validate` adds the full validation our finish runs (Arrow's builders skip it).
template <class Builder, class Append>
void theirs(benchmark::State& state, Input input, std::shared_ptr<arrow::DataType> type,
            Append append, bool validate = false) {
  const Cells& cells = cells_of(input);
  for (auto _ : state) {
    std::unique_ptr<arrow::ArrayBuilder> made;
    if (!arrow::MakeBuilder(arrow::default_memory_pool(), type, &made).ok()) {
      state.SkipWithError("MakeBuilder failed");
      break;
    }
    // The cast is unchecked: the Builder argument has to be the class that MakeBuilder creates for
    // the given type, so the two must be changed together.
    auto& builder = static_cast<Builder&>(*made);
    // Reserves room for the rows. For strings this covers the offsets but not the characters,
    // whose buffer still grows during the appends.
    if (!builder.Reserve(kCells).ok()) state.SkipWithError("Reserve failed");
    for (std::string_view text : cells.views) {
      if (!append(builder, text).ok()) state.SkipWithError("append failed");
    }
    std::shared_ptr<arrow::Array> array;
    if (!builder.Finish(&array).ok()) state.SkipWithError("Finish failed");
    if (validate && !array->ValidateFull().ok()) state.SkipWithError("ValidateFull failed");
    benchmark::DoNotOptimize(array);
  }
  report(state);
}

// A text the parser turns down becomes a null, so only an error of the builder itself reaches the
// caller as a failed status.
template <class Builder, class T>
arrow::Status append_optional(Builder& builder, const std::optional<T>& value) {
  return value ? builder.Append(*value) : builder.AppendNull();
}

void register_all() {
  using arrow::Status;
  // The machine this runs on may be shared: five repetitions, the fastest one is the figure.
  auto settle = [](benchmark::internal::Benchmark* b) {
    // The iteration count is fixed, so each repetition covers 3 * 10,000,000 cells whatever the
    // speed of the kind under test.
    b->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  };
  auto add = [=](const char* name, auto body) { settle(benchmark::RegisterBenchmark(name, body)); };
  // Registers three benchmarks for one kind. They run only after register_all has returned, so the
  // inner lambdas hold input and type by value; references would dangle.
  auto add_ours = [=](const std::string& kind, Input input, FieldType type) {
    settle(benchmark::RegisterBenchmark(("Ours/" + kind).c_str(),
                                        [=](benchmark::State& s) { ours(s, input, type); }));
    settle(benchmark::RegisterBenchmark(("OursText/" + kind).c_str(),
                                        [=](benchmark::State& s) { ours_text(s, input, type); }));
    settle(benchmark::RegisterBenchmark(("OursRun/" + kind).c_str(),
                                        [=](benchmark::State& s) { ours_run(s, input, type); }));
  };
  add("CopyOfInput/Str", copy_of_input);
  add_ours("Str", Input::Words, FieldType::string());
  add("Arrow/Str", [](benchmark::State& s) {
    theirs<arrow::StringBuilder>(
        s, Input::Words, arrow::utf8(),
        [](arrow::StringBuilder& b, std::string_view t) { return b.Append(t); });
  });
  add("ArrowValidated/Str", [](benchmark::State& s) {
    theirs<arrow::StringBuilder>(
        s, Input::Words, arrow::utf8(),
        [](arrow::StringBuilder& b, std::string_view t) { return b.Append(t); }, true);
  });
  add_ours("Int64", Input::Integers, FieldType::int64());
  add("Arrow/Int64", [](benchmark::State& s) {
    theirs<arrow::Int64Builder>(s, Input::Integers, arrow::int64(),
                                [](arrow::Int64Builder& b, std::string_view t) {
                                  return append_optional(b, parse_i64(t));
                                });
  });
  add_ours("Float64", Input::Floats, FieldType::float64());
  add("Arrow/Float64", [](benchmark::State& s) {
    theirs<arrow::DoubleBuilder>(s, Input::Floats, arrow::float64(),
                                 [](arrow::DoubleBuilder& b, std::string_view t) {
                                   return append_optional(b, parse_f64(t));
                                 });
  });
  add_ours("Bool", Input::Booleans, FieldType::boolean());
  add("Arrow/Bool", [](benchmark::State& s) {
    theirs<arrow::BooleanBuilder>(s, Input::Booleans, arrow::boolean(),
                                  [](arrow::BooleanBuilder& b, std::string_view t) {
                                    const uint8_t value = parse_bool_exact(t);
                                    // The parser reports three states in one byte: 2 for a text
                                    // that is no boolean, 1 for true, and otherwise false.
                                    return value == 2 ? b.AppendNull() : b.Append(value == 1);
                                  });
  });
  add_ours("Date32", Input::Dates, FieldType::date32());
  add("Arrow/Date32", [](benchmark::State& s) {
    theirs<arrow::Date32Builder>(s, Input::Dates, arrow::date32(),
                                 [](arrow::Date32Builder& b, std::string_view t) {
                                   return append_optional(b, parse_date32(t));
                                 });
  });
  add_ours("Timestamp", Input::Timestamps, FieldType::timestamp(TimeUnit::Microsecond));
  add("Arrow/Timestamp", [](benchmark::State& s) {
    // Microseconds are named in three places that must agree: our field type, Arrow's type and the
    // parser call. Append takes a bare integer and can't notice a different unit.
    theirs<arrow::TimestampBuilder>(
        s, Input::Timestamps, arrow::timestamp(arrow::TimeUnit::MICRO),
        [](arrow::TimestampBuilder& b, std::string_view t) {
          return append_optional(b, parse_timestamp(t, TimeUnit::Microsecond, std::nullopt));
        });
  });
  add_ours("Decimal128", Input::Decimals, FieldType::decimal128(2));
  add("Arrow/Decimal128", [](benchmark::State& s) {
    theirs<arrow::Decimal128Builder>(
        s, Input::Decimals, arrow::decimal128(38, 2),
        [](arrow::Decimal128Builder& b, std::string_view t) -> Status {
          const std::optional<i128> value = parse_decimal128(t, 2);
          if (!value) return b.AppendNull();
          // The value is split by its bit pattern into a signed high half and an unsigned low
          // half, as Arrow's constructor takes them: 125 gives 0 and 125, while -1 gives -1 and a
          // low half of all ones.
          const auto bits = static_cast<u128>(*value);
          return b.Append(
              arrow::Decimal128(static_cast<int64_t>(bits >> 64), static_cast<uint64_t>(bits)));
        });
  });
  add_ours("Dictionary", Input::FewWords, FieldType::dictionary());
  add("Arrow/Dictionary", [](benchmark::State& s) {
    theirs<arrow::StringDictionaryBuilder>(
        s, Input::FewWords, arrow::dictionary(arrow::int32(), arrow::utf8()),
        [](arrow::StringDictionaryBuilder& b, std::string_view t) { return b.Append(t); });
  });
  // Nearly every text distinct: the index, not the memory of recent keys, does the work.
  add_ours("DictionaryManyValues", Input::Words, FieldType::dictionary());
  add("Arrow/DictionaryManyValues", [](benchmark::State& s) {
    theirs<arrow::StringDictionaryBuilder>(
        s, Input::Words, arrow::dictionary(arrow::int32(), arrow::utf8()),
        [](arrow::StringDictionaryBuilder& b, std::string_view t) { return b.Append(t); });
  });
}

}  // namespace
}  // namespace tarvex_core

// Benchmarks are registered at run time, so this must come before the run. Registration makes no
// cells; an input that a filter leaves out is not built.
int main(int argc, char** argv) {
  tarvex_core::register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
