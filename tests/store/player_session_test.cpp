// The player's credential files on disk: the protected round trip, absence,
// expiry on an injected clock, foreign keys, damaged contents, deletion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>

#include "records/credential.h"
#include "store/player_session.h"
#include "support/temp_dir.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

namespace fs = std::filesystem;
using records::Credential;
using records::kPendingFile;
using records::kSessionFile;
using Clock = std::chrono::system_clock;

const std::string kToken(64, 'T');
const std::string kProtectionFailed = "Windows не смог открыть защищённую сессию. Войдите заново.";
const std::string kNotSignedIn = "Войдите через Patreon в разделе «Аккаунт».";
const std::string kExpired = "Сессия истекла. Войдите через Patreon заново.";

struct SessionFiles : ::testing::Test {
  test::TempDir tmp;
  fs::path data = tmp / "data";
  SessionOptions options{tmp / "config/com.vantrel.launcher/data-protection.key", {}};

  Credential session(std::uint64_t expires_at) { return Credential{kToken, expires_at, "request-1", "verifier-1"}; }
  void at(std::int64_t seconds, std::chrono::milliseconds extra = {}) {
    options.now = [=] { return Clock::time_point(std::chrono::seconds(seconds)) + extra; };
  }
};

TEST_F(SessionFiles, RoundTripKeepsTheSecretOutOfTheFile) {
  ASSERT_TRUE(write_credential_file(data, kSessionFile, session(2000000000), options));
  ASSERT_TRUE(write_credential_file(data, kPendingFile, Credential{"", 1900000000, "req", "ver"}, options));

  auto read = read_credential_file(data, kSessionFile, options);
  ASSERT_TRUE(read && *read) << (read ? "absent" : read.error());
  EXPECT_EQ(**read, session(2000000000));
  auto pending = read_credential_file(data, kPendingFile, options);
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ(**pending, (Credential{"", 1900000000, "req", "ver"}));

  // The file is a JSON array of byte values; neither the token nor any part
  // of the plain text shows in it.
  const std::string stored = test::read_file(data / kSessionFile);
  EXPECT_EQ(stored.front(), '[');
  EXPECT_EQ(stored.find(kToken.substr(0, 8)), std::string::npos);
  EXPECT_EQ(stored.find("expiresAt"), std::string::npos);
  // The key lives outside the data folder, private to the user.
  const auto key = *options.key_file;
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key.parent_path()).permissions(), fs::perms::owner_all);
}

TEST_F(SessionFiles, MissingFilesAreAbsentAndThePendingSignInIsNeverASession) {
  auto read = read_credential_file(data, kSessionFile, options);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  EXPECT_THAT(load_player_session(data, options), FailsWith(kNotSignedIn));
  // Reading nothing made no key either.
  EXPECT_FALSE(fs::exists(*options.key_file));

  ASSERT_TRUE(write_credential_file(data, kPendingFile, Credential{kToken, 4000000000, "req", "ver"}, options));
  EXPECT_THAT(load_player_session(data, options), FailsWith(kNotSignedIn));
}

TEST_F(SessionFiles, ExpiryAtTheSecondItselfOnAnInjectedClock) {
  const std::int64_t now = 1800000000;
  ASSERT_TRUE(write_credential_file(data, kSessionFile, session(now), options));
  at(now);
  EXPECT_THAT(load_player_session(data, options), FailsWith(kExpired));
  at(now, std::chrono::milliseconds(999));
  EXPECT_THAT(load_player_session(data, options), FailsWith(kExpired));
  at(now + 1);
  EXPECT_THAT(load_player_session(data, options), FailsWith(kExpired));
  // The expired file stays.
  EXPECT_TRUE(fs::exists(data / kSessionFile));

  ASSERT_TRUE(write_credential_file(data, kSessionFile, session(now + 1), options));
  at(now);
  auto valid = load_player_session(data, options);
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(valid->token, kToken);
  // A fraction of a second is dropped, never rounded up.
  at(now, std::chrono::milliseconds(999));
  EXPECT_TRUE(load_player_session(data, options));

  at(-1);
  EXPECT_THAT(load_player_session(data, options), FailsWith("Проверьте часы Windows."));
}

TEST_F(SessionFiles, AnotherUsersKeyCannotOpenTheSession) {
  ASSERT_TRUE(write_credential_file(data, kSessionFile, session(4000000000), options));

  // The file carried over to another account: that account's own key.
  SessionOptions other{tmp / "other-user/com.vantrel.launcher/data-protection.key", {}};
  ASSERT_TRUE(write_credential_file(tmp / "other-data", kSessionFile, session(4000000000), other));
  EXPECT_THAT(read_credential_file(data, kSessionFile, other), FailsWith(kProtectionFailed));
  EXPECT_THAT(load_player_session(data, other), FailsWith(kProtectionFailed));

  // No key at all.
  SessionOptions none{tmp / "nobody/com.vantrel.launcher/data-protection.key", {}};
  EXPECT_THAT(read_credential_file(data, kSessionFile, none), FailsWith(kProtectionFailed));
  EXPECT_FALSE(fs::exists(tmp / "nobody/com.vantrel.launcher"));

  // The user's own key file, handed to another owner.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(options.key_file->c_str(), 65534, 65534), 0);
    EXPECT_THAT(load_player_session(data, options), FailsWith(kProtectionFailed));
    ASSERT_EQ(::chown(options.key_file->c_str(), 0, 0), 0);
  }
  // A key readable by others is no longer trusted.
  fs::permissions(*options.key_file, fs::perms::group_read, fs::perm_options::add);
  EXPECT_THAT(load_player_session(data, options), FailsWith(kProtectionFailed));
  fs::permissions(*options.key_file, fs::perms::group_read, fs::perm_options::remove);
  EXPECT_TRUE(load_player_session(data, options));
}

TEST_F(SessionFiles, DamagedContents) {
  auto store_plain = [&](const std::string& plain) {
    auto blob = protect_secret(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                               ProtectDirection::protect, options);
    ASSERT_TRUE(blob);
    ASSERT_TRUE(records::write_protected_bytes_json(data / kSessionFile, blob->bytes()));
  };
  store_plain(R"({"token":")" + kToken + R"(","expiresAt":4000000000})");
  auto short_form = read_credential_file(data, kSessionFile, options);
  ASSERT_TRUE(short_form && *short_form);
  EXPECT_EQ(**short_form, (Credential{kToken, 4000000000, "", ""}));

  // The reader's own message could quote the token: one fixed text instead.
  for (const std::string& plain : {R"({"token":")" + kToken + R"("})", std::string(R"({"expiresAt":1})"),
                                  R"({"token":")" + kToken + R"(","expiresAt":1} x)"}) {
    store_plain(plain);
    auto read = read_credential_file(data, kSessionFile, options);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Повреждена сессия. Войдите заново.");
  }

  // A blob changed by one byte does not open.
  ASSERT_TRUE(write_credential_file(data, kSessionFile, session(4000000000), options));
  auto blob = records::read_protected_bytes_json(data / kSessionFile);
  ASSERT_TRUE(blob);
  (*blob)[blob->size() / 2] ^= 1;
  ASSERT_TRUE(records::write_protected_bytes_json(data / kSessionFile, *blob));
  EXPECT_THAT(load_player_session(data, options), FailsWith(kProtectionFailed));

  // The byte-array reader's message passes through.
  test::write_file(data / kSessionFile, "{}");
  EXPECT_THAT(read_credential_file(data, kSessionFile, options), FailsWith(::testing::HasSubstr("a sequence")));
}

TEST_F(SessionFiles, SecretsOfFourGibibytesAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer would map shadow memory for all 4 GiB";
#endif
  std::unique_ptr<std::uint8_t[]> huge;
  try {
    // Never touched, so the pages are never made.
    huge = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{1} << 32);
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "no address space for 4 GiB";
  }
  auto refused = protect_secret(std::span<const std::uint8_t>(huge.get(), std::size_t{1} << 32),
                                ProtectDirection::protect, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Слишком большой секрет.");
  EXPECT_FALSE(fs::exists(*options.key_file));
}

TEST_F(SessionFiles, Deleting) {
  EXPECT_TRUE(delete_credential_file(data, kSessionFile));  // nothing there

  ASSERT_TRUE(write_credential_file(data, kSessionFile, session(4000000000), options));
  EXPECT_TRUE(delete_credential_file(data, kSessionFile));
  EXPECT_FALSE(fs::exists(data / kSessionFile));

  // A link is refused and what it points at stays.
  test::write_file(tmp / "elsewhere", "keep");
  fs::create_symlink(tmp / "elsewhere", data / kPendingFile);
  EXPECT_THAT(delete_credential_file(data, kPendingFile),
              FailsWith("Ссылки и junction в путях модов не поддерживаются."));
  EXPECT_EQ(test::read_file(tmp / "elsewhere"), "keep");

  // Only regular files are deleted.
  fs::create_directory(data / kSessionFile);
  EXPECT_TRUE(delete_credential_file(data, kSessionFile));
  EXPECT_TRUE(fs::is_directory(data / kSessionFile));
}

}  // namespace
}  // namespace kvn::store
