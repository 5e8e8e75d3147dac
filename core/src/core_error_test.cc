/*
 * Checks the display text of each error kind, the message recovered from a fault, and the way
 * errors travel through Result. The two small helpers form a call chain whose second step can
 * fail, which shows that an error made in the inner call reaches the outer caller unchanged.
 */
#include "core_error.h"

#include <gtest/gtest.h>

#include "fault.h"
#include "result.h"

namespace tarvex_core {
namespace {

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError error;
    std::string want;
  };
  const Case cases[] = {
      {CoreError::invalid_utf8(), "invalid UTF-8: invalid utf-8 sequence"},
      {CoreError::io("disk gone"), "I/O error: disk gone"},
      {CoreError::plan("bad"), "plan error: bad"},
      {CoreError::memory_budget(1000, 999),
       "memory budget exceeded: 1000 bytes used, limit 999 bytes"},
      {CoreError::merge("m"), "merge error: m"},
      {CoreError::arrow(arrow::Status::Invalid("length mismatch")),
       "Arrow error: Invalid: length mismatch"},
      {CoreError::arrow_invalid_argument("no column"),
       "Arrow error: Invalid argument error: no column"},
      {CoreError::parser("p"), "parser error: p"},
      {CoreError::lifetime("l"), "lifetime error: l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.display(), c.want);
  }
}

TEST(Fault, MessageOfEachPayload) {
  EXPECT_EQ(fault_message(Fault(std::string("owned"), std::source_location::current())), "owned");
  EXPECT_EQ(fault_message(Fault("static", std::source_location::current())), "static");
  // An opaque payload gives no message at all, which differs from an empty one.
  EXPECT_EQ(fault_message(Fault(Fault::Opaque{}, std::source_location::current())), std::nullopt);
}

TEST(Fault, ThrownWithItsText) {
  try {
    fault("broken invariant");
    // Reached only if fault() returns, so the test cannot pass without a throw.
    FAIL() << "fault returned";
  } catch (Fault& caught) {
    EXPECT_EQ(fault_message(std::move(caught)), "broken invariant");
  }
}

Result<int> half(int n) {
  if (n % 2 != 0) return CoreError::plan("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  // For 8 the steps give 4 and then 2. For 6 the first step gives 3 and the second fails on it, so
  // the macro returns the "odd" error before q is used.
  TARVEX_ASSIGN_OR_RETURN(int h, half(n));
  TARVEX_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

TEST(Result, PassesTheFirstErrorUp) {
  EXPECT_EQ(*quarter(8), 2);
  Result<int> odd = quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "plan error: odd");
  // Asking a failed result for its value throws a Fault instead of returning.
  EXPECT_THROW((void)odd.value(), Fault);
}

}  // namespace
}  // namespace tarvex_core
