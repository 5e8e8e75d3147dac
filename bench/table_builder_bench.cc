// Times the table builder's row loop as the string cast drives it (one selected, declared and
// strict field, a row hint, no budget, filter or observer) against the bare column-builder
// appends it wraps, on the same texts. The ratio of the two is the builder's own overhead per
// row: the begin and end of a row, the field lookup, the strict check and the null fill.

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "columnar/column_builder.h"
#include "columnar/column_finish.h"
#include "engine/table_builder/table_builder.h"

namespace {

using tarvex_core::CellValue;
using tarvex_core::FieldType;

constexpr size_t kRows = 1 << 16;

// Integer texts of varying length, every 16th row null.
const std::vector<std::optional<std::string>>& rows() {
  static const std::vector<std::optional<std::string>> all = [] {
    std::vector<std::optional<std::string>> texts;
    std::mt19937_64 random(7);
    for (size_t i = 0; i < kRows; ++i) {
      if (i % 16 == 0) {
        texts.emplace_back();
      } else {
        texts.emplace_back(std::to_string(static_cast<int64_t>(random() % (1ULL << (i % 40)))));
      }
    }
    return texts;
  }();
  return all;
}

FieldType type_of(int64_t which) {
  return which == 0 ? FieldType::int64() : which == 1 ? FieldType::string() : FieldType::date32();
}

// A builder set up as the string cast sets one up for `kRows` rows of `type`.
tarvex_core::TableBuilder cast_builder(const FieldType& type) {
  auto options = std::make_shared<tarvex_core::TableBuilderOptions>();
  options->selected_fields = {"value"};
  options->declared_types.insert("value", type);
  options->strict_types = true;
  return tarvex_core::new_table_builder(std::move(options), kRows);
}

void BM_CastRowLoop(benchmark::State& state) {
  const FieldType type = type_of(state.range(0));
  for (auto _ : state) {
    tarvex_core::TableBuilder builder = cast_builder(type);
    for (const std::optional<std::string>& text : rows()) {
      builder.begin_row();
      if (text) builder.push_value("value", CellValue::borrowed(*text));
      builder.end_row();
    }
    auto batch = std::move(builder).finish_batch();
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_CastRowLoop)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"int64|string|date32"});

void BM_BareColumnAppends(benchmark::State& state) {
  const FieldType type = type_of(state.range(0));
  for (auto _ : state) {
    tarvex_core::ColumnBuilder column = tarvex_core::new_column_builder(kRows, type);
    for (const std::optional<std::string>& text : rows()) {
      if (text) {
        column.append_value(CellValue::borrowed(*text));
      } else {
        column.append_null();
      }
    }
    auto array = tarvex_core::finish_column(std::move(column));
    benchmark::DoNotOptimize(array);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_BareColumnAppends)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"int64|string|date32"});

// The same rows as the cast hands them over: runs of an Arrow string column, here of
// `state.range(1)` rows each (the whole column in one run when it is 0), so the figure shows the
// cost each run adds.
void BM_CastTextRuns(benchmark::State& state) {
  const FieldType type = type_of(state.range(0));
  const auto per_run = static_cast<int64_t>(state.range(1));
  std::string data;
  std::vector<int32_t> offsets{0};
  std::vector<uint8_t> validity(kRows / 8 + 1, 0);
  for (size_t i = 0; i < kRows; ++i) {
    if (const std::optional<std::string>& text = rows()[i]) {
      data += *text;
      validity[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    offsets.push_back(static_cast<int32_t>(data.size()));
  }
  for (auto _ : state) {
    tarvex_core::TableBuilder builder = cast_builder(type);
    const int64_t step = per_run == 0 ? static_cast<int64_t>(kRows) : per_run;
    for (int64_t begin = 0; begin < static_cast<int64_t>(kRows); begin += step) {
      tarvex_core::TextRun run;
      run.data = reinterpret_cast<const uint8_t*>(data.data());
      run.offsets = offsets.data();
      run.validity = validity.data();
      run.begin = begin;
      run.end = std::min(begin + step, static_cast<int64_t>(kRows));
      run.utf8_checked = true;
      builder.push_text_rows("value", run);
    }
    auto batch = std::move(builder).finish_batch();
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_CastTextRuns)
    ->ArgsProduct({{0, 1, 2}, {0, 1000, 100}})
    ->ArgNames({"int64|string|date32", "rows_per_run"});

}  // namespace

BENCHMARK_MAIN();
