// The profile edit on the manager's settings: the worked example, a table of
// existing documents, and the refusals in their order.
#include "runtime/mod_manager_profile.h"
#include "support/result_matchers.h"

#include <functional>

#include <gtest/gtest.h>

namespace kvn::runtime {
namespace {

using nlohmann::json;

// Runs the edit of the Mod Manager's settings on documents in memory and checks the result, the
// refusals and that a second run changes nothing. apply_profile_to_mod_manager_settings works in
// place: it finds or adds the package's profile, rebuilds its mod list and records the game path
// and the profile last used. Entries are built here in the manager's own form, and names() reads a
// list back in order, since the order of the mods is much of what is tested. The last test covers
// the prefix of a package's own mods and the link to Live Editor.
json entry(const std::string& name, bool enabled = true) { return {{"IsEnabled", enabled}, {"ModFilePath", name}}; }

// The profile must exist, because [] on a const json does not add missing keys and must not be
// used on them. An entry without a path comes back as an empty string, so it still takes its place
// in the order.
std::vector<std::string> names(const json& settings, std::size_t profile = 0) {
  std::vector<std::string> out;
  for (const json& e : settings["Profiles"]["ZARO26"][profile]["AppliedMods"]) out.push_back(e.value("ModFilePath", ""));
  return out;
}

// "P" selects the profile, and "proj" gives the prefix "KVN-proj-" by which older versions of the
// package's own mod are recognised.
const json kPackage = {{"name", "P"}, {"projectId", "proj"}};

TEST(ModManagerProfile, WorkedExampleKeepsOthersAndPutsWorldAndKitEntriesInFront) {
  // KVN-World-old goes because a world mod is provided, and KVN-proj-1 because it has the
  // package's prefix. The foreign kit entry moves up in front of the new world mod and main mod,
  // still disabled. This block lands right after A, where the first dropped entry stood, and B and
  // C follow in their old order.
  json settings = {{"Profiles",
                    {{"ZARO26",
                      {{{"Name", "P"},
                        {"AppliedMods",
                         {entry("A.tarsamod", false), entry("KVN-World-old.tarsamod"), entry("KVN-proj-1.tarsamod"),
                          entry("B.tarsamod"), entry("KVN-Kits-other.tarsamod", false), entry("C.tarsamod")}}}}}}}};
  ASSERT_TRUE(apply_profile_to_mod_manager_settings(settings, kPackage, "KVN-proj-2.tarsamod",
                                                    {"KVN-World-proj.tarsamod"}, {}));
  EXPECT_EQ(names(settings), (std::vector<std::string>{"A.tarsamod", "KVN-Kits-other.tarsamod",
                                                       "KVN-World-proj.tarsamod", "KVN-proj-2.tarsamod", "B.tarsamod",
                                                       "C.tarsamod"}));
  const json& mods = settings["Profiles"]["ZARO26"][0]["AppliedMods"];
  EXPECT_EQ(mods[0], entry("A.tarsamod", false));
  EXPECT_EQ(mods[1], entry("KVN-Kits-other.tarsamod", false));
  EXPECT_EQ(mods[2], entry("KVN-World-proj.tarsamod"));
  EXPECT_EQ(mods[3], entry("KVN-proj-2.tarsamod"));
  EXPECT_FALSE(settings.contains("GamesConfig"));  // no game path given

  // The second run meets its own entries, takes them out and puts them back in the same place, so
  // repeated installs don't reorder or pile up mods.
  const json once = settings;
  ASSERT_TRUE(apply_profile_to_mod_manager_settings(settings, kPackage, "KVN-proj-2.tarsamod",
                                                    {"KVN-World-proj.tarsamod"}, {}));
  EXPECT_EQ(settings, once);
}

TEST(ModManagerProfile, EmptyDocumentGetsExactlyTheThreeKeys) {
  json settings = json::object();
  ASSERT_TRUE(apply_profile_to_mod_manager_settings(settings, kPackage, "M.tarsamod", {}, "C:\\G\\ZARO26.exe"));
  // There is no profile to copy from, so the new one starts with empty GameSettings. The game path
  // becomes both the default and the single known executable.
  const json expected = {
      {"GamesConfig", {{"DefaultGameExecutablePath", "C:\\G\\ZARO26.exe"}, {"ExecutablePaths", {"C:\\G\\ZARO26.exe"}}}},
      {"LastUsedProfileName", {{"ZARO26", "P"}}},
      {"Profiles",
       {{"ZARO26", {{{"AppliedMods", {entry("M.tarsamod")}}, {"GameSettings", json::object()}, {"Name", "P"}}}}}}};
  EXPECT_EQ(settings, expected);
}

TEST(ModManagerProfile, TableOfExistingProfiles) {
  struct Case {
    std::string name;
    json settings;
    std::vector<std::string> addons;
    std::string game;
    // The cases look at different parts of the document, so each brings its own check in place of
    // a whole expected document.
    std::function<void(const json&)> check;
  };
  const std::vector<Case> cases = {
      {"a template lends its keys but not its mods",
       {{"Profiles",
         {{"ZARO26", {{{"Name", "Default"}, {"GameSettings", {{"x", 1}}}, {"Tag", 7}, {"AppliedMods", {entry("D")}}}}},
          {"ZARO27", {{{"Name", "Other"}}}}}}},
       {},
       "",
       [](const json& s) {
         // The new profile takes GameSettings and Tag from the existing one but not its mod D, and
         // the existing profile stays as it was. The list of ZARO27 is not touched.
         ASSERT_EQ(s["Profiles"]["ZARO26"].size(), 2u);
         EXPECT_EQ(s["Profiles"]["ZARO26"][0]["AppliedMods"], json::array({entry("D")}));
         const json& added = s["Profiles"]["ZARO26"][1];
         EXPECT_EQ(added["Name"], "P");
         EXPECT_EQ(added["GameSettings"], (json{{"x", 1}}));
         EXPECT_EQ(added["Tag"], 7);
         EXPECT_EQ(added["AppliedMods"], json::array({entry("M.tarsamod")}));
         EXPECT_EQ(s["Profiles"]["ZARO27"], (json::array({{{"Name", "Other"}}})));
       }},
      {"the main mod in other letter case is replaced, prefixes compare exactly",
       {{"Profiles",
         {{"ZARO26", {{{"Name", "P"}, {"AppliedMods", {entry("kvn-proj-x.tarsamod"), entry("m.TARSAMOD")}}}}}}}},
       {},
       "",
       [](const json& s) {
         // Two rules meet here: the main mod's full name is compared without regard to letter
         // case, so m.TARSAMOD is replaced, while the prefix must match exactly, so kvn-proj-x
         // stays.
         EXPECT_EQ(names(s), (std::vector<std::string>{"kvn-proj-x.tarsamod", "M.tarsamod"}));
       }},
      {"another package's world mod stays when no world mod is provided, moved in front",
       {{"Profiles",
         {{"ZARO26",
           {{{"Name", "P"},
             {"AppliedMods", {entry("KVN-proj-1.tarsamod"), entry("X"), entry("KVN-World-other.tarsamod")}}}}}}}},
       {},
       "",
       [](const json& s) {
         // KVN-proj-1 is dropped from the first place, and the new entries go there. The foreign
         // world mod moves from behind X to just before the main mod.
         EXPECT_EQ(names(s), (std::vector<std::string>{"KVN-World-other.tarsamod", "M.tarsamod", "X"}));
       }},
      {"another package's world mod goes when a world mod is provided",
       {{"Profiles",
         {{"ZARO26", {{{"Name", "P"}, {"AppliedMods", {entry("X"), entry("KVN-World-other.tarsamod")}}}}}}}},
       {"KVN-World-proj.tarsamod"},
       "",
       [](const json& s) {
         // Same foreign world mod, but the package now brings one of its own, which replaces it. X
         // was in front and stays there.
         EXPECT_EQ(names(s), (std::vector<std::string>{"X", "KVN-World-proj.tarsamod", "M.tarsamod"}));
       }},
      {"a found profile whose mods are no list ends with only the package's, entries without a path are kept",
       {{"Profiles", {{"ZARO26", {{{"Name", "Q"}, {"AppliedMods", {{{"IsEnabled", false}}}}}, {{"Name", "P"}, {"AppliedMods", "x"}}}}}}},
       {},
       "",
       [](const json& s) {
         // The text "x" counts as an empty list. Profile Q, which is not the one being edited,
         // keeps its entry even though that has no path.
         EXPECT_EQ(names(s, 1), (std::vector<std::string>{"M.tarsamod"}));
         EXPECT_EQ(s["Profiles"]["ZARO26"][0]["AppliedMods"], (json::array({{{"IsEnabled", false}}})));
       }},
      {"a known executable in other letter case is added, the same text is not",
       {{"GamesConfig", {{"ExecutablePaths", {"c:\\g\\zaro26.exe"}}, {"Keep", true}}}},
       {},
       "C:\\G\\ZARO26.exe",
       [](const json& s) {
         // Executable paths are compared as exact text, so a spelling in other letter case counts
         // as a new one and both remain.
         EXPECT_EQ(s["GamesConfig"]["ExecutablePaths"], (json{"c:\\g\\zaro26.exe", "C:\\G\\ZARO26.exe"}));
         EXPECT_EQ(s["GamesConfig"]["Keep"], true);
       }},
      {"the same executable is not added twice, a non-list is replaced",
       {{"GamesConfig", {{"ExecutablePaths", "C:\\G\\ZARO26.exe"}}}, {"LastUsedProfileName", {{"FC", "F"}}}},
       {},
       "C:\\G\\ZARO26.exe",
       [](const json& s) {
         // A plain string is not taken over as a first element; the value is replaced by a list
         // with the given path.
         EXPECT_EQ(s["GamesConfig"]["ExecutablePaths"], (json{"C:\\G\\ZARO26.exe"}));
         EXPECT_EQ(s["LastUsedProfileName"], (json{{"FC", "F"}, {"ZARO26", "P"}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit works in place, so it gets a copy and the table stays unchanged.
    json settings = c.settings;
    std::string main = "M.tarsamod";
    ASSERT_TRUE(apply_profile_to_mod_manager_settings(settings, kPackage, main, c.addons, c.game));
    c.check(settings);
    // Taken after the first run, so the comparison below covers the whole document and not just
    // the parts the case's check looks at.
    const json once = settings;
    ASSERT_TRUE(apply_profile_to_mod_manager_settings(settings, kPackage, main, c.addons, c.game));
    EXPECT_EQ(settings, once) << "applying twice differs from applying once";
  }
}

TEST(ModManagerProfile, RefusalsInTheirOrder) {
  struct Case {
    json settings;
    json profile;
    std::string message;
  };
  // The second row has several faults at once: GamesConfig and LastUsedProfileName have wrong
  // types and the profile has no name. LastUsedProfileName is the one reported, so it is checked
  // before the other two. In the last row one bad element refuses the edit although a proper
  // profile follows it.
  const std::vector<Case> cases = {
      {json::array(), kPackage, "Настройки Mod Manager повреждены."},
      {{{"GamesConfig", 1}, {"LastUsedProfileName", "x"}}, json::object(),
       "Неподдерживаемый формат настроек Mod Manager: LastUsedProfileName."},
      {{{"Profiles", nullptr}}, kPackage, "Неподдерживаемый формат настроек Mod Manager: Profiles."},
      {json::object(), {{"name", 3}}, "Нет имени профиля."},
      {{{"Profiles", {{"ZARO26", json::object()}, {"ZARO27", 5}}}}, kPackage, "Неподдерживаемый список профилей."},
      {{{"Profiles", {{"ZARO26", {1, {{"Name", "Q"}}}}}}}, kPackage, "Повреждено описание профиля Mod Manager."},
  };
  for (const Case& c : cases) {
    json settings = c.settings;
    auto result = apply_profile_to_mod_manager_settings(settings, c.profile, "M.tarsamod", {}, {});
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(ModManagerProfile, OwnPrefixAndLiveEditorLink) {
  // Characters not allowed in file names are replaced in the prefix too, here the colon. An id
  // that is missing or not a string falls back to "project".
  EXPECT_EQ(own_mod_prefix({{"projectId", "My:Proj"}}), "KVN-My_Proj-");
  EXPECT_EQ(own_mod_prefix(json::object()), "KVN-project-");
  EXPECT_EQ(own_mod_prefix({{"projectId", 5}}), "KVN-project-");

  json game = {{"Other", 1}, {"LiveEditorConfig", {{"LauncherPath", "old"}, {"Keep", "k"}}}};
  // Changes the launcher path and switches automatic launch on; other keys survive both beside
  // LiveEditorConfig and inside it.
  ASSERT_TRUE(point_mod_manager_at_live_editor(game, "/le", "bad"));
  EXPECT_EQ(game, (json{{"Other", 1},
                        {"LiveEditorConfig", {{"AutoLaunchLiveEditor", true}, {"Keep", "k"}, {"LauncherPath", "/le/Launcher.exe"}}}}));
  // A LiveEditorConfig that is no object, or a document that is no object, is refused and not
  // overwritten. The error is the text the caller passed in.
  json text = {{"LiveEditorConfig", "x"}};
  EXPECT_THAT(point_mod_manager_at_live_editor(text, "/le", "bad"), FailsWith("bad"));
  json list = json::array();
  EXPECT_THAT(point_mod_manager_at_live_editor(list, "/le", "bad"), FailsWith("bad"));
}

}  // namespace
}  // namespace kvn::runtime
