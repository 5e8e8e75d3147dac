#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "field_type_data.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace tarvex_core {

/// A comparison operator, in tag order.
enum class CompareOp : uint8_t { Gt = 0, Lt = 1, Ge = 2, Le = 3, Eq = 4, Ne = 5 };
/// An arithmetic operator applied to a field's number before it is compared, in tag order.
enum class ArithOp : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3 };
/// Which ends of a text lose their Unicode White_Space characters, in tag order.
enum class TrimKind : uint8_t { Both = 0, Start = 1, End = 2 };

/// Whether the outcome of a comparison satisfies `op`. An unordered outcome (a NaN took part)
/// satisfies no operator, `Ne` included.
[[nodiscard]] bool ordering_matches(CompareOp op, std::partial_ordering ordering) noexcept;

/// The order of two texts: bytes compared as unsigned over the common length, the first
/// difference decides, and a proper prefix is less than the longer text.
[[nodiscard]] std::strong_ordering text_order(std::string_view a, std::string_view b) noexcept;

/// The 23 kinds of filter node, in tag order; a node's kind is the index of its payload.
enum class PredicateKind : uint8_t {
  TextNe = 0,
  TextEq = 1,
  FieldCompare = 2,
  TypedCompare = 3,
  StartsWith = 4,
  EndsWith = 5,
  In = 6,
  NotIn = 7,
  Const = 8,
  IsEmpty = 9,
  ArithCompare = 10,
  TrimCompare = 11,
  LowerCompare = 12,
  UpperCompare = 13,
  ReplaceCompare = 14,
  CharLenCompare = 15,
  Contains = 16,
  IsMissing = 17,
  TypeIs = 18,
  RegexMatch = 19,
  And = 20,
  Or = 21,
  Not = 22,
};

/// One node of a row filter. Field names are input field names; every comparison has the field's
/// value on its left. A node owns its texts and children; a `RegexMatch` shares its compiled
/// expression (and the pattern text inside it) by reference count with its copies. Move-only:
/// `clone_predicate` makes the deep copy. Build trees with the static constructors below.
class Predicate {
 public:
  struct TextNe {
    std::string field;
    std::string literal;
  };
  struct TextEq {
    std::string field;
    std::string literal;
  };
  struct FieldCompare {
    std::string field;
    std::string other_field;
    CompareOp op;
  };
  struct TypedCompare {
    std::string field;
    std::string literal;
    CompareOp op;
  };
  struct StartsWith {
    std::string field;
    std::string literal;
  };
  struct EndsWith {
    std::string field;
    std::string literal;
  };
  struct In {
    std::string field;
    std::vector<std::string> items;
  };
  struct NotIn {
    std::string field;
    std::vector<std::string> items;
  };
  struct Const {
    bool constant;
  };
  struct IsEmpty {
    std::string field;
  };
  /// (field value `arith` `operand`) against `literal` read as a number.
  struct ArithCompare {
    std::string field;
    std::string literal;
    double operand;
    ArithOp arith;
    CompareOp op;
  };
  struct TrimCompare {
    std::string field;
    std::string literal;
    TrimKind trim;
    CompareOp op;
  };
  struct LowerCompare {
    std::string field;
    std::string literal;
    CompareOp op;
  };
  struct UpperCompare {
    std::string field;
    std::string literal;
    CompareOp op;
  };
  /// The text with every `from` replaced by `to`, against `literal`.
  struct ReplaceCompare {
    std::string field;
    std::string from;
    std::string to;
    std::string literal;
    CompareOp op;
  };
  /// The text's count of Unicode scalar values against `literal` read as a number.
  struct CharLenCompare {
    std::string field;
    std::string literal;
    CompareOp op;
  };
  struct Contains {
    std::string field;
    std::string literal;
  };
  struct IsMissing {
    std::string field;
  };
  struct TypeIs {
    std::string field;
    FieldType target_type;
  };
  /// An unanchored search with an expression compiled by the caller. The expression is never
  /// null; `pattern()` is the text it was compiled from, stored inside it.
  struct RegexMatch {
    std::string field;
    std::shared_ptr<const re2::RE2> regex;
    [[nodiscard]] std::string_view pattern() const noexcept;
  };
  struct And {
    std::unique_ptr<Predicate> left;
    std::unique_ptr<Predicate> right;
  };
  struct Or {
    std::unique_ptr<Predicate> left;
    std::unique_ptr<Predicate> right;
  };
  struct Not {
    std::unique_ptr<Predicate> child;
  };

  /// The payload of a node; its index is the node's `PredicateKind`.
  using Node = std::variant<TextNe, TextEq, FieldCompare, TypedCompare, StartsWith, EndsWith, In,
                            NotIn, Const, IsEmpty, ArithCompare, TrimCompare, LowerCompare,
                            UpperCompare, ReplaceCompare, CharLenCompare, Contains, IsMissing,
                            TypeIs, RegexMatch, And, Or, Not>;

  explicit Predicate(Node node) noexcept : node_(std::move(node)) {}
  Predicate(Predicate&&) noexcept = default;
  Predicate& operator=(Predicate&&) noexcept = default;
  Predicate(const Predicate&) = delete;
  Predicate& operator=(const Predicate&) = delete;
  ~Predicate();

  [[nodiscard]] PredicateKind kind() const noexcept {
    return static_cast<PredicateKind>(node_.index());
  }
  [[nodiscard]] const Node& node() const noexcept { return node_; }
  /// The field a leaf reads (`field` of its payload); empty for `Const`, `And`, `Or` and `Not`.
  [[nodiscard]] std::string_view field() const noexcept;
  /// The payload when the node is of kind `T`, else null.
  template <class T>
  [[nodiscard]] const T* as() const noexcept {
    return std::get_if<T>(&node_);
  }

  static Predicate text_ne(std::string field, std::string literal);
  static Predicate text_eq(std::string field, std::string literal);
  static Predicate field_compare(std::string field, std::string other_field, CompareOp op);
  static Predicate typed_compare(std::string field, std::string literal, CompareOp op);
  static Predicate starts_with(std::string field, std::string literal);
  static Predicate ends_with(std::string field, std::string literal);
  static Predicate in(std::string field, std::vector<std::string> items);
  static Predicate not_in(std::string field, std::vector<std::string> items);
  static Predicate constant(bool value);
  static Predicate is_empty(std::string field);
  static Predicate arith_compare(std::string field, std::string literal, double operand,
                                 ArithOp arith, CompareOp op);
  static Predicate trim_compare(std::string field, std::string literal, TrimKind trim,
                                CompareOp op);
  static Predicate lower_compare(std::string field, std::string literal, CompareOp op);
  static Predicate upper_compare(std::string field, std::string literal, CompareOp op);
  static Predicate replace_compare(std::string field, std::string from, std::string to,
                                   std::string literal, CompareOp op);
  static Predicate char_len_compare(std::string field, std::string literal, CompareOp op);
  static Predicate contains(std::string field, std::string literal);
  static Predicate is_missing(std::string field);
  static Predicate type_is(std::string field, FieldType target_type);
  /// A search with an expression the caller compiled, for instance
  /// `std::make_shared<const re2::RE2>(pattern)`. A null expression, or one that failed to
  /// compile, is a fault: the filter never compiles or repairs a pattern.
  static Predicate regex_match(std::string field, std::shared_ptr<const re2::RE2> regex);
  static Predicate and_(Predicate left, Predicate right);
  static Predicate or_(Predicate left, Predicate right);
  static Predicate not_(Predicate child);

 private:
  Node node_;
};

/// A deep copy: new texts, lists and children; a `RegexMatch` copy shares the compiled
/// expression of the original.
[[nodiscard]] Predicate clone_predicate(const Predicate& node);

}  // namespace tarvex_core
