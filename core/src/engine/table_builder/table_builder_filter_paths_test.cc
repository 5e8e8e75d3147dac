// The row filter answers the same whichever way it runs: row-wise over buffered values or
// column-wise over the cells those values make.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "columnar/column_filter.h"
#include "engine/table_builder/predicates/row_filter.h"
#include "engine/table_builder/table_builder.h"

namespace tarvex_core {
namespace {

using MakeValue = std::function<CellValue()>;

// Copies the text, so the value may outlive a temporary string such as the one Random::literal
// returns.
CellValue s(std::string_view text) { return CellValue::owned(text); }

// The type a column of `name` gets: declared, else Dictionary when listed, else String.
FieldType column_type(const TableBuilderOptions& options, const std::string& name) {
  if (const FieldType* declared = options.declared_types.find(name)) return *declared;
  if (options.dictionary_fields.contains(name)) return FieldType::dictionary();
  return FieldType::string();
}

// One row held both ways: appended to columns (a field without a value gets a null cell) and
// buffered in a pending row over the same name index.
class OneRow {
 public:
  // Holds one row for both evaluators. names_ lists the columns by position, index_ maps a name
  // back to that position, and row_ keeps the values by the same number, so the three must agree;
  // names enter through column().
  explicit OneRow(TableBuilderOptions options) : options_(std::move(options)) {}

  // Gives `name` a column without a value for it.
  OneRow& column(const std::string& name) {
    // The size before the push is the new name's position. A known name is left alone, as a second
    // entry would break the match between index_ and the columns built from names_.
    if (index_.find(name) == nullptr) {
      index_.try_emplace(name, names_.size());
      names_.push_back(name);
    }
    return *this;
  }
  // Buffers a value, replacing an earlier one of the same column.
  OneRow& set(const std::string& name, CellValue value) {
    column(name);
    row_.hold(static_cast<uint32_t>(*index_.find(name)), std::move(value));
    return *this;
  }

  // Builds fresh one-row columns in names_ order on each call, so column i matches index_ and the
  // row itself is not used up: a test can ask again after each further value.
  bool columnar(const Predicate& predicate) const {
    std::vector<ColumnBuilder> columns;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      columns.push_back(new_column_builder(1, column_type(options_, names_[i])));
      // A column that has no value, or whose value has not come yet, gets a null cell, just as a
      // committed row has its gaps filled.
      const CellValue* value = row_.buffered_value(i);
      if (value == nullptr) {
        columns.back().append_null();
      } else {
        columns.back().append_value(value->is_str() ? CellValue::borrowed(value->text())
                                                    : value->to_owned());
      }
    }
    return eval_predicate_columnar(predicate, columns, index_, 0, options_.rename_map);
  }
  BufferedRowView view() const { return BufferedRowView{&row_, index_, options_}; }
  // Answers for a row still being filled, so a missing value may yield Unknown. row_wise takes the
  // row as complete and, like end_buffered_row, keeps it only on True.
  Tristate partial(const Predicate& predicate) const { return eval_partial(predicate, view()); }
  bool row_wise(const Predicate& predicate) const {
    return eval_row_filter(predicate, view()) == Tristate::True;
  }

 private:
  TableBuilderOptions options_;
  ColumnNameIndex index_;
  std::vector<std::string> names_;
  PendingRow row_;
};

OneRow declared(std::initializer_list<std::pair<const char*, FieldType>> types) {
  TableBuilderOptions options;
  for (const auto& [name, type] : types) options.declared_types.insert(name, type);
  return OneRow(std::move(options));
}

// Each case states the expected answer, so an error shared by both evaluators is caught too. Rows
// and predicates are given as functions and built when the loop reaches their case. Counted from
// 1970-01-01, day 19000 is 2022-01-08 and day 19727 is 2024-01-05. The literal 1.239 is unequal to
// a cell of scale 2 holding 1.23, so it is not cut to the column's scale.
TEST(FilterPaths, OneAnswerForEachCell) {
  struct Case {
    const char* name;
    std::function<OneRow()> row;
    std::function<Predicate()> predicate;
    bool keeps;
  };
  // Returns a function that builds the row later; it captures the value maker by copy because the
  // parameter is gone by then. declared({}) leaves a without a type, which makes it a text column.
  const auto undeclared = [](MakeValue value) {
    return [value] {
      OneRow row = declared({});
      row.set("a", value());
      return row;
    };
  };
  const auto typed = [](FieldType type, MakeValue value) {
    return [type, value] {
      OneRow row = declared({{"a", type}});
      row.set("a", value());
      return row;
    };
  };
  // clang-format off
  const Case cases[] = {
      // a Null is a null cell, not the text "Null"
      {"null is missing", undeclared([] { return CellValue::null(); }),
       [] { return Predicate::is_missing("a"); }, true},
      {"null is no text", undeclared([] { return CellValue::null(); }),
       [] { return Predicate::text_eq("a", "Null"); }, false},
      // a text column holds a date as its date, a timestamp as its count
      {"date text", undeclared([] { return CellValue::date32(19000); }),
       [] { return Predicate::text_eq("a", "2022-01-08"); }, true},
      {"timestamp text", undeclared([] { return CellValue::timestamp(5); }),
       [] { return Predicate::text_eq("a", "5"); }, true},
      // TypeIs asks of the stored cell, whatever the declared type
      {"declared int of x", typed(FieldType::int64(), [] { return s("x"); }),
       [] { return Predicate::type_is("a", FieldType::int64()); }, false},
      {"declared int of x as string", typed(FieldType::int64(), [] { return s("x"); }),
       [] { return Predicate::type_is("a", FieldType::string()); }, false},
      {"declared int as dictionary", typed(FieldType::int64(), [] { return s("1"); }),
       [] { return Predicate::type_is("a", FieldType::dictionary()); }, false},
      {"text as date", undeclared([] { return s("2024-01-05"); }),
       [] { return Predicate::type_is("a", FieldType::date32()); }, true},
      {"float as int", typed(FieldType::float64(), [] { return s("1.0"); }),
       [] { return Predicate::type_is("a", FieldType::int64()); }, true},
      // TypedCompare reads the literal as the stored kind
      {"date as days", typed(FieldType::date32(), [] { return s("2024-01-05"); }),
       [] { return Predicate::typed_compare("a", "19727", CompareOp::Eq); }, true},
      {"decimal as number", typed(FieldType::decimal128(0), [] { return s("7"); }),
       [] { return Predicate::typed_compare("a", "10", CompareOp::Lt); }, true},
      {"boolean literal", typed(FieldType::boolean(), [] { return s("true"); }),
       [] { return Predicate::typed_compare("a", "TRUE", CompareOp::Eq); }, true},
      {"decimal literal scale", typed(FieldType::decimal128(2), [] { return s("1.23"); }),
       [] { return Predicate::typed_compare("a", "1.239", CompareOp::Eq); }, false},
      // a text column and a dictionary column both hold texts
      {"text against dictionary",
       [] {
         TableBuilderOptions options;
         options.dictionary_fields.insert("b");
         OneRow row(std::move(options));
         row.set("a", s("x")).set("b", s("x"));
         return row;
       },
       [] { return Predicate::field_compare("a", "b", CompareOp::Eq); }, true},
      // bytes that are not UTF-8 read back as a null cell
      {"not UTF-8", undeclared([] { return s("a\xFF"); }),
       [] { return Predicate::is_missing("a"); }, true},
      // an Int64 column stores a float's integer part
      {"float into int", typed(FieldType::int64(), [] { return CellValue::float64(9.75); }),
       [] { return Predicate::text_eq("a", "9"); }, true},
      // a decimal is one correctly rounded double
      {"decimal arithmetic",
       typed(FieldType::decimal128(2), [] { return s("532964828917735.57"); }),
       [] {
         // Adding 0 leaves the cell's value, so this asks whether cell and literal become the same
         // double. The digits without the point, 53296482891773557, are beyond 2^53 =
         // 9007199254740992; converting them first and dividing by 100 afterwards would round
         // twice and could miss the literal's double.
         return Predicate::arith_compare("a", "532964828917735.57", 0, ArithOp::Add,
                                         CompareOp::Eq);
       },
       true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OneRow row = c.row();
    const Predicate predicate = c.predicate();
    EXPECT_EQ(row.columnar(predicate), c.keeps);
    EXPECT_EQ(row.row_wise(predicate), c.keeps);
  }
}

// Random material: field types, values, literals and trees over the fields a, b and c.
class Random {
 public:
  // With a fixed seed and the same standard library a run repeats itself, so a reported trial can
  // be found again. All draws share one engine: adding or removing a draw changes what is drawn
  // after it.
  explicit Random(uint64_t seed) : engine_(seed) {}

  // The distribution includes its upper end, hence n - 1. n must be at least 1: for 0 the
  // subtraction would wrap to the largest size_t.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

  // None (a text column), or one of the eight kinds with units, formats and scales.
  std::optional<FieldType> field_type() {
    static const TimeUnit kUnits[] = {TimeUnit::Second, TimeUnit::Millisecond,
                                      TimeUnit::Microsecond, TimeUnit::Nanosecond};
    static const std::optional<std::string> kFormats[] = {std::nullopt, "%d/%m/%Y", "%Y%m%d %H:%M"};
    static const uint8_t kScales[] = {0, 2, 5, 38};
    // Ten equally likely draws: timestamps have two of them, as four units and three formats make
    // twelve variants, and one draw leaves the field without a type.
    switch (below(10)) {
      case 0:
        return std::nullopt;
      case 1:
        return FieldType::string();
      case 2:
        return FieldType::int64();
      case 3:
        return FieldType::float64();
      case 4:
        return FieldType::boolean();
      case 5:
        return FieldType::dictionary();
      case 6:
        return FieldType::date32();
      case 7:
      case 8:
        return FieldType::timestamp(pick(kUnits), pick(kFormats));
      default:
        return FieldType::decimal128(pick(kScales));
    }
  }

  // Many of these sit at the edge of a parser: 9223372036854775808 is one above the largest int64,
  // 007 and 1.2300 are numbers not written in their shortest form, and \xC3\xA9 is two bytes but
  // one character, which tells a byte count from a character count.
  std::string literal() {
    // clang-format off
    static const char* const kLiterals[] = {
        "",      "x",         "Null",       "7",          "10",
        "9",     "007",       "-3",         "1.0",        "9.75",
        "1.23",  "1.239",     "1.2300",     "19727",      "2024-01-05",
        "2022-01-08", "2024-01-05 10:00:00", "05/01/2024", "20240105 10:00",
        "true",  "TRUE",      "false",      "yes",        "nan",
        "inf",   "5",         "1e3",        " 12 ",       "Date32(19000)",
        "9223372036854775808", "\xC3\xA9", "\xC3\xA9X",   "0",          "1",
        "532964828917735.57"};
    // clang-format on
    return pick(kLiterals);
  }

  CellValue value() {
    // Three draws in eight are text, one in ten of those from kBytes: two byte strings that are
    // not valid UTF-8 and a 7 between blanks.
    switch (below(8)) {
      case 0:
      case 1:
      case 2: {
        static const char* const kBytes[] = {"a\xFF", "\xC3", " 7 "};
        if (chance(0.1)) return s(pick(kBytes));
        return s(literal());
      }
      case 3: {
        // clang-format off
        static const int64_t kInts[] = {0, 1, 5, -3, 19727, std::numeric_limits<int64_t>::max(),
                                        std::numeric_limits<int64_t>::min()};
        // clang-format on
        return CellValue::int64(pick(kInts));
      }
      // 9223372036854775808.0 is 2^63, the first double too large for an int64, while -2^63 still
      // fits exactly. NaN is unequal even to itself, and -0.0 equals 0.0 though its sign differs.
      case 4: {
        // clang-format off
        static const double kFloats[] = {9.75,  1.0,    0.0,    -0.0,   0.5,    1e300,
                                         std::nan(""), INFINITY, 9223372036854775808.0,
                                         -9223372036854775808.0};
        // clang-format on
        return CellValue::float64(pick(kFloats));
      }
      case 5:
        return CellValue::boolean(chance(0.5));
      case 6: {
        static const int32_t kDays[] = {19000, 0, -1, 19727};
        if (chance(0.5)) return CellValue::date32(pick(kDays));
        static const int64_t kCounts[] = {5, 0, -1, 1704448800};
        return CellValue::timestamp(pick(kCounts));
      }
      default:
        return CellValue::null();
    }
  }

  // a and b stand twice, so each has a third of the draws and the leaves of a tree often read the
  // same field. The rows bring no value for nowhere, so a filter on it has to cope with a field
  // that stays missing.
  std::string field() {
    static const char* const kFields[] = {"a", "b", "c", "a", "b", "nowhere"};
    return pick(kFields);
  }

  Predicate tree(int depth) {
    static const CompareOp kOps[] = {CompareOp::Gt, CompareOp::Lt, CompareOp::Ge,
                                     CompareOp::Le, CompareOp::Eq, CompareOp::Ne};
    static const ArithOp kArith[] = {ArithOp::Add, ArithOp::Sub, ArithOp::Mul, ArithOp::Div};
    static const double kOperands[] = {0.0, -0.0, 1.0, 2.5, -1.0, 0.1};
    static const TrimKind kTrims[] = {TrimKind::Both, TrimKind::Start, TrimKind::End};
    static const char* const kFrom[] = {"", "0", "a", "x"};
    static const char* const kTo[] = {"", "1", "\xC3\xA9"};
    static const std::shared_ptr<const re2::RE2> kRegexes[] = {
        std::make_shared<const re2::RE2>("^\\d+$"), std::make_shared<const re2::RE2>("x"),
        std::make_shared<const re2::RE2>(""), std::make_shared<const re2::RE2>("^$"),
        std::make_shared<const re2::RE2>("\\.")};
    // Kinds 0 to 19 are leaves; 20 to 22 are And, Or and Not. A branch is possible only while
    // depth is above 0 and passes on depth - 1, so the recursion ends and tree(3) has at most
    // three branch levels above its leaves.
    const std::size_t kind = depth > 0 && chance(0.45) ? 20 + below(3) : below(20);
    const CompareOp op = pick(kOps);
    switch (kind) {
      case 0:
        return Predicate::text_ne(field(), literal());
      case 1:
        return Predicate::text_eq(field(), literal());
      case 2:
        return Predicate::field_compare(field(), field(), op);
      case 3:
        return Predicate::typed_compare(field(), literal(), op);
      case 4:
        return Predicate::starts_with(field(), literal());
      case 5:
        return Predicate::ends_with(field(), literal());
      case 6:
        return Predicate::in(field(), {literal(), literal()});
      case 7:
        return Predicate::not_in(field(), chance(0.2) ? std::vector<std::string>{}
                                                      : std::vector<std::string>{literal()});
      case 8:
        return Predicate::constant(chance(0.5));
      case 9:
        return Predicate::is_empty(field());
      case 10:
        return Predicate::arith_compare(field(), literal(), pick(kOperands), pick(kArith), op);
      case 11:
        return Predicate::trim_compare(field(), literal(), pick(kTrims), op);
      case 12:
        return Predicate::lower_compare(field(), literal(), op);
      case 13:
        return Predicate::upper_compare(field(), literal(), op);
      case 14:
        return Predicate::replace_compare(field(), pick(kFrom), pick(kTo), literal(), op);
      case 15:
        return Predicate::char_len_compare(field(), literal(), op);
      case 16:
        return Predicate::contains(field(), literal());
      case 17:
        return Predicate::is_missing(field());
      case 18: {
        std::optional<FieldType> target = field_type();
        return Predicate::type_is(field(), target ? *target : FieldType::string());
      }
      case 19:
        return Predicate::regex_match(field(), pick(kRegexes));
      case 20:
        return Predicate::and_(tree(depth - 1), tree(depth - 1));
      case 21:
        return Predicate::or_(tree(depth - 1), tree(depth - 1));
      default:
        return Predicate::not_(tree(depth - 1));
    }
  }

  // Declared types and dictionary fields for a, b and c.
  void declare(TableBuilderOptions& options) {
    for (const char* name : {"a", "b", "c"}) {
      if (std::optional<FieldType> type = field_type()) {
        // A dictionary column can be asked for in two ways, by declared type or by listing the
        // name. Half of these draws take each, as the two are looked up separately.
        if (type->kind == FieldKind::Dictionary && chance(0.5)) {
          options.dictionary_fields.insert(name);
        } else {
          options.declared_types.insert(name, *type);
        }
      }
    }
  }

 private:
  std::mt19937_64 engine_;
};

// A short text of a tree, to tell which one disagreed.
std::string describe(const Predicate& node) {
  // Leaves are printed generically: the kind's number, then whichever of field, literal,
  // target_type and op the payload has. Other members are not shown, so two trees can print alike;
  // the trial or scenario number in the failure text tells them apart.
  return std::visit(
      [&node](const auto& payload) -> std::string {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>) {
          return std::string(std::is_same_v<T, Predicate::And> ? "And(" : "Or(") +
                 describe(*payload.left) + ", " + describe(*payload.right) + ")";
        } else if constexpr (std::is_same_v<T, Predicate::Not>) {
          return "Not(" + describe(*payload.child) + ")";
        } else {
          std::string text = "#" + std::to_string(static_cast<int>(node.kind()));
          if constexpr (requires { payload.field; }) text += " " + payload.field;
          if constexpr (requires { payload.literal; }) text += " \"" + payload.literal + "\"";
          if constexpr (requires { payload.target_type; }) {
            text += " " + field_type_debug(payload.target_type);
          }
          if constexpr (requires { payload.op; })
            text += " op" + std::to_string(static_cast<int>(payload.op));
          return text;
        }
      },
      node.node());
}

// Random trees over random rows, each row seen value by value: whenever the row-wise filter
// settles early it says what the columns say, and at the row's end it always does.
TEST(FilterPaths, RandomTreesAgreeOnEveryRow) {
  Random random(20261219);
  int disagreements = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    TableBuilderOptions options;
    random.declare(options);
    const Predicate predicate = random.tree(3);
    OneRow row(std::move(options));
    std::vector<std::pair<std::string, CellValue>> values;
    // Three states per field: no column in 15% of cases, a column without a value in 0.85 x 0.2 =
    // 17%, a value in 68%. A drawn value can itself be a null.
    for (const char* name : {"a", "b", "c"}) {
      if (random.chance(0.15)) continue;  // never seen: no column at all
      row.column(name);
      if (random.chance(0.8)) values.emplace_back(name, random.value());
    }
    // Sends a second value for a field that already has one, so an answer settled on the first may
    // have to change.
    if (!values.empty() && random.chance(0.3)) {
      values.emplace_back(values[random.below(values.size())].first, random.value());
    }
    // Starts at 0 to test the row before a value has come. Each later pass adds one value, which
    // may be moved out since no other pass reads it.
    for (std::size_t arrived = 0; arrived <= values.size(); ++arrived) {
      if (arrived > 0) {
        row.set(values[arrived - 1].first, std::move(values[arrived - 1].second));
      }
      const bool columnar = row.columnar(predicate);
      const Tristate early = row.partial(predicate);
      // Unknown does not count as an error. True or False must match the columns, in which the
      // fields still to come are null cells.
      const bool settled_wrongly =
          early != Tristate::Unknown && (early == Tristate::True) != columnar;
      if (settled_wrongly || row.row_wise(predicate) != columnar) {
        // Prints the first five and only counts the rest, so one broken rule does not flood the
        // output.
        if (++disagreements <= 5) {
          ADD_FAILURE() << "trial " << trial << " after " << arrived
                        << " values: " << describe(predicate) << " columnar " << columnar;
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

std::shared_ptr<const FrozenSchema> loose_schema(std::size_t names) {
  // exact is left unset, so the names restrict no field and matter by their number: 64 names give
  // threshold 51, one name gives 0.
  auto schema = std::make_shared<FrozenSchema>();
  for (std::size_t i = 0; i < names; ++i) {
    static const char* const kFirst[] = {"a", "b", "c", "z"};
    schema->names.push_back(
        std::make_shared<const std::string>(i < 4 ? kFirst[i] : "f" + std::to_string(i)));
  }
  return schema;
}

std::string outcome(TableBuilder builder) {
  // The builder is taken by value because finish_batch uses it up. An error becomes text too, so
  // two failing builds agree only if their messages do.
  Result<std::shared_ptr<arrow::RecordBatch>> batch = std::move(builder).finish_batch();
  if (!batch) return "error: " + batch.error().display();
  const arrow::Status valid = (*batch)->ValidateFull();
  if (!valid.ok()) return "invalid: " + valid.ToString();
  return (*batch)->ToString();
}

// Two builders that differ only in the expected column count: 64 keeps the buffered path on, 1
// switches it off after the first kept row. Fed the same rows, they finish the same table.
TEST(FilterPaths, BufferedAndColumnWiseBuildsFinishAlike) {
  // The draws shape the options as well as the rows: renames can send z and a into one column or
  // move a elsewhere, exclusion and selection drop fields, and strict types can end a build in an
  // error, which then has to be the same on both sides.
  Random random(7);
  int switched = 0;
  for (int scenario = 0; scenario < 400; ++scenario) {
    auto options = std::make_shared<TableBuilderOptions>();
    random.declare(*options);
    options->strict_types = random.chance(0.2);
    if (random.chance(0.3)) options->rename_map.insert("z", "a");
    if (random.chance(0.3)) options->rename_map.insert("a", "q");
    if (random.chance(0.2)) options->excluded_fields.insert("c");
    if (random.chance(0.2)) options->selected_fields = {"b"};
    options->predicate = random.tree(2);
    // The few fields used here lie far below threshold 51. With one name the threshold is 0, which
    // a filter value in whatever column reaches.
    TableBuilder buffered = new_table_builder(options, 0, std::nullopt, loose_schema(64));
    TableBuilder column_wise = new_table_builder(options, 0, std::nullopt, loose_schema(1));
    for (int r = 0; r < 12; ++r) {
      buffered.begin_row();
      column_wise.begin_row();
      // Drawn once per row, 0 to 5 values from four fields, so empty rows and repeated fields both
      // occur.
      for (std::size_t v = random.below(6); v > 0; --v) {
        static const char* const kFields[] = {"a", "b", "c", "z"};
        const char* field = random.pick(kFields);
        CellValue value = random.value();
        CellValue copy = value.to_owned();
        buffered.push_value(field, std::move(value));
        column_wise.push_value(field, std::move(copy));
      }
      buffered.end_row();
      column_wise.end_row();
    }
    // Guards the comparison: had this builder left the buffered path, both sides could be running
    // the same code.
    ASSERT_TRUE(buffered.pending_row()->buffering());
    // The switch needs a kept row and a buffered filter value, which a scenario may lack, so it is
    // counted and not required each time.
    switched += column_wise.pending_row()->buffering() ? 0 : 1;
    const std::string tree = describe(*options->predicate);
    EXPECT_EQ(outcome(std::move(buffered)), outcome(std::move(column_wise)))
        << "scenario " << scenario << ": " << tree;
  }
  EXPECT_GT(switched, 0);  // the column-wise path did run
}

// A row the column-wise filter rejects takes back a dictionary text that only it brought in, as
// the buffered path never lets the text in.
TEST(FilterPaths, RejectedRowsLeaveNoDictionaryText) {
  // Traced for one expected name: the first row is buffered and kept, and the next begin_row turns
  // to the columns. The second row appends first, puts drop in its place and is rejected, so both
  // texts have to leave the dictionary. The third row adds keep again and the fourth goes like the
  // second, which leaves two rows and the single text keep.
  auto options = std::make_shared<TableBuilderOptions>();
  options->dictionary_fields.insert("d");
  options->predicate = Predicate::not_(Predicate::text_eq("d", "drop"));
  std::vector<std::string> finished;
  for (std::size_t expected : {64, 1}) {
    TableBuilder builder = new_table_builder(options, 0, std::nullopt, loose_schema(expected));
    for (const char* text : {"keep", "drop", "keep", "drop"}) {
      builder.begin_row();
      builder.push_value("d", CellValue::borrowed("first"));  // replaced within the row
      builder.push_value("d", CellValue::borrowed(text));
      builder.end_row();
    }
    EXPECT_EQ(builder.pending_row()->buffering(), expected == 64);
    Result<std::shared_ptr<arrow::RecordBatch>> batch = std::move(builder).finish_batch();
    ASSERT_TRUE(batch);
    const auto& column = static_cast<const arrow::DictionaryArray&>(*(*batch)->column(0));
    finished.push_back(column.dictionary()->ToString());
    EXPECT_EQ(column.length(), 2);
  }
  EXPECT_EQ(finished[0], finished[1]);
  EXPECT_EQ(finished[0], "[\n  \"keep\"\n]");
}

}  // namespace
}  // namespace tarvex_core
