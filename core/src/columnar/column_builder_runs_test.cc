#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <gtest/gtest.h>

#include "columnar/column_builder.h"
#include "columnar/column_finish.h"
#include "columnar/text_column_fixture.h"
#include "fault.h"

namespace tarvex_core {
namespace {

using fixtures::repeated;
using fixtures::TextColumn;
using fixtures::Texts;

// `count` distinct texts, then all of them again in reverse, a null between the two.
Texts many_texts(int count) {
  Texts out;
  for (int i = 0; i < count; ++i) out.push_back("text-" + std::to_string(i * 7919));
  out.push_back(std::nullopt);
  for (int i = count - 1; i >= 0; --i) out.push_back(out[static_cast<std::size_t>(i)]);
  return out;
}

// The entries each list reserved, as single appends would grow them; only a text column's text
// grows once per run, by the rule applied to the run's bytes, so there it must merely hold them.
std::vector<uint64_t> reserved_entries(const ColumnBuilder& builder) {
  const ColumnCapacities reserved = builder.capacities();
  std::vector<uint64_t> entries;
  for (const ListCapacity& list : reserved.lists()) entries.push_back(list.entries);
  if (const auto* str = builder.get_if<StrColumn>()) {
    EXPECT_GE(entries[0], str->text.size());
    entries[0] = 0;
  }
  entries.push_back(reserved.dictionary_index_capacity);
  entries.push_back(reserved.dictionary_index_text_bytes);
  return entries;
}

// What a column leaves: its reservations and its finished array.
struct Outcome {
  std::vector<uint64_t> reserved;
  std::shared_ptr<arrow::Array> array;
  uint64_t first_refused = kNoRow;
};

Outcome outcome_of(ColumnBuilder& builder, uint64_t first_refused) {
  Outcome out{reserved_entries(builder), nullptr, first_refused};
  Result<std::shared_ptr<arrow::Array>> array = finish_column(std::move(builder));
  EXPECT_TRUE(array) << array.error().display();
  if (array) {
    EXPECT_TRUE((*array)->ValidateFull().ok());
    out.array = *array;
  }
  return out;
}

// The first refused row is the first that holds a text and comes out null.
Outcome cell_by_cell(const FieldType& type, const Texts& texts) {
  ColumnBuilder builder = new_column_builder(10, type);
  for (const std::optional<std::string>& text : texts) {
    if (text) {
      builder.append_text(*text);
    } else {
      builder.append_null();
    }
  }
  Outcome out = outcome_of(builder, kNoRow);
  for (std::size_t row = 0; row < texts.size() && out.array; ++row) {
    if (texts[row] && out.array->IsNull(static_cast<int64_t>(row))) {
      out.first_refused = row;
      break;
    }
  }
  return out;
}

// The rows in runs cut at `cuts`; the rows before `per_cell` (good texts in every case) go in
// cell by cell. The first refused row is counted from the first row.
Outcome in_runs(const FieldType& type, const Texts& texts, const TextColumn& column,
                const std::vector<int64_t>& cuts, bool large, std::size_t per_cell = 0) {
  ColumnBuilder builder = new_column_builder(10, type);
  for (std::size_t row = 0; row < per_cell; ++row) {
    if (texts[row]) {
      builder.append_text(*texts[row]);
    } else {
      builder.append_null();
    }
  }
  uint64_t first_refused = kNoRow;
  int64_t begin = static_cast<int64_t>(per_cell);
  std::vector<int64_t> ends = cuts;
  ends.push_back(static_cast<int64_t>(texts.size()));
  for (const int64_t end : ends) {
    // Never the run that reaches the expected count, so the growth rule applies throughout.
    const TextRunOutcome outcome = builder.append_text_run(column.run(begin, end, large), 0);
    EXPECT_TRUE(outcome.taken);
    if (first_refused == kNoRow && outcome.first_refused != kNoRow) {
      first_refused = static_cast<uint64_t>(begin) + outcome.first_refused;
    }
    begin = end;
  }
  return outcome_of(builder, first_refused);
}

void expect_same(const Outcome& want, const Outcome& got) {
  EXPECT_EQ(got.reserved, want.reserved);
  EXPECT_EQ(got.first_refused, want.first_refused);
  ASSERT_TRUE(got.array && want.array);
  EXPECT_TRUE(got.array->Equals(*want.array, arrow::EqualOptions().nans_equal(true)))
      << got.array->ToString() << "\nwanted\n"
      << want.array->ToString();
}

TEST(ColumnTextRuns, EqualToCellByCellAppendsForEveryKind) {
  struct Case {
    const char* name;
    FieldType type;
    Texts texts;  // good and bad texts, nulls between; the first is good
  };
  const Case cases[] = {
      {"string",
       FieldType::string(),
       {"alpha", std::nullopt, "", "a much longer text that passes sixteen bytes",
        "\xc3\xa9t\xc3\xa9"}},
      // a text longer than the reserved text bytes
      {"long string", FieldType::string(), {std::string(3000, 'y'), std::nullopt, "z"}},
      // short keys that differ only in a trailing zero byte or their length
      {"dictionary",
       FieldType::dictionary(),
       {"red", "green", std::nullopt, "red", "", std::string("red\0", 4), "blue",
        "exactly-16-bytes", "exactly-16-bytes!", "exactly-16-byte"}},
      // more distinct texts than the index first holds, each seen twice
      {"many-valued dictionary", FieldType::dictionary(), many_texts(600)},
      {"int64", FieldType::int64(), {"12", "-9223372036854775808", std::nullopt, "12x", " 3", "0"}},
      {"float64", FieldType::float64(), {"1.5", "nan", "-0.1e-3", std::nullopt, "1,5", "1e400"}},
      {"bool", FieldType::boolean(), {"true", "false", "True", std::nullopt, "1"}},
      {"date32", FieldType::date32(), {"2024-02-29", std::nullopt, "2023-02-29", " 1970-01-01 "}},
      {"timestamp",
       FieldType::timestamp(TimeUnit::Microsecond, std::nullopt),
       {"2024-01-02T03:04:05.123456", std::nullopt, "2024-01-02 03:04", "yesterday"}},
      {"timestamp format",
       FieldType::timestamp(TimeUnit::Second, "%d/%m/%Y %H:%M:%S"),
       {"02/01/2024 03:04:05", std::nullopt, "2024-01-02", "31/02/2024 00:00:00"}},
      {"decimal128", FieldType::decimal128(2), {"-1234567.89", "0.5", std::nullopt, "1.234", "x"}},
  };
  for (const Case& c : cases) {
    for (const Texts& texts : {c.texts, repeated(c.texts, 203)}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(texts.size()));
      const Outcome want = cell_by_cell(c.type, texts);
      const auto rows = static_cast<int64_t>(texts.size());
      for (const std::string_view null_bytes : {"", "hidden"}) {
        for (const int64_t shift : {0, 3}) {
          const TextColumn column(texts, null_bytes, shift);
          for (const bool large : {false, true}) {
            expect_same(want, in_runs(c.type, texts, column, {}, large));
            expect_same(want, in_runs(c.type, texts, column, {1, rows / 2, rows / 2}, large));
            expect_same(want, in_runs(c.type, texts, column, {rows - 1}, large, 2));
          }
        }
      }
    }
  }
}

// A run without a validity bitmap: every row holds a text, and the bitmap is never read.
TEST(ColumnTextRuns, RunWithoutValidityBitmapHoldsATextInEveryRow) {
  const Texts texts = repeated({"12", "x", "", "a text longer than sixteen bytes"}, 300);
  const TextColumn column(texts, "", 0);
  for (const FieldType& type : {FieldType::string(), FieldType::int64(), FieldType::dictionary()}) {
    SCOPED_TRACE(type.kind == FieldKind::String ? "string" : "other");
    for (const bool large : {false, true}) {
      TextRun run = column.run(0, static_cast<int64_t>(texts.size()), large);
      run.validity = nullptr;
      ColumnBuilder builder = new_column_builder(10, type);
      (void)builder.append_text_run(run, 0);
      const Outcome got = outcome_of(builder, kNoRow);
      EXPECT_TRUE(got.array->Equals(*cell_by_cell(type, texts).array));
    }
  }
}

// A dictionary's runs remember keys from run to run; a key whose text a pop took away, and that a
// later text took over, is not the remembered text's key any more.
TEST(ColumnTextRuns, DictionaryRunsForgetTextsThatAPopRemoved) {
  const TextColumn first({"a", "c"}, "", 0);
  const TextColumn later({"c", "d", "a"}, "", 0);
  ColumnBuilder runs = new_column_builder(10, FieldType::dictionary());
  (void)runs.append_text_run(first.run(0, 2, false), 0);
  runs.pop_last_row();  // "c" leaves the dictionary with its only cell
  runs.append_text("d");
  (void)runs.append_text_run(later.run(0, 3, false), 0);
  const Outcome got = outcome_of(runs, kNoRow);
  EXPECT_TRUE(
      got.array->Equals(*cell_by_cell(FieldType::dictionary(), {"a", "d", "c", "d", "a"}).array))
      << got.array->ToString();
}

// The run that brings a text column to the cells it expects, and must grow it, reserves exactly
// what the column then holds.
TEST(ColumnTextRuns, TextColumnReservesExactlyForTheRunThatCompletesIt) {
  // More than the 16 bytes a row that the column first reserves.
  const std::string text(40, 't');
  const Texts texts = repeated({text, std::nullopt, text}, 5000);
  for (const std::string_view null_bytes : {"", "hidden"}) {
    SCOPED_TRACE(null_bytes);
    const TextColumn column(texts, null_bytes, 0);
    ColumnBuilder builder = new_column_builder(texts.size(), FieldType::string());
    (void)builder.append_text_run(column.run(0, 100, false), texts.size());
    const ColumnCapacities early = builder.capacities();
    EXPECT_EQ(early.lists()[0].entries, 16u * texts.size());  // the first reservation
    (void)builder.append_text_run(column.run(100, 5000, false), texts.size());
    const auto* str = builder.get_if<StrColumn>();
    const ColumnCapacities reserved = builder.capacities();
    EXPECT_EQ(reserved.lists()[0].entries, str->text.size());
    EXPECT_EQ(reserved.lists()[1].entries, 5001u);
    EXPECT_EQ(reserved.lists()[2].entries, 625u);
    const Outcome got = outcome_of(builder, kNoRow);
    EXPECT_TRUE(got.array->Equals(*cell_by_cell(FieldType::string(), texts).array));
  }
}

// Text not known to be UTF-8 is known so when every byte is ASCII; any other text is left to
// the finish's full check, which refuses bytes that are not UTF-8.
TEST(ColumnTextRuns, UncheckedTextIsCheckedByTheFinishUnlessAscii) {
  struct Case {
    Texts texts;
    bool finishes;
  };
  const Case cases[] = {
      {{"plain", std::nullopt, "ascii text, more than thirty-two bytes long"}, true},
      {{"caf\xc3\xa9", std::nullopt}, true},
      {{"ok", "bad \xff byte"}, false},
      {{"ok", std::nullopt, std::string(40, 'a') + "\xc3"}, false},
  };
  for (const Case& c : cases) {
    for (const std::string_view null_bytes : {"", "\xff"}) {
      SCOPED_TRACE(c.texts[1].value_or(*c.texts[0]) + " " + std::string(null_bytes));
      const TextColumn column(c.texts, null_bytes, 0);
      for (const FieldType& type : {FieldType::string(), FieldType::dictionary()}) {
        ColumnBuilder builder = new_column_builder(4, type);
        const auto rows = static_cast<int64_t>(c.texts.size());
        (void)builder.append_text_run(column.run(0, rows, false, /*utf8_checked=*/false), 0);
        EXPECT_EQ(static_cast<bool>(finish_column(std::move(builder))), c.finishes);
      }
    }
  }
}

// Offsets that decrease break the run's contract and are never read as spans.
TEST(ColumnTextRuns, DecreasingOffsetsAreAFault) {
  const std::string data = "abcdef";
  const int32_t offsets[] = {0, 4, 2, 6};
  const uint8_t validity[] = {0b101};  // the middle row null: its span is skipped
  for (const uint8_t* bits : {static_cast<const uint8_t*>(nullptr), validity}) {
    TextRun run;
    run.data = reinterpret_cast<const uint8_t*>(data.data());
    run.offsets = offsets;
    run.validity = bits;
    run.end = 3;
    ColumnBuilder builder = new_column_builder(4, FieldType::string());
    EXPECT_THROW((void)builder.append_text_run(run, 0), Fault);
  }
}

}  // namespace
}  // namespace tarvex_core
