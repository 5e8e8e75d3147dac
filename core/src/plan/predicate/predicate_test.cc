/*
 * Pins the parts that predicate evaluation rests on: how an operator reads an ordering, how texts
 * are ordered, which kind a factory reports and what a clone shares with its source. Trees are
 * built from the static factories, nested as arguments, and read back node by node through
 * as<T>(). A clone must own its nodes and strings but share the compiled expressions through
 * shared_ptr, which the tests check by address and use count.
 */
#include "plan/predicate/predicate.h"

#include <compare>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "fault.h"

namespace tarvex_core {
namespace {

TEST(OrderingMatches, UnorderedMatchesNothingAndNeMeansLessOrGreater) {
  // An operator's position here is its column in want, so the two must be reordered together.
  const CompareOp ops[] = {CompareOp::Gt, CompareOp::Lt, CompareOp::Ge,
                           CompareOp::Le, CompareOp::Eq, CompareOp::Ne};
  struct Case {
    std::partial_ordering ordering;
    bool want[6];  // Gt, Lt, Ge, Le, Eq, Ne
  };
  // Unordered is what comparing with a NaN gives. Its row is false even for Ne, so Ne cannot be
  // computed as "not Eq", which would be true there.
  const Case cases[] = {
      {std::partial_ordering::less, {false, true, false, true, false, true}},
      {std::partial_ordering::equivalent, {false, false, true, true, true, false}},
      {std::partial_ordering::greater, {true, false, true, false, false, true}},
      {std::partial_ordering::unordered, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ordering_matches(ops[i], c.ordering), c.want[i]);
    }
  }
}

// The first differing byte decides whatever the lengths, so "b" is above "abc", and "10" is below
// "9" because 0x31 is below 0x39. Length counts only when one text is a prefix of the other.
TEST(TextOrder, UnsignedBytesThenLength) {
  struct Case {
    // Views with an explicit length let the one-byte NUL text be a case; made from the bare
    // literal it would be empty.
    std::string_view a, b;
    std::strong_ordering want;
  };
  // clang-format off
  const Case cases[] = {
      {"", "", std::strong_ordering::equal},
      {"", "a", std::strong_ordering::less},
      {std::string_view("\0", 1), "", std::strong_ordering::greater},
      {"ab", "abc", std::strong_ordering::less},
      {"abc", "ab", std::strong_ordering::greater},
      {"\xC3", "z", std::strong_ordering::greater},  // 0xC3 beats 0x7A: bytes are unsigned
      {"b", "abc", std::strong_ordering::greater},
      {"10", "9", std::strong_ordering::less},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(text_order(c.a, c.b), c.want);
  }
}

TEST(Predicate, KindsFollowTagOrder) {
  EXPECT_EQ(Predicate::text_ne("a", "x").kind(), PredicateKind::TextNe);
  EXPECT_EQ(Predicate::constant(true).kind(), PredicateKind::Const);
  EXPECT_EQ(Predicate::type_is("a", FieldType::int64()).kind(), PredicateKind::TypeIs);
  EXPECT_EQ(Predicate::regex_match("a", std::make_shared<const re2::RE2>("x+")).kind(),
            PredicateKind::RegexMatch);
  EXPECT_EQ(Predicate::not_(Predicate::constant(false)).kind(), PredicateKind::Not);
  // The count changes with an alternative added or removed, so this number has to move with the
  // variant.
  EXPECT_EQ(std::variant_size_v<Predicate::Node>, 23u);
}

TEST(ClonePredicate, DeepCopySharesCompiledExpressions) {
  auto first = std::make_shared<const re2::RE2>("^a+$");
  auto second = std::make_shared<const re2::RE2>("b");
  // Held by pointer so that it can be destroyed in mid-test while the copy lives on.
  auto original = std::make_unique<Predicate>(
      Predicate::and_(Predicate::regex_match("f", first), Predicate::regex_match("g", second)));
  // Dropping the local owners leaves only the trees in the use counts: 2 while original and copy
  // both live, 1 after the original goes. With first still held, the counts would be 3 and 2.
  first.reset();
  second.reset();

  Predicate copy = clone_predicate(*original);
  const auto* original_and = original->as<Predicate::And>();
  const auto* copy_and = copy.as<Predicate::And>();
  ASSERT_NE(copy_and, nullptr);
  EXPECT_NE(copy_and->left.get(), original_and->left.get());
  const auto* copy_left = copy_and->left->as<Predicate::RegexMatch>();
  // Points into the original's tree, like original_and, so neither may be read after
  // original.reset().
  const auto* original_left = original_and->left->as<Predicate::RegexMatch>();
  ASSERT_NE(copy_left, nullptr);
  EXPECT_NE(copy_left->field.data(), original_left->field.data());
  EXPECT_EQ(copy_left->regex.get(), original_left->regex.get());
  EXPECT_EQ(copy_left->regex.use_count(), 2);
  EXPECT_EQ(copy_left->pattern(), "^a+$");

  original.reset();  // the copy keeps both expressions alive
  EXPECT_EQ(copy_left->regex.use_count(), 1);
  // PartialMatch searches anywhere in the text, so the right-hand "b" is found inside "abc", while
  // ^ and $ make this one cover all of "aaa".
  EXPECT_TRUE(re2::RE2::PartialMatch("aaa", *copy_left->regex));
  const auto* copy_right = copy_and->right->as<Predicate::RegexMatch>();
  EXPECT_TRUE(re2::RE2::PartialMatch("abc", *copy_right->regex));
  EXPECT_EQ(copy_right->field, "g");
}

TEST(ClonePredicate, CopiesEveryPayload) {
  // The leaves carry a string list, a type with unit and format, and several strings with an
  // operator. Their values differ, so a clone that swapped two fields would show.
  Predicate tree = Predicate::or_(
      Predicate::not_(Predicate::in("a", {"x", "y"})),
      Predicate::and_(Predicate::type_is("t", FieldType::timestamp(TimeUnit::Second, "%Y \"q\"")),
                      Predicate::replace_compare("r", "from", "to", "lit", CompareOp::Le)));
  Predicate copy = clone_predicate(tree);
  const auto& right = *copy.as<Predicate::Or>()->right->as<Predicate::And>();
  const auto* type_is = right.left->as<Predicate::TypeIs>();
  ASSERT_NE(type_is, nullptr);
  EXPECT_EQ(type_is->target_type, FieldType::timestamp(TimeUnit::Second, "%Y \"q\""));
  const auto* replace = right.right->as<Predicate::ReplaceCompare>();
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(replace->from, "from");
  EXPECT_EQ(replace->to, "to");
  EXPECT_EQ(replace->literal, "lit");
  EXPECT_EQ(replace->op, CompareOp::Le);
  const auto* in = copy.as<Predicate::Or>()->left->as<Predicate::Not>()->child->as<Predicate::In>();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->items, (std::vector<std::string>{"x", "y"}));
}

TEST(Predicate, RegexMatchRefusesAMissingOrBrokenExpression) {
  EXPECT_THROW(Predicate::regex_match("a", nullptr), Fault);
  // RE2 does not throw on a bad pattern but keeps the error in the object, so the factory receives
  // a non-null pointer and has to look further. Quiet keeps RE2 from logging the error.
  auto broken = std::make_shared<const re2::RE2>("(", re2::RE2::Quiet);
  EXPECT_THROW(Predicate::regex_match("a", broken), Fault);
}

}  // namespace
}  // namespace tarvex_core
