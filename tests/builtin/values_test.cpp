// The compiled-in values keep the shapes their readers expect, and the
// version is the build's project version in all its forms.
#include <gtest/gtest.h>

#include <string>

#include "builtin/values.h"

namespace kvn::builtin {
namespace {

// The length test matters on its own: an empty text has no foreign character either, so the search
// alone would accept it. Uppercase hex digits are rejected.
bool lower_hex64(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(BuiltinValues, VersionPartsMatchItsText) {
  const std::string joined = std::to_string(kAppVersionMajor) + "." + std::to_string(kAppVersionMinor) + "." +
                             std::to_string(kAppVersionPatch);
  EXPECT_EQ(kAppVersion, joined);
  // The literal pins the release, so a version bump must change this line too; the comparison
  // above only proves that the text and the three numbers agree.
  EXPECT_EQ(kAppVersion, "0.1.33");
}

TEST(BuiltinValues, KeysDigestsAndIdsHaveTheirShapes) {
  EXPECT_TRUE(lower_hex64(kCatalogPublisherKey));
  EXPECT_TRUE(lower_hex64(kExpectedLoaderSha256));
  EXPECT_TRUE(lower_hex64(kLegacyInstallationFingerprint));
  // The exact byte count is pinned, so adding or dropping even one byte of the descriptor fails
  // here.
  EXPECT_EQ(kLegacyDescriptorText.size(), 2065u);
  for (std::string_view id : {kZaro24SteamAppId, kZaro25SteamAppId, kZaro26SteamAppId})
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string_view::npos) << id;
  EXPECT_EQ(kAppIdentifier, "com.vantrel.launcher");
  EXPECT_EQ(kLauncherDataFolderName, kAppIdentifier);
}

TEST(BuiltinValues, AddressesAreHttpsOrigins) {
  EXPECT_TRUE(kServiceBaseAddress.starts_with("https://"));
  for (std::string_view a : kUpdateEndpoints) EXPECT_TRUE(a.starts_with("https://")) << a;
  for (std::string_view a : {kZaro26FeedAddress, kZaro27FeedAddress}) EXPECT_TRUE(a.starts_with("https://")) << a;
  // The slash after the host makes the match end at the whole host name, so a longer host that
  // merely begins with the same text fails. Only the first endpoint is tied to this host, which
  // makes the array's order significant.
  EXPECT_TRUE(std::string_view(kUpdateEndpoints[0]).starts_with("https://" + std::string(kUpdateDistributionHost) + "/"));
}

}  // namespace
}  // namespace kvn::builtin
