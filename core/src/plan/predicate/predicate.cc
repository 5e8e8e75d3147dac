/*
 * Builds, inspects and deep-copies the trees that describe a row filter, and supplies the two
 * comparison rules for ordered results and for texts. The static constructors move their arguments
 * into one payload of a variant, and the logical nodes own their children on the heap. Copying
 * walks the tree by mutual recursion between clone_predicate and clone_child. Broken input, such
 * as an unusable expression or a null child, is reported through fault.
 */
#include "plan/predicate/predicate.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <re2/re2.h>

#include "fault.h"

namespace tarvex_core {

bool ordering_matches(CompareOp op, std::partial_ordering ordering) noexcept {
  // This test must come before the switch: an unordered result compares unequal to zero, so
  // without it Ne would accept a NaN.
  if (ordering == std::partial_ordering::unordered) return false;
  switch (op) {
    case CompareOp::Gt:
      return ordering > 0;
    case CompareOp::Lt:
      return ordering < 0;
    case CompareOp::Ge:
      return ordering >= 0;
    case CompareOp::Le:
      return ordering <= 0;
    case CompareOp::Eq:
      return ordering == 0;
    case CompareOp::Ne:
      return ordering != 0;
  }
  // Reached only when op holds a value outside the six enumerators, for instance after a cast from
  // a raw byte; such an operator matches nothing.
  return false;
}

std::strong_ordering text_order(std::string_view a, std::string_view b) noexcept {
  // When one text is empty the common length is 0 and memcmp is skipped, since an empty view may
  // carry a null pointer, which memcmp must not receive.
  const std::size_t common = std::min(a.size(), b.size());
  // memcmp compares as unsigned char, which is the order wanted here.
  const int by_bytes = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  // Only the sign of memcmp's result has meaning. For "b" against "abc" the first byte decides, so
  // "b" is greater although it is shorter.
  if (by_bytes != 0)
    return by_bytes < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // For "ab" against "abc" the two common bytes agree, and 2 <=> 3 gives less.
  return a.size() <=> b.size();
}

std::string_view Predicate::RegexMatch::pattern() const noexcept {
  // A payload that has been moved from holds a null pointer. Otherwise the returned view points
  // into the expression and stays valid only while some owner keeps it alive.
  if (!regex) return {};
  return regex->pattern();
}

// Destroying a node destroys its children in turn, so the depth of the recursion follows the depth
// of the tree.
Predicate::~Predicate() = default;

Predicate Predicate::text_ne(std::string field, std::string literal) {
  return Predicate(TextNe{std::move(field), std::move(literal)});
}
Predicate Predicate::text_eq(std::string field, std::string literal) {
  return Predicate(TextEq{std::move(field), std::move(literal)});
}
// Both names are strings placed by position, so swapping them would still compile but would
// reverse the meaning of Gt, Lt, Ge and Le.
Predicate Predicate::field_compare(std::string field, std::string other_field, CompareOp op) {
  return Predicate(FieldCompare{std::move(field), std::move(other_field), op});
}
Predicate Predicate::typed_compare(std::string field, std::string literal, CompareOp op) {
  return Predicate(TypedCompare{std::move(field), std::move(literal), op});
}
Predicate Predicate::starts_with(std::string field, std::string literal) {
  return Predicate(StartsWith{std::move(field), std::move(literal)});
}
Predicate Predicate::ends_with(std::string field, std::string literal) {
  return Predicate(EndsWith{std::move(field), std::move(literal)});
}
// The items are stored as given, with their order and any duplicates kept.
Predicate Predicate::in(std::string field, std::vector<std::string> items) {
  return Predicate(In{std::move(field), std::move(items)});
}
Predicate Predicate::not_in(std::string field, std::vector<std::string> items) {
  return Predicate(NotIn{std::move(field), std::move(items)});
}
Predicate Predicate::constant(bool value) { return Predicate(Const{value}); }
Predicate Predicate::is_empty(std::string field) { return Predicate(IsEmpty{std::move(field)}); }
// A filter such as field + 5 > 10 arrives as literal "10", operand 5, Add and Gt; the literal
// stays text in the node.
Predicate Predicate::arith_compare(std::string field, std::string literal, double operand,
                                   ArithOp arith, CompareOp op) {
  return Predicate(ArithCompare{std::move(field), std::move(literal), operand, arith, op});
}
Predicate Predicate::trim_compare(std::string field, std::string literal, TrimKind trim,
                                  CompareOp op) {
  return Predicate(TrimCompare{std::move(field), std::move(literal), trim, op});
}
Predicate Predicate::lower_compare(std::string field, std::string literal, CompareOp op) {
  return Predicate(LowerCompare{std::move(field), std::move(literal), op});
}
Predicate Predicate::upper_compare(std::string field, std::string literal, CompareOp op) {
  return Predicate(UpperCompare{std::move(field), std::move(literal), op});
}
// Four neighbouring strings fill the payload by position, so their order here must follow the
// member order of ReplaceCompare.
Predicate Predicate::replace_compare(std::string field, std::string from, std::string to,
                                     std::string literal, CompareOp op) {
  return Predicate(
      ReplaceCompare{std::move(field), std::move(from), std::move(to), std::move(literal), op});
}
Predicate Predicate::char_len_compare(std::string field, std::string literal, CompareOp op) {
  return Predicate(CharLenCompare{std::move(field), std::move(literal), op});
}
Predicate Predicate::contains(std::string field, std::string literal) {
  return Predicate(Contains{std::move(field), std::move(literal)});
}
Predicate Predicate::is_missing(std::string field) {
  return Predicate(IsMissing{std::move(field)});
}
Predicate Predicate::type_is(std::string field, FieldType target_type) {
  return Predicate(TypeIs{std::move(field), std::move(target_type)});
}
Predicate Predicate::regex_match(std::string field, std::shared_ptr<const re2::RE2> regex) {
  if (!regex) fault("a RegexMatch node needs a compiled expression");
  // RE2 does not throw on a bad pattern but records the error in the object, so it has to be
  // asked. The null check comes first because ok() is called through the pointer.
  if (!regex->ok()) {
    fault("a RegexMatch node needs an expression that compiled: " + regex->error());
  }
  return Predicate(RegexMatch{std::move(field), std::move(regex)});
}
// Taking the children by value means each pointer built here is non-null, and their left and right
// order is kept.
Predicate Predicate::and_(Predicate left, Predicate right) {
  return Predicate(And{std::make_unique<Predicate>(std::move(left)),
                       std::make_unique<Predicate>(std::move(right))});
}
Predicate Predicate::or_(Predicate left, Predicate right) {
  return Predicate(Or{std::make_unique<Predicate>(std::move(left)),
                      std::make_unique<Predicate>(std::move(right))});
}
// Nothing is simplified: negating a Not node yields two nested Not nodes.
Predicate Predicate::not_(Predicate child) {
  return Predicate(Not{std::make_unique<Predicate>(std::move(child))});
}

namespace {

// Moving from a logical node leaves its child pointers null, so cloning such a node ends up here
// instead of dereferencing null.
std::unique_ptr<Predicate> clone_child(const std::unique_ptr<Predicate>& child) {
  if (!child) fault("a filter node lost a child");
  return std::make_unique<Predicate>(clone_predicate(*child));
}

}  // namespace

// The view refers to the string inside this node, so it must not outlive the node or a move out of
// it. For a FieldCompare it names the left field only.
std::string_view Predicate::field() const noexcept {
  return std::visit(
      [](const auto& payload) -> std::string_view {
        // Chosen at compile time for each payload type, so a new payload with a member called
        // field is covered without a change here.
        if constexpr (requires { payload.field; }) {
          return payload.field;
        } else {
          return {};
        }
      },
      node_);
}

Predicate clone_predicate(const Predicate& node) {
  return std::visit(
      [](const auto& payload) -> Predicate {
        using T = std::decay_t<decltype(payload)>;
        // The three logical payloads hold unique pointers, which cannot be copied, so the general
        // branch would not compile for them. A new payload that owns children needs its own branch
        // too.
        if constexpr (std::is_same_v<T, Predicate::And>) {
          return Predicate(Predicate::And{clone_child(payload.left), clone_child(payload.right)});
        } else if constexpr (std::is_same_v<T, Predicate::Or>) {
          return Predicate(Predicate::Or{clone_child(payload.left), clone_child(payload.right)});
        } else if constexpr (std::is_same_v<T, Predicate::Not>) {
          return Predicate(Predicate::Not{clone_child(payload.child)});
        } else {
          // Every other payload copies member by member: texts, lists and the field type deeply,
          // the compiled expression of a RegexMatch by sharing it.
          return Predicate(T(payload));
        }
      },
      node.node());
}

}  // namespace tarvex_core
