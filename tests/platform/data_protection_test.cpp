// Data protection for the current user: sealing and opening, the key file's
// making and its checks (owner, mode, links), foreign keys and changed blobs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <vector>

#include "platform/data_protection.h"
#include "support/fifo_guard.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::platform {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Protection : ::testing::Test {
  test::TempDir tmp;
  fs::path key = tmp / "config/com.vantrel.launcher/data-protection.key";
};

TEST_F(Protection, SealsAndOpensWithTheUsersOwnKey) {
  const std::string plain = R"({"token":"secret-token"})";
  auto first = protect_for_user(bytes_of(plain), key);
  ASSERT_TRUE(first) << first.error();
  const std::string key_bytes = test::read_file(key);
  EXPECT_EQ(key_bytes.size(), 32u);
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key.parent_path()).permissions(), fs::perms::owner_all);
  // Only the key is left in the folder (the temporary name is gone).
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);

  EXPECT_EQ(first->data()[0], 1);
  EXPECT_EQ(first->view().find("secret-token"), std::string_view::npos);
  auto second = protect_for_user(bytes_of(plain), key);
  ASSERT_TRUE(second);
  EXPECT_NE(first->view(), second->view());  // a fresh nonce each time
  EXPECT_EQ(test::read_file(key), key_bytes);  // the key is made once

  for (const SecretBytes* blob : {&*first, &*second}) {
    auto opened = unprotect_for_user(blob->bytes(), key);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), plain);
  }
  auto empty = protect_for_user({}, key);
  ASSERT_TRUE(empty);
  EXPECT_EQ(unprotect_for_user(empty->bytes(), key)->size(), 0u);
}

TEST_F(Protection, ForeignKeysAndChangedBlobsDoNotOpen) {
  auto blob = protect_for_user(bytes_of("plain"), key);
  ASSERT_TRUE(blob);
  const fs::path other = tmp / "other-user/com.vantrel.launcher/data-protection.key";
  ASSERT_TRUE(protect_for_user(bytes_of("x"), other));
  EXPECT_FALSE(unprotect_for_user(blob->bytes(), other));

  std::string changed(blob->view());
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, changed.size() - 1}) {
    std::string copy = changed;
    copy[at] ^= 1;
    EXPECT_FALSE(unprotect_for_user(bytes_of(copy), key)) << at;
  }
  EXPECT_FALSE(unprotect_for_user(bytes_of(changed.substr(0, 40)), key));
  EXPECT_FALSE(unprotect_for_user({}, key));

  // Opening never makes a key.
  const fs::path none = tmp / "nobody/com.vantrel.launcher/data-protection.key";
  EXPECT_FALSE(unprotect_for_user(blob->bytes(), none));
  EXPECT_FALSE(fs::exists(none.parent_path()));
}

TEST_F(Protection, KeyFileAndFolderMustBePrivateAndNoLinks) {
  auto blob = protect_for_user(bytes_of("plain"), key);
  ASSERT_TRUE(blob);
  auto opens = [&] { return unprotect_for_user(blob->bytes(), key).has_value(); };

  fs::permissions(key, fs::perms::others_read, fs::perm_options::add);
  EXPECT_FALSE(opens());
  EXPECT_FALSE(protect_for_user(bytes_of("x"), key));
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(key.parent_path(), fs::perms::group_exec, fs::perm_options::add);
  EXPECT_FALSE(opens());
  fs::permissions(key.parent_path(), fs::perms::owner_all);
  EXPECT_TRUE(opens());

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(opens());
    ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(key.parent_path().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(opens());
    ASSERT_EQ(::chown(key.parent_path().c_str(), 0, 0), 0);
    EXPECT_TRUE(opens());
  }

  // The key file as a link to a key elsewhere, and the folder as a link.
  const fs::path real = tmp / "real.key";
  fs::rename(key, real);
  fs::create_symlink(real, key);
  EXPECT_FALSE(opens());
  EXPECT_FALSE(protect_for_user(bytes_of("x"), key));
  fs::remove(key);
  fs::rename(real, key);
  EXPECT_TRUE(opens());
  const fs::path moved = tmp / "moved-folder";
  fs::rename(key.parent_path(), moved);
  fs::create_directory_symlink(moved, key.parent_path());
  EXPECT_FALSE(opens());
  EXPECT_FALSE(protect_for_user(bytes_of("x"), key));

  // A key of the wrong size is not used.
  const fs::path short_key = tmp / "short/com.vantrel.launcher/data-protection.key";
  test::write_file(short_key, std::string(31, 'k'));
  fs::permissions(short_key.parent_path(), fs::perms::owner_all);
  fs::permissions(short_key, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(protect_for_user(bytes_of("x"), short_key));
  EXPECT_EQ(test::read_file(short_key), std::string(31, 'k'));
}

// A FIFO in the key's place (private to the user, so only its type is
// wrong) is refused at once: account actions hold account.lock meanwhile.
TEST_F(Protection, AKeyThatIsAFifoIsRefusedAtOnce) {
  fs::create_directories(key.parent_path());
  fs::permissions(key.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  test::make_fifo(key, 0600);
  auto sealed = test::read_without_hanging(key, [&] { return protect_for_user(bytes_of("plain"), key); });
  EXPECT_FALSE(sealed);
  const std::vector<std::uint8_t> blob(64, 1);
  auto opened = test::read_without_hanging(
      key, [&] { return unprotect_for_user(std::span<const std::uint8_t>(blob.data(), blob.size()), key); });
  EXPECT_FALSE(opened);
  EXPECT_EQ(fs::symlink_status(key).type(), fs::file_type::fifo);
}

TEST_F(Protection, KeyMadeByManyAtOnceIsOneKey) {
  // Every sealer races to make the key; the first link wins and the others
  // take that key, so every blob opens with the key that stays.
  std::vector<std::future<Result<SecretBytes>>> sealed;
  for (int i = 0; i < 8; ++i)
    sealed.push_back(std::async(std::launch::async, [&] { return protect_for_user(bytes_of("plain"), key); }));
  for (auto& blob : sealed) {
    auto result = blob.get();
    ASSERT_TRUE(result) << result.error();
    auto opened = unprotect_for_user(result->bytes(), key);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), "plain");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
}

TEST(ProtectionKeyPlace, ConfigurationFolderOfTheUser) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_xdg = xdg ? xdg : "";
  const std::string saved_home = home ? home : "";
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  ::setenv("HOME", "/home/player", 1);
  // The folder is named by the caller's application identifier.
  EXPECT_THAT(default_protection_key_file("org.example.app"),
              SucceedsWith(fs::path("/xdg/config/org.example.app/data-protection.key")));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_THAT(default_protection_key_file("org.example.app"),
              SucceedsWith(fs::path("/home/player/.config/org.example.app/data-protection.key")));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(default_protection_key_file("org.example.app"));
  if (xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace kvn::platform
