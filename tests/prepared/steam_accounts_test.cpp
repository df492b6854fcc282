// Steam account settings files and the saved launch-options refusal, on a
// synthetic Steam folder with the signed-in account given by a fake registry.
#include "prepared/steam_accounts.h"

#include <gtest/gtest.h>

#include "fake_steam_host.h"
#include "fixtures/gamedata_fixtures.h"
#include "fixtures/steam_fixtures.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;
using test::FakeSteamHost;

const std::string kSaved =
    "Steam's saved ZARO26 Launch Options already contain -dataPath. Remove only -dataPath and its value in Steam > "
    "ZARO26 > Properties > General > Launch Options, then retry. Other launch options may stay; KORVANE supplies its "
    "own data path automatically.";
const std::string kAmbiguous =
    "A local Steam account has a saved ZARO26 -dataPath option, but the active account could not be identified. Open "
    "Steam with the account you will use, then remove only -dataPath and its value in ZARO26 > Properties > General > "
    "Launch Options. KORVANE supplies this option automatically.";

// A localconfig.vdf with the saved launch options at Steam's key path.
std::string with_launch_options(const std::string& options, const std::string& app = "3104260") {
  return "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
         "\t\t\t\t\"apps\"\n\t\t\t\t{\n\t\t\t\t\t\"" +
         app + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + options +
         "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override { steam_ = test::write_steam_folder(dir_ / "Steam", {}); }
  Result<SteamAccountSearch> search() { return find_steam_account_configs(steam_.steam_exe, fake_.host); }
  Status check() { return check_steam_launch_options(steam_.steam_exe, fake_.host); }

  test::TempDir dir_;
  test::SteamFolder steam_;
  FakeSteamHost fake_;
};

TEST_F(Accounts, ReportsNoAccountsWithoutUserdataButStillTheSignedInOne) {
  fake_.registry.set_active_user(4242);
  auto found = search();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->accounts.empty());
  EXPECT_EQ(found->active_account, 4242u);
  EXPECT_TRUE(check());
}

TEST_F(Accounts, TreatsZeroOrAnotherSizeAsNobodySignedIn) {
  fake_.registry.set_active_user(0);
  EXPECT_FALSE(active_steam_user(fake_.host));
  fake_.registry.set_active_user(7, 8);
  EXPECT_FALSE(active_steam_user(fake_.host));
  fake_.registry.set_active_user(7);
  EXPECT_EQ(active_steam_user(fake_.host), 7u);
  FakeSteamHost nobody;
  EXPECT_FALSE(active_steam_user(nobody.host));
}

TEST_F(Accounts, LooksOnlyAtTheSignedInAccountWhenKnown) {
  test::write_localconfig(steam_, "100", with_launch_options("-dataPath x"));
  fs::create_directories(steam_.steam / "userdata/200");
  fake_.registry.set_active_user(200);
  auto found = search();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->accounts.empty());
  EXPECT_TRUE(check());

  fake_.registry.set_active_user(100);
  found = search();
  ASSERT_EQ(found->accounts.size(), 1u);
  EXPECT_EQ(found->accounts[0].folder, steam_.steam / "userdata/100");
  EXPECT_EQ(found->accounts[0].config, steam_.steam / "userdata/100/config/localconfig.vdf");
  EXPECT_THAT(check(), FailsWith(kSaved));
}

TEST_F(Accounts, CountsOnlyNumericFolders) {
  for (const char* name : {"+12", "0", "4294967295", "-5", "12a", "4294967296", "abc", "+"})
    test::write_localconfig(steam_, name, with_launch_options(""));
  auto found = search();
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> names;
  for (const auto& a : found->accounts) names.push_back(a.folder.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"+12", "0", "4294967295"}));
}

TEST_F(Accounts, InspectsAtMost128AccountFolders) {
  for (int i = 1; i <= 128; ++i) fs::create_directories(steam_.steam / "userdata" / std::to_string(i));
  test::write_localconfig(steam_, "7", with_launch_options(""));
  auto at_limit = search();
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->accounts.size(), 1u);
  fs::create_directories(steam_.steam / "userdata/129");
  auto over = search();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Steam account directory count exceeds the inspection limit");
}

TEST_F(Accounts, RefusesAUserdataThatIsALinkOrAFile) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", steam_.steam / "userdata");
  EXPECT_THAT(search(), FailsWith("Cannot safely inspect Steam launch settings"));
  fs::remove(steam_.steam / "userdata");
  test::write_file(steam_.steam / "userdata", "not a folder");
  EXPECT_THAT(search(), FailsWith("Steam userdata location is not a directory"));
  EXPECT_THAT(find_steam_account_configs("Steam.exe", fake_.host), FailsWith("Steam client path has no parent"));
}

TEST_F(Accounts, RefusesADataPathInEitherWording) {
  test::write_localconfig(steam_, "100", with_launch_options("-high -dataPath KVNPrepared-1 -novid"));
  EXPECT_THAT(check(), FailsWith(kSaved));
  test::write_localconfig(steam_, "200", with_launch_options("-novid"));
  EXPECT_THAT(check(), FailsWith(kAmbiguous));
  fake_.registry.set_active_user(200);
  EXPECT_TRUE(check());
}

TEST_F(Accounts, PassesWhereNothingIsSaved) {
  for (const std::string& text :
       {with_launch_options(""), with_launch_options("   "), with_launch_options("-dataPath", "440"),
        std::string("\"UserLocalConfigStore\" { \"friends\" {} }"), std::string("")}) {
    test::write_localconfig(steam_, "100", text);
    auto checked = check();
    EXPECT_TRUE(checked) << text << ": " << (checked ? "" : checked.error());
  }
}

TEST_F(Accounts, RefusesASettingsFileOfTheWrongShape) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"UserLocalConfigStore\" \"text\"", "Steam ZARO26 launch settings contain an invalid object structure"},
      {"\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" \"x\" } } } }",
       "Steam ZARO26 launch settings contain an invalid object structure"},
      {"\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"3104260\" { \"LaunchOptions\" {} } } } } } }",
       "Steam ZARO26 LaunchOptions must be a text value"},
      {"\"UserLocalConfigStore\" {", "Unterminated Steam KeyValues object"},
      {"\"a\" \"\xff\"", "Steam appmanifest is not UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    test::write_localconfig(steam_, "100", text);
    EXPECT_THAT(check(), FailsWith(message)) << text;
  }
}

TEST_F(Accounts, ParsesUpToOneMebibyte) {
  const std::string head = with_launch_options("-dataPath x");
  std::string exact = head + std::string(1048576 - head.size(), '\n');
  test::write_localconfig(steam_, "100", exact);
  EXPECT_THAT(check(), FailsWith(kSaved));
  test::write_localconfig(steam_, "100", exact + "\n");
  EXPECT_THAT(check(), FailsWith("Steam appmanifest exceeds the size limit"));
}

TEST_F(Accounts, RefusesLinksOnTheWayToTheSettingsFile) {
  fake_.registry.set_active_user(100);
  fs::path config = test::write_localconfig(steam_, "100", with_launch_options(""));
  test::write_file(dir_ / "real.vdf", with_launch_options(""));
  fs::remove(config);
  fs::create_symlink(dir_ / "real.vdf", config);
  EXPECT_THAT(check(), FailsWith("Cannot safely inspect the selected Steam account's ZARO26 launch settings"));
  fs::remove(config);
  fs::create_directories(config);  // a folder can be found, but not read
  EXPECT_THAT(check(), FailsWith("Cannot read Steam ZARO26 launch settings"));
}

TEST(LaunchOptions, SplitsAsTheWindowsCommandLine) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_launch_options(""), V{""});
  EXPECT_EQ(split_launch_options("a  b"), (V{"a", "", "b"}));
  EXPECT_EQ(split_launch_options("\"-dataPath C:\\x y\" z"), (V{"-dataPath C:\\x y", "z"}));
  EXPECT_EQ(split_launch_options("a\\\\\"b c\""), (V{"a\\b c"}));
  EXPECT_EQ(split_launch_options("\\\"-dataPath"), (V{"\"-dataPath"}));
  EXPECT_EQ(split_launch_options("a\\b"), (V{"a\\b"}));
  EXPECT_EQ(split_launch_options("\"a\"\"b\""), (V{"ab"}));
  EXPECT_EQ(split_launch_options("a\xC2\xA0" "b\xE3\x80\x80" "c"), (V{"a", "b", "c"}));
  EXPECT_EQ(split_launch_options("end\\\\"), (V{"end\\\\"}));
}

TEST(LaunchOptions, TellsDataPathOptions) {
  for (const char* yes : {"-dataPath", "-DATAPATH=x", "--dataPath", "/datapath:x", "-dataPath.\\x", "-datapathC:\\mods",
                          "-dataPathTarsaModData", "-datapathtarsamoddata/x", "-datapathkvnmoddata-abc", "-dataPath C:\\x y",
                          "-datapath\tx", "/DataPath\\x"})
    EXPECT_TRUE(is_data_path_option(yes)) << yes;
  for (const char* no : {"-dataPathFoo", "-datapaths", "-datapath2", "x-dataPath", "\"-dataPath", "-datapat", "",
                         "-dataPathTarsaModDataX", "-datapath1:"})
    EXPECT_FALSE(is_data_path_option(no)) << no;
}

TEST_F(Accounts, RefusesAQuotedOrTrailingDataPath) {
  for (const char* options : {"-novid -dataPath", "\\\"-dataPath C:\\\\x\\\"", "-datapathC:\\\\mods"}) {
    test::write_localconfig(steam_, "100", with_launch_options(options));
    EXPECT_THAT(check(), FailsWith(kSaved)) << options;
  }
  test::write_localconfig(steam_, "100", with_launch_options("\\\\\\\"-dataPath"));  // a literal quote first
  EXPECT_TRUE(check());
}

}  // namespace
}  // namespace kvn::prepared
