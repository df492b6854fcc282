// The folder picker's arguments as the page sends them:
// {"options": {"directory": true, "multiple": false, "defaultPath"?, "title"}}.
#include <gtest/gtest.h>

#include "shell/shell_commands.h"

namespace kvn::shell {
namespace {

using nlohmann::json;

TEST(FolderDialogOptions, ReadsTheOptionsObjectThePageSends) {
  // The title and the path hold Cyrillic letters and a space, so the comparisons below also show
  // that both texts come through unchanged.
  auto full = folder_dialog_options(json::parse(
      R"({"options":{"directory":true,"multiple":false,"defaultPath":"/home/u/Игры/ZARO 26","title":"Выберите папку"}})"));
  // ASSERT ends the test here on a refusal, since the lines below read through the result, which
  // then holds only an error.
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->title, "Выберите папку");
  EXPECT_EQ(full->default_path, "/home/u/Игры/ZARO 26");

  // An empty field sends no defaultPath; an empty one is the same.
  for (const char* text : {R"({"options":{"directory":true,"multiple":false,"title":"Choose folder"}})",
                           R"({"options":{"directory":true,"multiple":false,"defaultPath":"","title":"Choose folder"}})"}) {
    auto bare = folder_dialog_options(json::parse(text));
    ASSERT_TRUE(bare.has_value()) << text;
    EXPECT_EQ(bare->title, "Choose folder");
    // A missing member and an empty string both end as an empty optional, so a caller has one case
    // to handle.
    EXPECT_FALSE(bare->default_path.has_value()) << text;
  }
}

// Refusals are compared as whole texts, so a changed wording fails here too. A missing "directory"
// is refused in the same words as a false one.
TEST(FolderDialogOptions, RefusesFilesManyFoldersAndTheFlatShape) {
  struct Case {
    const char* args;
    const char* refusal;
  } cases[] = {
      {R"({"options":{"directory":false,"multiple":false,"title":"x"}})", "only folders can be chosen"},
      {R"({"options":{"multiple":false,"title":"x"}})", "only folders can be chosen"},
      {R"({"options":{"directory":true,"multiple":true,"title":"x"}})", "only one folder can be chosen"},
      // The members beside "options" are not read.
      {R"({"directory":true,"multiple":false,"title":"x"})", "invalid args `options` for command `open`: expected an object"},
      {R"({"options":"folder"})", "invalid args `options` for command `open`: expected an object"},
      {R"([])", "invalid args `options` for command `open`: expected an object"},
  };
  for (const auto& c : cases) {
    auto r = folder_dialog_options(json::parse(c.args));
    // An accepted row ends the test, because error() may be read only when there is no value.
    ASSERT_FALSE(r.has_value()) << c.args;
    EXPECT_EQ(r.error(), c.refusal) << c.args;
  }
}

}  // namespace
}  // namespace kvn::shell
