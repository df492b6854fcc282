// The sign-in classifier on lines as Live Editor writes them.
#include "runtime/auth_log.h"

#include <gtest/gtest.h>

namespace kvn::runtime {
namespace {

// Pins down when a piece of log text means that sign-in is needed, which is the true result. Each
// row joins tagged lines in either case, and the last line that says something about access wins:
// expired then granted gives false, the reverse true. A grant counts only under the
// authmanager::getdetails tag, and a denial on the same line outweighs it. Empty text gives false.
TEST(ClassifyLiveEditorAuthLine, TheLatestLineThatSpeaksDecides) {
  const std::string granted = "[LE::AuthManager::GetDetails] user HAS ACCESS";
  const std::string expired = "[12:00:01] [LE::Http] Unauthorized. Access token may have expired";
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"", false},
      {granted, false},
      {"[le::other] user has access", false},
      {"[le::authmanager::getdetails] user does not have access", true},
      {"[LE::Net] Not Authenticated", true},
      {"[le::net] not authenticated\n", true},
      {"[le::net] auth server not found", true},
      {"[le::auth] No access token, need to login", true},
      {granted + "\n" + expired, true},
      {expired + "\n" + granted, false},
      {expired + "\r\n" + granted + "\r\n", false},
      {"[le::authmanager::getdetails] has access but not authenticated", true},
      {"[le::net] not authenticated\n[le::other] user has access", true},
      {"[LE::AUTHMANAGER::GETDETAILS] ПОЛЬЗОВАТЕЛЬ has access", false},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_live_editor_auth_line(c.text), c.expected) << c.text;
}

TEST(ClassifyLiveEditorAuthLine, CarriageReturnsBehaveAsLineFeeds) {
  const std::string lines[] = {"[le::net] not authenticated", "[le::authmanager::getdetails] x has access"};
  EXPECT_EQ(classify_live_editor_auth_line(lines[0] + "\r\n" + lines[1] + "\r\n"),
            classify_live_editor_auth_line(lines[0] + "\n" + lines[1] + "\n"));
  // Equality alone would also hold if both forms came out true. The later line grants access, so
  // the value must be false.
  EXPECT_FALSE(classify_live_editor_auth_line(lines[0] + "\r\n" + lines[1] + "\r\n"));
}

}  // namespace
}  // namespace kvn::runtime
