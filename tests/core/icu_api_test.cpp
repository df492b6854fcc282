// ICU opened on first use: the table binds from the library the headers
// belong to, under its versioned names, and a library that cannot be
// opened is a failure that names it.
#include "core/icu_api.h"

#include <string>

#include <gtest/gtest.h>

#include "core/text.h"

namespace kvn::core {
namespace {

TEST(IcuApi, BindsEveryEntryPointFromTheLibraryOfTheHeaders) {
  EXPECT_EQ(std::string(icu_library_file_name()), "libicuuc.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM));
  SystemLibrary library(icu_library_file_name());
  BoundTable<IcuApi> bound = bind_icu_api(library);
  ASSERT_TRUE(bound.status) << bound.status.error();
  const IcuApi& api = bound.functions;
  EXPECT_TRUE(api.is_white_space(0x3000));
  EXPECT_FALSE(api.is_white_space(0x200B));
  EXPECT_TRUE(api.is_alphabetic(0x0401));
  EXPECT_EQ(api.char_type(0x0662), U_DECIMAL_DIGIT_NUMBER);
}

TEST(IcuApi, ALibraryThatCannotBeOpenedIsNamedInTheFailure) {
  SystemLibrary missing("libicuuc.so.0");
  BoundTable<IcuApi> bound = bind_icu_api(missing);
  ASSERT_FALSE(bound.status);
  EXPECT_NE(bound.status.error().find("libicuuc.so.0"), std::string::npos) << bound.status.error();
}

// Case mapping that grows past the length it started from ("ß" to "SS",
// "ΐ" to three characters) comes out whole.
TEST(IcuApi, CaseMappingLongerThanItsInputIsComplete) {
  std::u16string text(1000, u'\u00DF');
  EXPECT_EQ(icu_case_mapped(text, IcuCase::upper), std::u16string(2000, u'S'));
  EXPECT_EQ(icu_case_mapped(u"\u0390", IcuCase::upper), u"\u0399\u0308\u0301");
  EXPECT_EQ(icu_case_mapped(u"", IcuCase::lower), u"");
}

// The text helpers answer ASCII texts without ICU; for every ASCII
// character that answer is ICU's own.
TEST(IcuApi, AsciiShortcutsOfTheTextHelpersAgreeWithIcu) {
  const IcuApi& icu = icu_api();
  for (char16_t c = 0; c < 0x80; ++c) {
    const std::u16string one(1, c);
    std::string lower, upper;
    icu_append_utf8(lower, icu_case_mapped(one, IcuCase::lower));
    icu_append_utf8(upper, icu_case_mapped(one, IcuCase::upper));
    const std::string text(1, static_cast<char>(c));
    EXPECT_EQ(unicode_lower(text), lower) << int(c);
    EXPECT_EQ(unicode_upper(text), upper) << int(c);
    EXPECT_EQ(is_unicode_white_space(c), static_cast<bool>(icu.is_white_space(c))) << int(c);
    EXPECT_EQ(unicode_trim("a" + text + "a"), "a" + text + "a") << int(c);
    EXPECT_EQ(unicode_trim(text).empty(), static_cast<bool>(icu.is_white_space(c))) << int(c);
  }
}

}  // namespace
}  // namespace kvn::core
