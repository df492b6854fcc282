// Matchers for Result values. A failed expectation on a Result must never
// read the half it does not hold: `EXPECT_EQ(r.error(), text)` reads garbage
// (or aborts, with _GLIBCXX_ASSERTIONS) when `r` succeeded; these look first.
//
//   EXPECT_THAT(save(settings), Succeeds());
//   EXPECT_THAT(run("install", request), FailsWith("Выберите мод."));
//   EXPECT_THAT(open(path), FailsWith(testing::StartsWith("Не удалось открыть")));
//   EXPECT_THAT(read_settings(dir), SucceedsWith(LauncherSettings{}));
#pragma once

#include <string>
#include <type_traits>

#include <gmock/gmock.h>

namespace kvn::test {

// The result holds a value (or, for a Status, is a success).
MATCHER(Succeeds, negation ? "fails" : "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "which failed with " << testing::PrintToString(arg.error());
  return false;
}

// The result failed, and its message matches `expected`: a text (compared
// whole) or a matcher of std::string.
MATCHER_P(FailsWith, expected,
          std::string(negation ? "does not fail with " : "fails with ") + testing::DescribeMatcher<std::string>(expected)) {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  const std::string& message = arg.error();
  *result_listener << "which failed with " << testing::PrintToString(message);
  return testing::MatcherCast<std::string>(expected).Matches(message);
}

// The result holds a value, and it matches `expected`: a value (compared
// with ==) or a matcher of the value.
MATCHER_P(SucceedsWith, expected,
          std::string(negation ? "does not succeed with " : "succeeds with ") + testing::PrintToString(expected)) {
  if (!arg.has_value()) {
    *result_listener << "which failed with " << testing::PrintToString(arg.error());
    return false;
  }
  using Value = std::remove_cvref_t<decltype(*arg)>;
  *result_listener << "which holds " << testing::PrintToString(*arg);
  return testing::SafeMatcherCast<const Value&>(expected).Matches(*arg);
}

}  // namespace kvn::test

// Every test namespace under kvn finds them unqualified.
namespace kvn {
using test::FailsWith;
using test::Succeeds;
using test::SucceedsWith;
}  // namespace kvn
