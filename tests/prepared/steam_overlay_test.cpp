// The Steam overlay switch on a synthetic Steam folder: the status for one,
// several or no accounts, the advice, and changes with their backup, the
// byte-exact edit, the refusals that change nothing, and a failed replace.
#include "prepared/steam_overlay.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_steam_host.h"
#include "prepared_fixture.h"
#include "support/result_matchers.h"

namespace kvn::prepared {
namespace {

namespace fs = std::filesystem;
using test::FakeSteamHost;

// Expected when no account has a saved configuration, in contrast to kDisableAdvice, which is for
// an account whose overlay counts as on.
const std::string kNoSavedSetting =
    "Steam has no saved ZARO26 overlay setting. Open Steam with the account you play ZARO26 with, disable the overlay "
    "in ZARO 26 > Properties > General, then retry.";
const std::string kDisableAdvice =
    "Disable Enable the Steam Overlay while in-game in Steam > Library > OLVO ZARO 26 > Properties > General, then "
    "retry. Live Editor and the Steam overlay can conflict during D3D12 initialization. If you already changed it, "
    "restart Steam so the saved setting can be verified.";

// Sets or clears the immutable flag (which binds root too); false where unsupported.
bool set_immutable(const fs::path& path, bool on) {
  // O_RDONLY opens folders as well as files, and the replace test uses both. O_NONBLOCK keeps the
  // open from waiting on a special file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The current flags are read first and only one bit is changed, because the set call replaces
  // the whole set and would otherwise clear the others.
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Setting this flag needs a privilege as well as support from the file system; without either,
    // the call fails and the result is false.
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // A missing folder gives the same result as an empty one, since directory_iterator would throw.
  // The names are sorted below because the iteration order is unspecified.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Overlay : public ::testing::Test {
 protected:
  // Creates the Steam folder, the game and the backup folder, but neither an account nor a running
  // client. Each test adds those itself, so the state without any account can be tested too.
  void SetUp() override {
    steam_ = test::write_steam_folder(dir_ / "Steam", {});
    test::write_installation(steam_.game);
    fake_.registry.register_steam(steam_.steam.string());
    fake_.see_processes_below(dir_.path());
    fs::create_directories(backups_);
  }
  Result<SteamOverlayStatus> status() { return read_steam_overlay_status(steam_.game, fake_.host); }
  Result<SteamOverlayChange> set(bool on) { return set_steam_overlay(steam_.game, backups_, on, fake_.host); }
  // Writing the same id again replaces that account's file; several tests use this to go through
  // different contents with one account.
  fs::path account(const std::string& id, const std::string& text) { return test::write_localconfig(steam_, id, text); }

  test::TempDir dir_;
  test::SteamFolder steam_;
  // The initializer uses dir_, so dir_ must be declared above it.
  fs::path backups_ = dir_ / "Vantrel/Steam Backups";
  FakeSteamHost fake_;
};

TEST_F(Overlay, WithoutAnyAccountTheOverlayCountsAsOn) {
  auto s = status();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->inspected_accounts, 0u);
  // With nothing saved, the overlay is taken to be on, the state that calls for advice. configured
  // keeps an absent value apart from a saved one.
  EXPECT_TRUE(s->enabled);
  EXPECT_FALSE(s->config);
  EXPECT_FALSE(s->steam_running);
  EXPECT_EQ(s->steam, fs::canonical(steam_.steam_exe));
  EXPECT_EQ(steam_overlay_advice(*s), kNoSavedSetting);
  // Reading works without an account, but a change has no file to write to. The refusal comes
  // before any backup is made.
  EXPECT_THAT(set(false),
              FailsWith("This Steam installation has no saved settings for the signed-in account yet. Sign in to Steam once, close "
              "it, then retry; no Steam setting was changed."));
  EXPECT_TRUE(names_in(backups_).empty());
}

TEST_F(Overlay, SwitchesOnlyTheDigitAndKeepsABackup) {
  const std::string before = test::localconfig_vdf({{"LaunchOptions", "-novid"}, {"OverlayAppEnable", "0"}});
  fs::path config = account("100", before);
  auto s = status();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->configured, false);
  EXPECT_FALSE(s->enabled);
  EXPECT_EQ(s->config, config);
  EXPECT_FALSE(steam_overlay_advice(*s));

  // Asking for the value already saved succeeds with changed false, and neither writes the file
  // nor makes a backup.
  auto same = set(false);
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(same->config, config);
  EXPECT_FALSE(same->backup);
  EXPECT_EQ(test::read_file(config), before);
  EXPECT_TRUE(names_in(backups_).empty());

  auto on = set(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->changed);
  const std::string after = test::read_file(config);
  // The sizes must match before the loop, which indexes both strings with the length of the new
  // one. ASSERT ends the test here if they differ.
  ASSERT_EQ(after.size(), before.size());
  std::size_t differing = 0;
  // Each differing byte adds one. A total of 1 shows that turning "0" into "1" left spacing, order
  // and the other keys as they were.
  for (std::size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
  EXPECT_EQ(differing, 1u);
  EXPECT_NE(after.find("\"OverlayAppEnable\"\t\t\"1\""), std::string::npos);
  ASSERT_TRUE(on->backup);
  EXPECT_EQ(on->backup->filename(), "localconfig.vdf");
  // Each backup lies in a folder of its own below backups_. The folder's name has the 36
  // characters of a hyphenated UUID: 32 digits and 4 hyphens.
  EXPECT_EQ(on->backup->parent_path().parent_path(), backups_);
  EXPECT_EQ(on->backup->parent_path().filename().string().size(), 36u);
  EXPECT_EQ(test::read_file(*on->backup), before);
  EXPECT_EQ(on->status.configured, true);
  EXPECT_TRUE(on->status.enabled);
  EXPECT_EQ(names_in(config.parent_path()), std::vector<std::string>{"localconfig.vdf"});  // no stage file left

  // Switching back gives the original text byte for byte, and the second backup gets its own
  // folder, so it does not overwrite the first.
  auto off = set(false);
  ASSERT_TRUE(off);
  EXPECT_EQ(test::read_file(config), before);
  EXPECT_EQ(names_in(backups_).size(), 2u);
}

// The replaced file keeps the original's permissions, whatever they were.
TEST_F(Overlay, TheReplacedFileKeepsTheOriginalsMode) {
  fs::path config = account("100", test::localconfig_vdf({{"OverlayAppEnable", "1"}}));
  // The modes are 0600 and 0646. A new file created under a common umask would lose write access
  // for others, so the second passes only if the mode is set on purpose.
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read |
                             fs::perms::others_write}) {
    fs::permissions(config, mode);
    auto before = status();
    ASSERT_TRUE(before) << before.error();
    // Asks for the opposite of the current state, 1 to 0 and then 0 to 1. Asking for the same
    // value would leave the file unwritten and test nothing.
    const bool on = !before->enabled;
    auto changed = set(on);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_TRUE(changed->changed);
    EXPECT_EQ(fs::status(config).permissions(), mode);
  }
}

TEST_F(Overlay, WritesAMissingValueExplicitly) {
  fs::path config = account("100", test::localconfig_vdf({{"LaunchOptions", "-novid"}}));
  auto s = status();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->configured);
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(steam_overlay_advice(*s), kDisableAdvice);
  // The overlay already counts as on, yet nothing is saved, so this is still a change: the value
  // is written out. An explicit "1" asked for again would leave the file alone.
  auto on = set(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->changed);
  // The new line becomes the first entry inside the game's object, indented by three tabs, and the
  // existing LaunchOptions follows it.
  EXPECT_NE(test::read_file(config).find("\t\t\"3104260\"\n\t\t{\n\t\t\t\"OverlayAppEnable\"\t\t\"1\"\n\t\t\t\"LaunchOptions\""),
            std::string::npos)
      << test::read_file(config);
}

TEST_F(Overlay, RefusesToChooseBetweenAccounts) {
  account("100", test::localconfig_vdf({{"OverlayAppEnable", "0"}}));
  // The accounts disagree and no active user is registered, so no single file can be chosen. One
  // account with the overlay on is enough for the combined status to be on.
  account("200", test::localconfig_vdf({{"OverlayAppEnable", "1"}}));
  auto s = status();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->ambiguous_account);
  EXPECT_FALSE(s->config);
  EXPECT_FALSE(s->configured);
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->inspected_accounts, 2u);
  // Both directions are refused, even though either request would match what one of the two
  // accounts has saved.
  for (bool on : {true, false})
    EXPECT_THAT(set(on),
                FailsWith("Several Steam accounts exist on this computer and Windows does not report which one is signed in. Open "
                "Steam with the account you play ZARO26 with, then retry; no Steam setting was changed."));

  // Now both accounts have the overlay off, so the combined status is off and there is nothing to
  // advise, although it is still not known which account is in use.
  account("200", test::localconfig_vdf({{"OverlayAppEnable", "0"}}));
  s = status();
  EXPECT_FALSE(s->enabled);
  EXPECT_FALSE(steam_overlay_advice(*s));

  // A registered active user settles the choice: only that account is inspected, and its file is
  // the one reported.
  fake_.registry.set_active_user(200);
  s = status();
  EXPECT_FALSE(s->ambiguous_account);
  EXPECT_EQ(s->account, 200u);
  EXPECT_EQ(s->inspected_accounts, 1u);
  EXPECT_EQ(s->config, steam_.steam / "userdata/200/config/localconfig.vdf");
}

TEST_F(Overlay, RefusesUnexpectedValuesAndShapes) {
  // Only the exact texts "0" and "1" are accepted; " 1" with a leading space is not trimmed. The
  // later cases put an object where a text belongs, and a text where an object belongs.
  const std::pair<std::string, std::string> cases[] = {
      {test::localconfig_vdf({{"OverlayAppEnable", "2"}}),
       "Steam's ZARO26 overlay setting holds an unexpected value; leaving it untouched"},
      {test::localconfig_vdf({{"OverlayAppEnable", "true"}}),
       "Steam's ZARO26 overlay setting holds an unexpected value; leaving it untouched"},
      {test::localconfig_vdf({{"OverlayAppEnable", " 1"}}),
       "Steam's ZARO26 overlay setting holds an unexpected value; leaving it untouched"},
      {"\"UserLocalConfigStore\" { \"apps\" { \"3104260\" { \"OverlayAppEnable\" {} } } }",
       "Steam's ZARO26 overlay setting is not a text value"},
      {"\"UserLocalConfigStore\" { \"apps\" \"none\" }", "Steam's ZARO26 settings contain an invalid object structure"},
      {"\"UserLocalConfigStore\" \"none\"", "Steam's ZARO26 settings contain an invalid object structure"},
  };
  for (const auto& [text, message] : cases) {
    fs::path config = account("100", text);
    // Reading and changing must refuse with the same message, and the bytes must stay as they
    // were. One backup for any of the cases would show up in the check after the loop.
    EXPECT_THAT(status(), FailsWith(message)) << text;
    EXPECT_THAT(set(false), FailsWith(message)) << text;
    EXPECT_EQ(test::read_file(config), text);
  }
  EXPECT_TRUE(names_in(backups_).empty());
}

TEST_F(Overlay, InsertsTheMissingLevelsWithTheFilesLineBreaks) {
  // The block expected for the game when line breaks are plain LF, indented for its place inside
  // apps. The first two cases insert it directly after the opening brace, ahead of what is there.
  const std::string app = "\t\t\"3104260\"\n\t\t{\n\t\t\t\"OverlayAppEnable\"\t\t\"0\"\n\t\t}";
  const std::pair<std::string, std::string> cases[] = {
      // apps without the game's object
      {"\"UserLocalConfigStore\"\n{\n\t\"apps\"\n\t{\n\t\t\"440\"\t\"x\"\n\t}\n}\n",
       "\"UserLocalConfigStore\"\n{\n\t\"apps\"\n\t{\n" + app + "\n\t\t\"440\"\t\"x\"\n\t}\n}\n"},
      // no apps at all
      {"\"UserLocalConfigStore\"\n{\n\t\"friends\"\t\"y\"\n}\n",
       "\"UserLocalConfigStore\"\n{\n\t\"apps\"\n\t{\n" + app + "\n\t}\n\t\"friends\"\t\"y\"\n}\n"},
      // carriage returns anywhere: every inserted break is CR LF
      {"\"UserLocalConfigStore\"\r\n{\r\n}\n",
       "\"UserLocalConfigStore\"\r\n{\r\n\t\"apps\"\r\n\t{\r\n\t\t\"3104260\"\r\n\t\t{\r\n\t\t\t\"OverlayAppEnable\"\t\t\"0\"\r\n\t\t}"
       "\r\n\t}\r\n}\n"},
      // keys in other cases, a comment before a brace, a brace on the key's line
      {"\"USERLOCALCONFIGSTORE\" // store\n{ \"APPS\"\n// comment\n{ \"3104260\" { \"overlayappenable\" \"1\" } } }",
       "\"USERLOCALCONFIGSTORE\" // store\n{ \"APPS\"\n// comment\n{ \"3104260\" { \"overlayappenable\" \"0\" } } }"},
  };
  for (const auto& [before, expected] : cases) {
    // First the edit alone, as text in and text out, then the same change through the file. The
    // texts differ only in how they are reached, so a mismatch in just one of them points to the
    // file handling.
    auto edited = edit_overlay_setting_text(before, false);
    ASSERT_TRUE(edited) << before << ": " << edited.error();
    EXPECT_EQ(*edited, expected);
    // Through the whole change too, and it reads back as the old tree plus the value.
    fs::path config = account("100", before);
    auto change = set(false);
    ASSERT_TRUE(change) << before << ": " << change.error();
    EXPECT_EQ(test::read_file(config), expected);
    auto old_tree = read_steam_keyvalues_file(before, kLocalConfigLimit);
    auto new_tree = read_steam_keyvalues_file(expected, kLocalConfigLimit);
    ASSERT_TRUE(old_tree) << before << ": " << old_tree.error();
    ASSERT_TRUE(new_tree) << expected << ": " << new_tree.error();
    // Compares meaning as well as bytes: the edited text, parsed again, must equal the old tree
    // with the value set by expected_overlay_tree. Text inserted at the wrong level would fail
    // here.
    EXPECT_EQ(*new_tree, expected_overlay_tree(*old_tree, false));
  }
}

TEST_F(Overlay, RefusesAFileWithoutTheStoreSection) {
  // The file is valid but lacks the section that holds the setting. Reading treats that as no
  // saved value; a change is refused, because the missing levels are only inserted inside an
  // existing section.
  fs::path config = account("100", "\"Other\" { }");
  auto s = status();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->configured);
  EXPECT_THAT(set(false),
              FailsWith("Steam's localconfig.vdf has no UserLocalConfigStore section to update; no Steam setting was changed."));
  EXPECT_EQ(test::read_file(config), "\"Other\" { }");
}

TEST_F(Overlay, ReadsAByteOrderMarkButWillNotEditIt) {
  // The three bytes before the first quote are a UTF-8 byte order mark. The reader accepts them,
  // but the scan that locates the edit expects a quote there, so the change fails before a backup
  // is made.
  const std::string text = "\xEF\xBB\xBF" + test::localconfig_vdf({{"OverlayAppEnable", "1"}});
  fs::path config = account("100", text);
  auto s = status();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->configured, true);
  EXPECT_THAT(set(false), FailsWith("Expected a quoted Steam KeyValues string"));
  EXPECT_EQ(test::read_file(config), text);
  EXPECT_TRUE(names_in(backups_).empty());
}

TEST_F(Overlay, RefusesWhileSteamRuns) {
  fs::path config = account("100", test::localconfig_vdf({{"OverlayAppEnable", "1"}}));
  // A running client blocks only the change. The status can still be read and reports the client
  // in steam_running.
  test::NamedProcess client = test::start_named_process(steam_.steam_exe);
  auto s = status();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->steam_running);
  EXPECT_THAT(set(false),
              FailsWith("Close Steam before changing its per-game overlay setting: a running client rewrites localconfig.vdf when "
              "it exits and would restore the old value. You can also uncheck \"Enable the Steam Overlay while in-game\" "
              "in ZARO 26 > Properties yourself. No Steam setting was changed."));
  EXPECT_TRUE(names_in(backups_).empty());
  EXPECT_NE(test::read_file(config).find("\"1\""), std::string::npos);
}

TEST_F(Overlay, KeepsTheSizeLimit) {
  const std::string head = test::localconfig_vdf({{"OverlayAppEnable", "0"}});
  // Line breaks fill the file up to exactly the limit, which is still accepted. They lie between
  // tokens and do not change the content, so the single extra byte written further down is refused
  // for its size alone.
  fs::path config = account("100", head + std::string(kLocalConfigLimit - head.size(), '\n'));
  auto s = status();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->configured, false);
  account("100", head + std::string(kLocalConfigLimit - head.size() + 1, '\n'));
  EXPECT_THAT(status(), FailsWith("Steam's localconfig.vdf exceeds the inspection size limit"));
}

TEST_F(Overlay, RefusesLinkedAccountFiles) {
  fs::path config = account("100", test::localconfig_vdf({{"OverlayAppEnable", "0"}}));
  fs::rename(config, dir_ / "real.vdf");
  // The target has valid content, which was readable in its former place, so the refusal can only
  // come from the link.
  fs::create_symlink(dir_ / "real.vdf", config);
  EXPECT_THAT(status(), FailsWith("Cannot safely inspect the Steam account's ZARO26 overlay setting"));
  EXPECT_THAT(set(true), FailsWith("Cannot safely inspect the Steam account's ZARO26 overlay setting"));
}

TEST_F(Overlay, TheReadItselfNeverFollowsALink) {
  // A link swapped in after the path checks is refused by the open too.
  test::write_file(dir_ / "real.vdf", test::localconfig_vdf({{"OverlayAppEnable", "0"}}));
  fs::create_symlink(dir_ / "real.vdf", dir_ / "link.vdf");
  // The direct read succeeds first, so the failure on the link below is not due to the content or
  // the permissions.
  ASSERT_TRUE(read_localconfig_file(dir_ / "real.vdf"));
  EXPECT_THAT(read_localconfig_file(dir_ / "link.vdf"),
              FailsWith("Cannot read the Steam account's ZARO26 overlay setting"));
}

TEST_F(Overlay, AcceptsTheExecutableAsTheGamePath) {
  account("100", test::localconfig_vdf({{"OverlayAppEnable", "0"}}));
  // The path of the executable gives the same status as its folder.
  auto s = read_steam_overlay_status(steam_.game / "ZARO26.exe", fake_.host);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->enabled);
}

TEST_F(Overlay, LeavesTheFileWhenTheReplaceFails) {
  const std::string before = test::localconfig_vdf({{"OverlayAppEnable", "1"}});
  fs::path config = account("100", before);
  // An immutable file cannot be renamed over, even by root, whereas plain permissions would not
  // stop root. The folder still takes new files, so the stage is written and only the replace
  // fails.
  if (!set_immutable(config, true)) GTEST_SKIP() << "this file system has no immutable flag";
  auto replaced = set(false);
  // Cleared before the first ASSERT: leaving the test with the flag still set would keep the
  // temporary folder from being removed.
  set_immutable(config, false);
  ASSERT_FALSE(replaced);
  ASSERT_EQ(names_in(backups_).size(), 1u);
  // The folder's name is not known in advance, so it is looked up; the check above makes sure that
  // there is exactly one.
  const fs::path backup = backups_ / names_in(backups_)[0] / "localconfig.vdf";
  EXPECT_EQ(replaced.error(), "Replace Steam's localconfig.vdf: Operation not permitted (os error 1). The original file is "
                              "kept, and a copy is in " + backup.string() + ".");
  EXPECT_EQ(test::read_file(config), before);
  EXPECT_EQ(test::read_file(backup), before);
  // The staged file has to be removed after the failed replace, so only the original remains
  // beside it.
  EXPECT_EQ(names_in(config.parent_path()), std::vector<std::string>{"localconfig.vdf"});

  // The folder refusing new files: the stage cannot be written.
  ASSERT_TRUE(set_immutable(config.parent_path(), true));
  auto staged = set(false);
  set_immutable(config.parent_path(), false);
  ASSERT_FALSE(staged);
  // Only the start is compared, because the rest names a new backup folder. The backup is made
  // before the stage is written, so even this early failure can point to a copy.
  EXPECT_TRUE(staged.error().starts_with("Stage the updated Steam settings: Operation not permitted (os error 1). The "
                                         "original file is kept, and a copy is in "))
      << staged.error();
  EXPECT_EQ(test::read_file(config), before);
}

TEST(OverlayJson, KeepsTheDeclaredKeysAndLeavesAbsentOnesOut) {
  // account, config and configured are not set, and the expected text has no such keys: absent
  // values are left out, not written as null. The comparison also fixes the order of the keys.
  SteamOverlayStatus s;
  s.steam = "/srv/Steam/Steam.exe";
  s.inspected_accounts = 2;
  s.ambiguous_account = true;
  auto j = steam_overlay_status_to_json(s);
  EXPECT_EQ(j.dump(), R"({"steam":"/srv/Steam/Steam.exe","steamRunning":false,"inspectedAccounts":2,"ambiguousAccount":true,"enabled":true})");
  s.account = 7;
  s.config = "/srv/Steam/userdata/7/config/localconfig.vdf";
  s.configured = false;
  s.enabled = false;
  // The fields are changed, config, backup and status in that order. The status is nested whole,
  // so its config appears a second time inside it.
  SteamOverlayChange c{true, s.config, fs::path("/b/u/localconfig.vdf"), s};
  EXPECT_EQ(steam_overlay_change_to_json(c).dump(),
            R"({"changed":true,"config":"/srv/Steam/userdata/7/config/localconfig.vdf","backup":"/b/u/localconfig.vdf",)"
            R"("status":{"steam":"/srv/Steam/Steam.exe","steamRunning":false,"account":7,)"
            R"("config":"/srv/Steam/userdata/7/config/localconfig.vdf","inspectedAccounts":2,"ambiguousAccount":true,)"
            R"("configured":false,"enabled":false}})");
}

TEST(OverlaySpansScanner, RefusesWhatItCannotScan) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"UserLocalConfigStore\" {", "Unterminated Steam KeyValues object"},
      {"}", "Unexpected closing Steam KeyValues brace"},
      {"x", "Expected a quoted Steam KeyValues string"},
      {"\"a\" \"\\x\"", "Unsupported Steam KeyValues escape"},
      {"\"a\" \"\\", "Truncated Steam KeyValues escape"},
      {"\"a\" \"b", "Unterminated Steam KeyValues string"},
      {"\"a\" \"\xff\"", "Steam KeyValues string is not UTF-8"},
  };
  for (const auto& [text, message] : cases) EXPECT_THAT(find_overlay_spans(text), FailsWith(message)) << text;
  std::string deep;
  // Seventeen objects are opened and none is closed. The depth error must be raised while
  // scanning, before the end of the text would give the unterminated object error.
  for (int i = 0; i < 17; ++i) deep += "\"k\" {";
  EXPECT_THAT(find_overlay_spans(deep), FailsWith("Steam KeyValues nesting limit exceeded"));

  auto spans = find_overlay_spans("\"UserLocalConfigStore\"{\"apps\"{\"3104260\"{\"OverlayAppEnable\"\"1\"}}}");
  ASSERT_TRUE(spans);
  // Each open offset points just behind its brace, where text is inserted. The quoted store name
  // fills bytes 0 to 21 and the brace is byte 22, which gives 23.
  EXPECT_EQ(spans->store_open, 23u);
  EXPECT_EQ(spans->apps_open, 30u);
  EXPECT_EQ(spans->app_open, 40u);
  // The pair covers the digit without its quotes, start included and end excluded. The quoted key
  // fills bytes 40 to 57, the quote is byte 58 and the digit byte 59.
  EXPECT_EQ(spans->value, (std::pair<std::size_t, std::size_t>{59, 60}));
}

TEST(ExpectedOverlayTree, CreatesOrReplacesTheLevels) {
  KeyValuesObject tree;
  // The store holds a text where an object is needed. The expected tree replaces it and creates
  // apps and the game's object below it, with keys in lower case.
  tree["userlocalconfigstore"] = KeyValuesValue::of_text("x");
  KeyValuesObject expected = expected_overlay_tree(tree, true);
  const KeyValuesValue& app = expected["userlocalconfigstore"].object["apps"].object["3104260"];
  EXPECT_TRUE(app.is_object());
  // at() throws if the key is missing, while operator[], used for the levels above, would quietly
  // add an empty entry.
  EXPECT_EQ(app.object.at("overlayappenable").text, "1");
}

}  // namespace
}  // namespace kvn::prepared
