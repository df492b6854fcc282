// The Windows folder variables: the variable wins when set; otherwise the
// names Steam and the launcher rely on map to this machine's folders.
#include "platform/windows_folders.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace kvn::platform {
namespace {

// Sets or removes a variable for the test's duration.
class ScopedEnv {
 public:
  // A null value removes the variable, which "" does not do. The name is kept as a bare pointer,
  // so it must outlive this object; the tests pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, because either call may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Holds nullopt when the variable was absent at the start, so the destructor removes it again
  // instead of leaving it set to "".
  std::optional<std::string> old_;
};

TEST(WindowsFolders, VariableWinsWhenSet) {
  ScopedEnv a("ProgramFiles(x86)", "/srv/pf86");
  ScopedEnv b("ProgramFiles", "/srv/pf");
  ScopedEnv c("LOCALAPPDATA", "/srv/local");
  EXPECT_EQ(windows_folder_var("ProgramFiles(x86)"), "/srv/pf86");
  EXPECT_EQ(windows_folder_var("ProgramFiles"), "/srv/pf");
  EXPECT_EQ(windows_folder_var("LOCALAPPDATA"), "/srv/local");
}

TEST(WindowsFolders, UnsetNamesMapToLocalFolders) {
  ScopedEnv a("ProgramFiles(x86)", nullptr);
  ScopedEnv b("ProgramFiles", nullptr);
  ScopedEnv c("LOCALAPPDATA", nullptr);
  // A fixed data folder makes the two expected paths below independent of the home folder of
  // whoever runs the test.
  ScopedEnv d("XDG_DATA_HOME", "/home/player/.local/share");
  EXPECT_EQ(windows_folder_var("LOCALAPPDATA"), "/home/player/.local/share");
  EXPECT_EQ(windows_folder_var("ProgramFiles(x86)"), "/home/player/.local/share");
  EXPECT_EQ(windows_folder_var("ProgramFiles"), "/opt");
  ScopedEnv e("ProgramData", nullptr);
  EXPECT_EQ(windows_folder_var("ProgramData"), std::nullopt);
}

TEST(WindowsFolders, AnEmptyVariableCountsAsUnset) {
  // Here the variables exist with no characters in them, and the answers match those for removed
  // ones.
  ScopedEnv a("LOCALAPPDATA", "");
  ScopedEnv b("ProgramFiles", "");
  ScopedEnv c("ProgramData", "");
  ScopedEnv d("XDG_DATA_HOME", "/home/player/.local/share");
  EXPECT_EQ(windows_folder_var("LOCALAPPDATA"), "/home/player/.local/share");
  EXPECT_EQ(windows_folder_var("ProgramFiles"), "/opt");
  EXPECT_EQ(windows_folder_var("ProgramData"), std::nullopt);
  EXPECT_EQ(local_app_data_dir().value(), "/home/player/.local/share");
}

TEST(WindowsFolders, ValueThatIsNotUtf8CountsAsMissing) {
  // The byte 0xFF never occurs in UTF-8. A set but unreadable value gives nullopt and does not
  // fall back to /opt.
  ScopedEnv a("ProgramFiles", "/srv/\xff");
  EXPECT_EQ(windows_folder_var("ProgramFiles"), std::nullopt);
}

}  // namespace
}  // namespace kvn::platform
