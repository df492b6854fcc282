// The Result type and the matchers the tests check it with.
#include "core/result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/result_matchers.h"

namespace kvn {
namespace {

using ::testing::Not;
using ::testing::StartsWith;

// The failure carries the number it was given, which lets the tests tell which call in a chain
// failed. Comparing with != 0 also catches negative odd numbers, whose remainder is -1.
Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd: " + std::to_string(n));
  return n / 2;
}

Result<int> quarter(int n) {
  // On failure the macro returns from quarter at once. quarter(8) goes 8, 4, 2; quarter(6) gets 3
  // here and fails in the second half with "odd: 3".
  KVN_ASSIGN_OR_RETURN(int h, half(n));
  return half(h);
}

Status even(int n) {
  // Only the failure matters here: the halved value is dropped and the error passes from a
  // Result<int> into a Status.
  KVN_TRY(half(n));
  return {};
}

TEST(Result, PropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8), Result<int>(2));
  EXPECT_THAT(quarter(6), FailsWith("odd: 3"));
  EXPECT_THAT(even(4), Succeeds());
  EXPECT_THAT(even(5), FailsWith("odd: 5"));
}

TEST(Result, ComparesAsAnExpectedDoes) {
  EXPECT_EQ(half(4), half(4));
  EXPECT_NE(half(4), half(6));
  // Two failures are equal when their error texts are, so half(3) and half(5) differ.
  EXPECT_EQ(half(3), half(3));
  EXPECT_NE(half(3), half(5));
  EXPECT_EQ(half(4), 2);
  EXPECT_EQ(half(3), fail("odd: 3"));
  std::optional<Result<std::string>> answer = Result<std::string>("null");
  EXPECT_EQ(answer, Result<std::string>("null"));
}

TEST(ResultMatchers, NeverReadTheHalfThatIsNotThere) {
  EXPECT_THAT(half(3), Not(Succeeds()));
  EXPECT_THAT(half(4), Not(FailsWith("odd: 4")));
  EXPECT_THAT(half(3), Not(FailsWith("odd: 5")));
  EXPECT_THAT(half(3), FailsWith(StartsWith("odd")));
  // A default Status is a success. The wildcard would accept any error text, so the matcher has to
  // refuse before it looks for one.
  EXPECT_THAT(Status(), Not(FailsWith(::testing::_)));

  // What a failed expectation says.
  ::testing::StringMatchResultListener listener;
  // ExplainMatchResult runs the matcher without failing this test, so the explanation can be read
  // back from the listener.
  EXPECT_FALSE(::testing::ExplainMatchResult(FailsWith("odd: 4"), half(4), &listener));
  EXPECT_EQ(listener.str(), "which succeeded");
  ::testing::StringMatchResultListener failed;
  EXPECT_FALSE(::testing::ExplainMatchResult(Succeeds(), half(3), &failed));
  EXPECT_EQ(failed.str(), "which failed with \"odd: 3\"");
  EXPECT_EQ(::testing::DescribeMatcher<Result<int>>(FailsWith("x")), "fails with is equal to \"x\"");
}

}  // namespace
}  // namespace kvn
