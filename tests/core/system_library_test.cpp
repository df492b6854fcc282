// Libraries opened on first use: a library that is missing, or that lacks an
// entry point, fails with the loader's words and names what is missing; a
// table is filled whole or not at all.
#include "core/system_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kvn {
namespace {

TEST(SystemLibrary, MissingLibraryFailsEveryTimeWithTheLoadersText) {
  SystemLibrary library("libkvn-not-installed.so.7");
  Status first = library.load();
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("libkvn-not-installed.so.7"), std::string::npos) << first.error();
  Status again = library.load();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
  Result<void*> symbol = library.symbol("anything");
  ASSERT_FALSE(symbol);
  EXPECT_EQ(symbol.error(), first.error());
}

TEST(SystemLibrary, EntryPointsAreFoundAndAMissingOneIsNamed) {
  SystemLibrary libm("libm.so.6");
  Result<double (*)(double)> cosine = libm.function<double(double)>("cos");
  ASSERT_TRUE(cosine) << cosine.error();
  EXPECT_DOUBLE_EQ((*cosine)(0.0), 1.0);

  Result<void*> missing = libm.symbol("kvn_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("kvn_no_such_function"), std::string::npos) << missing.error();
}

TEST(SystemLibrary, ATableIsBoundWholeOrFailsAtTheFirstMissingEntry) {
  SystemLibrary libm("libm.so.6");
  struct {
    double (*cosine)(double) = nullptr;
    double (*sine)(double) = nullptr;
  } table;
  ASSERT_TRUE(bind_functions(libm, {{&table.cosine, "cos"}, {&table.sine, "sin"}}));
  EXPECT_DOUBLE_EQ(table.cosine(0.0), 1.0);
  EXPECT_DOUBLE_EQ(table.sine(0.0), 0.0);

  struct {
    double (*cosine)(double) = nullptr;
    double (*nothing)(double) = nullptr;
  } broken;
  Status bound = bind_functions(libm, {{&broken.cosine, "cos"}, {&broken.nothing, "kvn_missing"}});
  ASSERT_FALSE(bound);
  EXPECT_NE(bound.error().find("kvn_missing"), std::string::npos) << bound.error();
}

}  // namespace
}  // namespace kvn
