/*
 * Checks how input field names become output names, and how the fields of a predicate are found
 * and listed. Each test fills its own options, so no state passes from one to the next. The output
 * name tests send small tables of inputs through one helper; the others build a predicate and look
 * at what the walk over it reports.
 */
#include "engine/table_builder/predicates/projection.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace tarvex_core {
namespace {

struct ProjectionCase {
  std::string_view input;
  // None means the input field is dropped. Both views borrow, here from string literals.
  std::optional<std::string_view> want;
};

void expect_outputs(const TableBuilderOptions& options,
                    std::initializer_list<ProjectionCase> cases) {
  for (const ProjectionCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(output_name(options, c.input), c.want);
  }
}

TEST(OutputName, NoSettingsMapEveryNameToItself) {
  TableBuilderOptions options;
  options.predicate = Predicate::text_eq("a", "x");  // not consulted without a selection
  expect_outputs(options, {{"a", "a"}, {"zz", "zz"}, {"", ""}});
}

TEST(OutputName, RenameThenSelect) {
  TableBuilderOptions options;
  options.rename_map.insert("a", "b");
  options.selected_fields = {"b"};
  // The selection holds output names: "a" passes because it becomes "b", while "c" is neither
  // selected nor named by a filter.
  expect_outputs(options, {{"a", "b"}, {"b", "b"}, {"c", std::nullopt}});
  EXPECT_EQ(renamed(options.rename_map, "a"), "b");
  EXPECT_EQ(renamed(options.rename_map, "q"), "q");
}

TEST(OutputName, ExclusionIsTestedOnTheMappedName) {
  TableBuilderOptions options;
  options.rename_map.insert("a", "b");
  // Excluding the input name has no effect, because "a" is already "b" when the exclusion is
  // looked up.
  options.excluded_fields.insert("a");
  expect_outputs(options, {{"a", "b"}, {"b", "b"}});

  TableBuilderOptions excluded_target;
  excluded_target.rename_map.insert("a", "b");
  excluded_target.excluded_fields.insert("b");
  excluded_target.selected_fields = {"b"};
  // The filter's field "a" also maps to "b", so the selection and the filter would both keep that
  // name if it were not excluded.
  excluded_target.predicate = Predicate::text_eq("a", "x");
  expect_outputs(excluded_target, {{"a", std::nullopt}, {"b", std::nullopt}});  // beats both
}

TEST(OutputName, TheFilterKeepsItsFields) {
  TableBuilderOptions options;
  options.selected_fields = {"x"};
  options.predicate = Predicate::text_eq("a", "1");
  expect_outputs(options, {{"x", "x"}, {"a", "a"}, {"b", std::nullopt}});

  // A constant names no field, so nothing holds "a" any more.
  options.predicate = Predicate::constant(true);
  expect_outputs(options, {{"x", "x"}, {"a", std::nullopt}});

  TableBuilderOptions renamed_filter;
  renamed_filter.selected_fields = {"x"};
  renamed_filter.rename_map.insert("a", "b");
  // The filter's "a" is renamed too, so it keeps the output "b", whichever of the inputs "a" and
  // "b" it comes from.
  renamed_filter.predicate = Predicate::field_compare("q", "a", CompareOp::Eq);
  expect_outputs(renamed_filter, {{"a", "b"}, {"b", "b"}, {"q", "q"}, {"c", std::nullopt}});
}

TEST(PredicateReferences, WalksEveryKindThroughTheRenameMap) {
  TableBuilderOptions options;
  options.rename_map.insert("in", "out");
  // The left branch names no field, and "f" and "in" sit in the right child of the inner `And`, so
  // the walk has to reach both sides to find them.
  const Predicate tree = Predicate::or_(
      Predicate::not_(Predicate::constant(false)),
      Predicate::and_(Predicate::regex_match("r", std::make_shared<const re2::RE2>("x")),
                      Predicate::field_compare("f", "in", CompareOp::Lt)));
  EXPECT_TRUE(predicate_references(tree, options, "r"));
  EXPECT_TRUE(predicate_references(tree, options, "f"));
  EXPECT_TRUE(predicate_references(tree, options, "out"));
  EXPECT_FALSE(predicate_references(tree, options, "in"));  // names are compared after renaming
  EXPECT_FALSE(predicate_references(tree, options, "x"));
}

TEST(CollectFilterFields, WalkOrderWithoutDeduplication) {
  TableBuilderOptions options;
  struct Case {
    const char* label;
    Predicate predicate;
    std::vector<std::string> want;
  };
  // clang-format off
  Case cases[] = {
      {"field compare", Predicate::field_compare("a", "b", CompareOp::Gt), {"a", "b"}},
      {"repeats",
       Predicate::and_(Predicate::text_eq("a", "x"), Predicate::text_ne("a", "y")),
       {"a", "a"}},
      {"const only", Predicate::not_(Predicate::constant(true)), {}},
      {"depth first",
       Predicate::or_(Predicate::and_(Predicate::is_missing("p"), Predicate::is_empty("q")),
                      Predicate::not_(Predicate::in("r", {"1"}))),
       {"p", "q", "r"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> got;
    collect_filter_fields(c.predicate, options, got);
    EXPECT_EQ(got, c.want);
  }
}

TEST(CollectFilterFields, AnExcludedTargetListsTheInputName) {
  TableBuilderOptions options;
  options.rename_map.insert("a", "b");
  options.rename_map.insert("c", "d");
  options.excluded_fields.insert("b");
  // Neither "b" nor "d" is selected. "c" becomes "d" and stays because the filter names it, while
  // "a" becomes the excluded "b", has no output name and is listed as "a".
  options.selected_fields = {"x"};
  options.predicate = Predicate::and_(Predicate::text_eq("a", "1"), Predicate::text_eq("c", "2"));
  std::vector<std::string> got;
  collect_filter_fields(*options.predicate, options, got);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "d"}));
}

}  // namespace
}  // namespace tarvex_core
