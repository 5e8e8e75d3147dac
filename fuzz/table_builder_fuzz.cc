// The table builder driven by a stream of row-protocol calls under random options (projection,
// declared types, strict typing, dictionaries, a row filter, an observer, a budget, a frozen
// schema). Every run of text rows is taken twice: by one builder cell by cell (begin_row,
// push_value, end_row), by another through push_text_rows. Both builders must agree on every
// counter, the memory estimate (a text column's lists aside), the observer's calls and the finished
// batch or error; a finished batch must pass Arrow's full validation. Some inputs instead cast one
// run as `_cast_strings` does, and every cell of the result must be what the scalar parser makes of
// its text.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/array.h>
#include <arrow/compare.h>
#include <arrow/record_batch.h>
#include <arrow/util/decimal.h>
#include <re2/re2.h>

#include "columnar/cell_value.h"
#include "columnar/field_type.h"
#include "columnar/scalar_parse/scalar_parse.h"
#include "engine/table_builder/table_builder.h"
#include "engine/table_builder/table_builder_options.h"
#include "fuzz_input.h"
#include "plan/predicate/predicate.h"
#include "white_space.h"

namespace {

using namespace tarvex_core;
using tarvex_fuzz::FuzzInput;

// Kept to five names so that independent draws collide: the same field can be selected, declared,
// excluded and then pushed in one input. A two-byte UTF-8 name and the empty name are among them,
// and "value" is the field that check_cast declares.
constexpr std::string_view kFields[] = {"value", "a", "b", "\xC3\xA9", ""};
// Several texts sit just past a limit: 9223372036854775808 is one more than INT64_MAX, 1e400 is
// beyond the range of a double, and the single byte \xFF is not UTF-8. "-0" and "nan" matter to
// the final batch comparison, which tells zero signs apart and takes NaN as equal to NaN.
constexpr std::string_view kTexts[] = {
    "",           "1",     "-0",    "9223372036854775808", "1.5",
    "nan",        "true",  "false", "2024-01-02",          "2024-01-02T03:04:05.5",
    "0.999",      " 7 ",   "abc",   "\xC3\xA9t\xC3\xA9",   "\xFF",
    "02/01/2024", "1e400", "-.5"};
constexpr std::string_view kFormats[] = {"%d/%m/%Y", "%Y", "%H:%M", "%Y-%m-%d %H", "%z"};
// A pattern added here has to compile, because predicate_from passes the RE2 object on without
// asking ok().
constexpr std::string_view kPatterns[] = {"a", "^[0-9]+$", "b.*c", "(?i)TRUE", "", "\\d{4}-"};

std::string_view field_from(FuzzInput& input) { return kFields[input.below(std::size(kFields))]; }

std::string_view text_from(FuzzInput& input) {
  // With 18 fixed texts the draw runs from 0 to 21: 0 to 17 index the table, and 18 to 21 take
  // bytes from the input instead. The result is a view, so a caller that keeps the text has to
  // copy it.
  const uint32_t pick = input.below(std::size(kTexts) + 4);
  return pick < std::size(kTexts) ? kTexts[pick] : input.text(12);
}

FieldType type_from(FuzzInput& input) {
  // The cast relies on the eight field kinds being numbered 0 to 7 without gaps; a new kind needs
  // a larger bound here and a case in both parsed_cell and finished_cell.
  const auto kind = static_cast<FieldKind>(input.below(8));
  if (kind == FieldKind::Timestamp) {
    const auto unit = static_cast<TimeUnit>(input.below(4));
    if (input.flag()) return FieldType::timestamp(unit);
    return FieldType::timestamp(unit, std::string(kFormats[input.below(std::size(kFormats))]));
  }
  // The scale runs from 0 to 38, and 38 is the largest number of digits an Arrow decimal128 can
  // have.
  if (kind == FieldKind::Decimal128)
    return FieldType::decimal128(static_cast<uint8_t>(input.below(39)));
  return FieldType::of(kind);
}

// Draws a predicate tree. Each connective passes depth - 1 to its children, which bounds the
// recursion: the depth of 3 used by set_up allows three levels of And, Or and Not above the
// leaves, so at most eight leaves.
Predicate predicate_from(FuzzInput& input, int depth) {
  const auto op = [&] { return static_cast<CompareOp>(input.below(6)); };
  const auto field = [&] { return std::string(field_from(input)); };
  const auto text = [&] { return std::string(text_from(input)); };
  // The last three kinds (And, Or, Not) have children; at depth 0 only leaves are drawn.
  const auto kind = static_cast<PredicateKind>(input.below(depth > 0 ? 23 : 20));
  switch (kind) {
    case PredicateKind::TextNe:
      return Predicate::text_ne(field(), text());
    case PredicateKind::TextEq:
      return Predicate::text_eq(field(), text());
    case PredicateKind::FieldCompare:
      return Predicate::field_compare(field(), field(), op());
    case PredicateKind::TypedCompare:
      return Predicate::typed_compare(field(), text(), op());
    case PredicateKind::StartsWith:
      return Predicate::starts_with(field(), text());
    case PredicateKind::EndsWith:
      return Predicate::ends_with(field(), text());
    case PredicateKind::In:
    case PredicateKind::NotIn: {
      // C++ leaves the evaluation order of function arguments open, so the name is drawn in a
      // statement of its own, which puts its bytes before those of the items. The list may be
      // empty or repeat a text.
      std::string name = field();
      std::vector<std::string> items;
      for (uint32_t n = input.below(4); n > 0; --n) items.push_back(text());
      return kind == PredicateKind::In ? Predicate::in(std::move(name), std::move(items))
                                       : Predicate::not_in(std::move(name), std::move(items));
    }
    case PredicateKind::Const:
      return Predicate::constant(input.flag());
    case PredicateKind::IsEmpty:
      return Predicate::is_empty(field());
    case PredicateKind::ArithCompare: {
      std::string name = field();
      std::string literal = text();
      // The byte is read as signed and divided by 4, which gives operands from -32 to 31.75 in
      // steps of 0.25, all exact in a double. The byte 0xFE, for example, is -2 and becomes -0.5.
      const auto operand = static_cast<double>(static_cast<int8_t>(input.byte())) / 4;
      const auto arith = static_cast<ArithOp>(input.below(4));
      return Predicate::arith_compare(std::move(name), std::move(literal), operand, arith, op());
    }
    case PredicateKind::TrimCompare: {
      std::string name = field();
      std::string literal = text();
      const auto trim = static_cast<TrimKind>(input.below(3));
      return Predicate::trim_compare(std::move(name), std::move(literal), trim, op());
    }
    case PredicateKind::LowerCompare:
      return Predicate::lower_compare(field(), text(), op());
    case PredicateKind::UpperCompare:
      return Predicate::upper_compare(field(), text(), op());
    case PredicateKind::ReplaceCompare: {
      std::string name = field();
      std::string from = text();
      std::string to = text();
      return Predicate::replace_compare(std::move(name), std::move(from), std::move(to), text(),
                                        op());
    }
    case PredicateKind::CharLenCompare:
      return Predicate::char_len_compare(field(), text(), op());
    case PredicateKind::Contains:
      return Predicate::contains(field(), text());
    case PredicateKind::IsMissing:
      return Predicate::is_missing(field());
    case PredicateKind::TypeIs: {
      std::string name = field();
      return Predicate::type_is(std::move(name), type_from(input));
    }
    case PredicateKind::RegexMatch: {
      std::string name = field();
      auto regex = std::make_shared<const re2::RE2>(kPatterns[input.below(std::size(kPatterns))]);
      return Predicate::regex_match(std::move(name), std::move(regex));
    }
    case PredicateKind::And:
    case PredicateKind::Or: {
      // Two statements rather than two nested calls, so that the left subtree takes its bytes
      // before the right one.
      Predicate left = predicate_from(input, depth - 1);
      Predicate right = predicate_from(input, depth - 1);
      return kind == PredicateKind::And ? Predicate::and_(std::move(left), std::move(right))
                                        : Predicate::or_(std::move(left), std::move(right));
    }
    case PredicateKind::Not:
      return Predicate::not_(predicate_from(input, depth - 1));
  }
  // The cases name 23 kinds, as many as the draw can give, so this return serves only a kind that
  // has no case. Without a default label, compilers can warn when an enumerator is left out of the
  // switch.
  return Predicate::constant(true);
}

// Writes down every call, so that two builds can be compared call for call.
class LoggingObserver final : public Observer {
 public:
  // One line for each call, in the order the calls arrive, so comparing two logs as whole strings
  // also compares the order.
  std::string log;

  void on_row_start(uint64_t row) override { log += "start " + std::to_string(row) + "\n"; }
  void on_value(uint64_t row, std::string_view field, uint64_t column,
                const CellValue& value) override {
    log += "value " + std::to_string(row) + " " + std::string(field) + " " +
           std::to_string(column) + " " + cell_value_debug(value) + "\n";
  }
  void on_row_accepted(uint64_t row) override { log += "accepted " + std::to_string(row) + "\n"; }
  void on_row_rejected(uint64_t row) override { log += "rejected " + std::to_string(row) + "\n"; }
  void on_chunk_complete(uint64_t rows) override {
    log += "complete " + std::to_string(rows) + "\n";
  }
};

// A builder set up from the plan's bytes; the same bytes give the same set-up.
struct Build {
  // Null unless the plan asks for an observer. It is held here as well as in the options, because
  // the options move into the builder and the log is read after the builder has finished.
  std::shared_ptr<LoggingObserver> observer;
  std::optional<TableBuilder> builder;
};

// Reads the plan through a FuzzInput of its own, so a second call with the same bytes repeats the
// same draws. Options, observer and frozen schema are made anew in each call, so two builds share
// no state through them. The set-up must depend on nothing but the plan bytes, or the two builders
// would differ for reasons unrelated to how rows are pushed.
Build set_up(std::string_view plan_bytes) {
  FuzzInput plan(reinterpret_cast<const uint8_t*>(plan_bytes.data()), plan_bytes.size());
  auto options = std::make_shared<TableBuilderOptions>();
  Build build;
  // Most plans are plain, the one-column builds that take text runs column-wise.
  const bool plain = plan.below(4) != 0;
  for (uint32_t n = plan.below(3); n > 0; --n)
    options->selected_fields.emplace_back(field_from(plan));
  for (uint32_t n = plan.below(3); n > 0; --n) {
    // The field is drawn before its type because type_from reads further bytes of the plan. A
    // field drawn twice keeps the later type.
    const std::string_view type_field = field_from(plan);
    options->declared_types.insert_or_assign(type_field, type_from(plan));
  }
  for (uint32_t n = plan.below(2); n > 0; --n) options->dictionary_fields.insert(field_from(plan));
  options->strict_types = plan.flag();
  options->auto_dictionary = plan.flag();
  // A ratio from 0.0 to 1.0 in tenths; without the flag the default of the options stands. The
  // limit below is at most 7, low enough for a short input to reach it.
  if (plan.flag()) options->dictionary_ratio = plan.below(11) / 10.0;
  if (plan.flag()) options->dictionary_limit = plan.below(8);
  // From 0 to 99, while one run has at most 47 rows, so the hint can fall below or above the
  // number of rows that arrive.
  const uint64_t row_hint = plan.below(100);
  std::optional<uint64_t> budget;
  std::shared_ptr<FrozenSchema> frozen;
  if (!plain) {
    for (uint32_t n = plan.below(3); n > 0; --n) {
      const std::string_view from = field_from(plan);
      options->rename_map.insert_or_assign(from, std::string(field_from(plan)));
    }
    for (uint32_t n = plan.below(2); n > 0; --n) options->excluded_fields.insert(field_from(plan));
    if (plan.flag()) options->predicate = predicate_from(plan, 3);
    if (plan.flag()) {
      build.observer = std::make_shared<LoggingObserver>();
      options->observer = build.observer;
    }
    // Two bytes times 64 give a budget from 0 to 4,194,240, so it may be used up at once or not at
    // all.
    if (plan.below(4) == 0) budget = plan.bits(2) * 64;
    if (plan.below(4) == 0) {
      frozen = std::make_shared<FrozenSchema>();
      // Up to three names, drawn independently, so the schema can be empty or name a field twice.
      for (uint32_t n = plan.below(4); n > 0; --n) {
        frozen->names.push_back(std::make_shared<const std::string>(field_from(plan)));
      }
      frozen->exact = plan.flag();
    }
  }
  build.builder.emplace(new_table_builder(std::move(options), row_hint, budget, std::move(frozen)));
  return build;
}

CellValue cell_from(FuzzInput& input) {
  // Draws 0 to 3 reach the default label, so half of the values give text and the other half give
  // a typed cell or a null.
  switch (input.below(8)) {
    case 4:
      return CellValue::int64(static_cast<int64_t>(input.bits(input.below(9))));
    case 5:
      // Any bit pattern can come out, including infinities, subnormals and NaNs with a payload.
      return CellValue::float64(std::bit_cast<double>(input.bits(8)));
    case 6: {
      const uint32_t kind = input.below(3);
      if (kind == 0) return CellValue::boolean(input.flag());
      if (kind == 1) return CellValue::date32(static_cast<int32_t>(input.bits(4)));
      return CellValue::timestamp(static_cast<int64_t>(input.bits(8)));
    }
    case 7:
      return CellValue::null();
    default:
      return CellValue::owned(text_from(input));
  }
}

// One run of text rows laid out as an Arrow string or large_string array would hold them: a
// prefix of rows before the run, offsets that need not start at 0, a validity bitmap at a bit
// offset (or none).
struct TextRows {
  // The run holds raw pointers into these members and the rows are views into the data, so the
  // object must be neither moved nor changed while they are in use. That is why make_rows fills
  // one the caller owns instead of returning it.
  std::string data;
  std::vector<int32_t> offsets;
  std::vector<int64_t> large_offsets;
  std::vector<uint8_t> validity;
  std::vector<std::optional<std::string_view>> rows;  // the run's rows, for the cell-by-cell build
  TextRun run;
};

void make_rows(FuzzInput& input, TextRows& out) {
  const auto lead = static_cast<int64_t>(input.below(3));
  const auto count = static_cast<int64_t>(input.below(48));
  const bool has_validity = input.flag();
  const auto validity_offset = static_cast<int64_t>(input.below(8));
  out.data = std::string(input.below(4), 'x');
  std::vector<int64_t> offsets = {static_cast<int64_t>(out.data.size())};
  // Rounded up to whole bytes: a bit offset of 7 with 2 leading rows and 47 in the run needs 56
  // bits, and (56 + 7) / 8 is 7 bytes.
  out.validity.assign(static_cast<std::size_t>((validity_offset + lead + count + 7) / 8), 0);
  std::vector<bool> valid;
  for (int64_t i = 0; i < lead + count; ++i) {
    out.data += text_from(input);
    offsets.push_back(static_cast<int64_t>(out.data.size()));
    // Without a bitmap the row is valid and no byte is drawn. A null row keeps its text in the
    // data, so its offsets may span bytes that must not show up in the result.
    valid.push_back(!has_validity || input.below(4) != 0);
    // Arrow numbers validity bits from the lowest bit of each byte. With an offset of 3, row 7 is
    // bit 10, which is mask 4 in byte 1.
    const int64_t bit = validity_offset + i;
    if (valid.back()) out.validity[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  // The views are taken only now that the data is complete, since appending to the string can move
  // its bytes.
  for (int64_t i = lead; i < lead + count; ++i) {
    out.rows.push_back(valid[i] ? std::optional<std::string_view>(std::string_view(out.data).substr(
                                      offsets[i], offsets[i + 1] - offsets[i]))
                                : std::nullopt);
  }
  TextRun& run = out.run;
  run.data = reinterpret_cast<const uint8_t*>(out.data.data());
  // Either 64-bit or 32-bit offsets are handed over. They are copied into the output because the
  // local vector ends with this function while the run still points at them.
  if (input.flag()) {
    out.large_offsets = offsets;
    run.large_offsets = out.large_offsets.data();
  } else {
    out.offsets.assign(offsets.begin(), offsets.end());
    run.offsets = out.offsets.data();
  }
  run.validity = has_validity ? out.validity.data() : nullptr;
  run.validity_offset = validity_offset;
  // The bounds are row indexes into the offsets, with the leading rows counted and the end
  // excluded: a lead of 2 and a count of 5 give 2 to 7.
  run.begin = lead;
  run.end = lead + count;
  run.utf8_checked = tarvex_fuzz::is_utf8(out.data) && input.flag();
}

// The estimate but for the lists of text columns, which a run sizes by its bytes in one step (and
// exactly when it completes the rows the builder expects) where cells grow them one by one.
uint64_t estimate_but_text_lists(const TableBuilder& builder) {
  uint64_t estimate = builder.memory_estimate();
  for (const ColumnBuilder& column : builder.columns()) {
    // Only the list bytes come off; whatever else a text column adds to the estimate still has to
    // match between the builders.
    if (column.kind() == ColumnKind::Str) estimate -= column.capacities().list_bytes();
  }
  return estimate;
}

// Serves as both the comparison key and the failure message, so anything added here must come out
// alike for the two ways of pushing. An error or schema message appears only when present, so one
// that only one builder has makes the texts differ.
std::string summary(const TableBuilder& builder) {
  std::string text = "accepted " + std::to_string(builder.rows_accepted()) + ", committed " +
                     std::to_string(builder.rows_committed()) + ", rejected " +
                     std::to_string(builder.rows_rejected()) + ", estimate " +
                     std::to_string(estimate_but_text_lists(builder)) + ", columns";
  for (const std::string& name : builder.column_names()) text += " " + tarvex_fuzz::shown(name);
  if (builder.pending_error()) text += ", error " + builder.pending_error()->display();
  if (builder.deferred_schema_message()) text += ", schema " + *builder.deferred_schema_message();
  return text;
}

// Reduces a result to a text that can be compared: the error message, or "batch" once full
// validation has passed. The contents of a batch are left to the caller's Equals.
std::string outcome(Result<std::shared_ptr<arrow::RecordBatch>>& result) {
  if (!result) return "error " + result.error().display();
  const arrow::Status valid = (*result)->ValidateFull();
  TARVEX_FUZZ_EXPECT(valid.ok(), valid.ToString() + "\n" + (*result)->ToString());
  return "batch";
}

// What a column of `type` holds for `text`, written as a text; none when the parser takes nothing.
std::optional<std::string> parsed_cell(const FieldType& type, std::string_view text) {
  // Writing values as text gives every kind one result type, and an empty optional stays empty
  // instead of turning into a number.
  const auto written = [](const auto& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return std::to_string(*value);
  };
  switch (type.kind) {
    case FieldKind::String:
    case FieldKind::Dictionary:
      return std::string(text);
    case FieldKind::Int64:
      return written(parse_i64(text));
    case FieldKind::Float64: {
      // The bits are compared rather than the printed value: std::to_string keeps six decimals, so
      // 1e-7 and 0 would both read "0.000000". Bits also tell -0 from 0 and let a NaN match
      // itself.
      const std::optional<double> value = parse_f64(text);
      return written(value ? std::optional<uint64_t>(std::bit_cast<uint64_t>(*value))
                           : std::nullopt);
    }
    case FieldKind::Boolean: {
      // The parser signals "not a boolean" with 2; 0 and 1 are the values.
      const uint8_t exact = parse_bool_exact(text);
      return written(exact == 2 ? std::nullopt : std::optional<int>(exact));
    }
    case FieldKind::Date32:
      return written(parse_date32(text));
    case FieldKind::Timestamp:
      return written(parse_timestamp(text, type.unit, type.format));
    case FieldKind::Decimal128: {
      const std::optional<i128> value = parse_decimal128(text, type.scale);
      if (!value) return std::nullopt;
      return format_decimal128(*value, type.scale);
    }
  }
  return std::nullopt;
}

// Cell `row` of a finished column of `type`, written as `parsed_cell` writes it; none for a null.
std::optional<std::string> finished_cell(const FieldType& type, const arrow::Array& array,
                                         int64_t row) {
  // Must come first, since the value slot under a null carries no meaning. The casts below are
  // unchecked and rely on the array having the Arrow type that belongs to the declared kind.
  if (array.IsNull(row)) return std::nullopt;
  switch (type.kind) {
    case FieldKind::String:
      return std::string(static_cast<const arrow::StringArray&>(array).GetView(row));
    case FieldKind::Dictionary: {
      // The index is resolved to its text, so the order of the dictionary entries does not affect
      // the comparison.
      const auto& dictionary = static_cast<const arrow::DictionaryArray&>(array);
      const auto& texts = static_cast<const arrow::StringArray&>(*dictionary.dictionary());
      return std::string(texts.GetView(dictionary.GetValueIndex(row)));
    }
    case FieldKind::Int64:
      return std::to_string(static_cast<const arrow::Int64Array&>(array).Value(row));
    case FieldKind::Float64:
      return std::to_string(
          std::bit_cast<uint64_t>(static_cast<const arrow::DoubleArray&>(array).Value(row)));
    case FieldKind::Boolean:
      return std::to_string(
          static_cast<int>(static_cast<const arrow::BooleanArray&>(array).Value(row)));
    case FieldKind::Date32:
      return std::to_string(static_cast<const arrow::Date32Array&>(array).Value(row));
    case FieldKind::Timestamp:
      return std::to_string(static_cast<const arrow::TimestampArray&>(array).Value(row));
    case FieldKind::Decimal128: {
      const arrow::Decimal128 cell(static_cast<const arrow::Decimal128Array&>(array).GetValue(row));
      // The high word is widened to unsigned before the shift, and the low word fills the lower 64
      // bits. For -1 the high word is -1 and the low word is 2^64 - 1, which together give 128 one
      // bits, again -1.
      const auto value =
          static_cast<i128>(static_cast<u128>(cell.high_bits()) << 64 | cell.low_bits());
      return format_decimal128(value, type.scale);
    }
  }
  return std::nullopt;
}

// One run cast as `_cast_strings` casts a column: the field "value" selected and declared, strict
// typing on or off, the run taken through push_text_rows. A cell holds what the scalar parser
// makes of its text; the build fails exactly when strict typing meets a text the parser refuses
// or a text column meets one that is not UTF-8.
void check_cast(FuzzInput& input) {
  const FieldType type = type_from(input);
  auto options = std::make_shared<TableBuilderOptions>();
  options->selected_fields = {"value"};
  options->declared_types.insert("value", type);
  options->strict_types = input.flag();
  TextRows rows;
  make_rows(input, rows);
  // The row hint is the exact length of the run, so this run completes the expected rows in one
  // step. The options are passed without a move because strict_types is read again below.
  TableBuilder builder = new_table_builder(options, rows.rows.size());
  builder.push_text_rows("value", rows.run);
  Result<std::shared_ptr<arrow::RecordBatch>> batch = std::move(builder).finish_batch();

  const bool text_column = type.kind == FieldKind::String || type.kind == FieldKind::Dictionary;
  std::vector<std::optional<std::string>> want;
  bool refused = false;
  for (const std::optional<std::string_view>& row : rows.rows) {
    want.push_back(row ? parsed_cell(type, *row) : std::nullopt);
    if (!row) continue;
    // A null row never causes a refusal. For a text column only UTF-8 counts, whatever
    // strict_types says. For other kinds, a text the parser refuses fails the build under strict
    // typing and is expected as a null cell otherwise.
    refused = refused || (text_column ? !tarvex_fuzz::is_utf8(*row)
                                      : options->strict_types && !want.back().has_value());
  }
  const std::string what = field_type_debug(type);
  // Checks both directions: a build that succeeds despite a refused text is as much a failure as
  // one that breaks without any.
  TARVEX_FUZZ_EXPECT(batch.ok() != refused,
                     what + (batch ? ": built" : ": " + batch.error().display()));
  if (!batch) return;
  const arrow::Status valid = (*batch)->ValidateFull();
  TARVEX_FUZZ_EXPECT(valid.ok(), what + ": " + valid.ToString());
  const arrow::Array& column = *(*batch)->column(0);
  // Comes before the loop because finished_cell reads the column by index and checks no bounds.
  TARVEX_FUZZ_EXPECT(column.length() == static_cast<int64_t>(want.size()), what);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::optional<std::string> cell = finished_cell(type, column, static_cast<int64_t>(i));
    // The optionals themselves are compared, so a cell holding the text "null" is not mistaken for
    // a null; that word stands in only within the message.
    TARVEX_FUZZ_EXPECT(cell == want[i], what + ", row " + std::to_string(i) + ": " +
                                            tarvex_fuzz::shown(cell.value_or("null")) + ", want " +
                                            tarvex_fuzz::shown(want[i].value_or("null")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  if (input.below(8) == 0) {
    check_cast(input);
    return 0;
  }
  // The plan is taken off the input before any rows, and both builders are set up from the same
  // view of it.
  const std::string_view plan = input.text(64);
  Build by_cells = set_up(plan);
  Build by_runs = set_up(plan);
  TableBuilder& cells = *by_cells.builder;
  TableBuilder& runs = *by_runs.builder;

  while (!input.empty()) {
    if (input.flag()) {  // one row, pushed to both alike
      const bool ended = input.below(8) != 0;
      cells.begin_row();
      runs.begin_row();
      for (uint32_t n = input.below(5); n > 0; --n) {
        const std::string_view field = field_from(input);
        CellValue value = cell_from(input);
        // The copy is made before the value is moved into the first builder, since a moved-from
        // cell could not be pushed to the second.
        CellValue copy = value.to_owned();
        cells.push_value(field, std::move(value));
        runs.push_value(field, std::move(copy));
      }
      // Leaves the loop with the row open in both builders, so the final summaries and
      // finish_batch also cover an unfinished row. Any input that remains is not read.
      if (!ended) break;  // a row never ended: its cells are dropped at finish
      cells.end_row();
      runs.end_row();
      continue;
    }
    const std::string_view field = field_from(input);
    TextRows rows;
    make_rows(input, rows);
    for (const std::optional<std::string_view>& row : rows.rows) {
      cells.begin_row();
      // A null in the run becomes a row with no push for the field. The borrowed text points into
      // rows, which ends with this iteration, so a builder must not hold on to the view beyond it.
      if (row) cells.push_value(field, CellValue::borrowed(*row));
      cells.end_row();
    }
    runs.push_text_rows(field, rows.run);
    // Comparing after each run places a difference at the first run that causes it, before later
    // rows can cover it up.
    TARVEX_FUZZ_EXPECT(summary(cells) == summary(runs), "after a run of " +
                                                            tarvex_fuzz::shown(field) + ":\n" +
                                                            summary(cells) + "\n" + summary(runs));
  }
  // Covers single rows pushed after the last run and inputs with no run. It has to precede
  // finish_batch, which is called on the builders as rvalues.
  TARVEX_FUZZ_EXPECT(summary(cells) == summary(runs), summary(cells) + "\n" + summary(runs));

  Result<std::shared_ptr<arrow::RecordBatch>> from_cells = std::move(cells).finish_batch();
  Result<std::shared_ptr<arrow::RecordBatch>> from_runs = std::move(runs).finish_batch();
  const std::string cells_outcome = outcome(from_cells);
  // Equal outcomes mean that both results are batches or both carry the same error, which is why
  // testing from_cells alone is enough before both are dereferenced.
  TARVEX_FUZZ_EXPECT(cells_outcome == outcome(from_runs), cells_outcome);
  if (from_cells) {
    // By ordinary comparison NaN differs from itself, so equal columns with a NaN would fail
    // without the first setting. The second makes 0.0 and -0.0 count as different, so a lost sign
    // is noticed.
    const auto equal = arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false);
    TARVEX_FUZZ_EXPECT((*from_cells)->Equals(**from_runs, equal),
                       (*from_cells)->ToString() + "\n" + (*from_runs)->ToString());
  }
  // One plan gives both builds an observer or neither, so checking one pointer is enough. The logs
  // are read after finish_batch so that calls made while finishing count too, and they are
  // compared even when the build ended in an error.
  if (by_cells.observer) {
    TARVEX_FUZZ_EXPECT(by_cells.observer->log == by_runs.observer->log,
                       by_cells.observer->log + "\n" + by_runs.observer->log);
  }
  return 0;
}
