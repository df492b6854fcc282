// The installed-release lookup on a real library: a release installed as
// the pipeline leaves it passes, and each way of tampering with it (a file,
// an extra file, the manifest, the stored row, the stored signed catalog)
// is refused with its message, without anything being rewritten.
#include "store/installed_release.h"

#include <gtest/gtest.h>

#include "installed_fixture.h"
#include "store/catalog_signature.h"
#include "support/result_matchers.h"

namespace kvn::store {
namespace {

using test::run_sql;

class InstalledReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dir_ / "Library";
    release_ = test::make_installed_release(library_, publisher_);
    ASSERT_TRUE(record_installed_release(library_, release_.installed).has_value());
  }
  const std::string& id() const { return release_.installed.release.id; }
  fs::path folder() const { return release_.installed.directory; }
  fs::path db_file() const { return library_ / "library.sqlite"; }
  // Rewrites the stored row's payload after `change`.
  template <typename Change>
  void change_row(Change change) {
    distribution::Installed copy = release_.installed;
    change(copy);
    run_sql(db_file(), "UPDATE installed_releases SET payload=?1 WHERE id=?2",
            {distribution::write_installed_json(copy), id()});
  }
  std::string lookup_error() {
    auto found = load_checked_installed_release(library_, id());
    return found ? "passed" : found.error();
  }

  test::TempDir dir_;
  fs::path library_;
  test::TestPublisher publisher_;
  test::InstalledRelease release_;
};

TEST_F(InstalledReleaseTest, AnUntouchedReleasePassesAndNothingIsRewritten) {
  auto found = load_checked_installed_release(library_, id());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, release_.installed);
  EXPECT_EQ(found->release.game, "ZARO26");
  std::string db_before = test::read_file(db_file());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(load_checked_installed_release(library_, id()).has_value());
  (void)load_checked_installed_release(library_, "not-a-uuid");
  EXPECT_EQ(test::read_file(db_file()), db_before);
}

TEST_F(InstalledReleaseTest, IdForms) {
  EXPECT_THAT(find_installed_release(library_, "not-a-uuid"), FailsWith("Неверный идентификатор мода."));
  std::string upper = id();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_THAT(find_installed_release(library_, upper), FailsWith("Этот мод не установлен."));
  EXPECT_THAT(find_installed_release(library_, "{" + id() + "}"), FailsWith("Этот мод не установлен."));
  EXPECT_THAT(find_installed_release(library_, "urn:uuid:" + id()), FailsWith("Этот мод не установлен."));
}

TEST_F(InstalledReleaseTest, TamperedFolderIsRefused) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> tamper;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one byte of one file",
       [](const fs::path& f) { test::write_file(f / "Install Files/Live Editor/ZaroLiveEditor.dll", "MZ editoR"); },
       "Файл повреждён: Install Files/Live Editor/ZaroLiveEditor.dll"},
      {"one extra file", [](const fs::path& f) { test::write_file(f / "Install Files/extra.dll", "x"); },
       "В комплекте есть посторонние файлы."},
      {"extra file differing only in case", [](const fs::path& f) { test::write_file(f / "play.exe", "MZ other"); },
       "В комплекте есть посторонние файлы."},
      {"a listed file missing", [](const fs::path& f) { fs::remove(f / "Play.cmd"); },
       "No such file or directory (os error 2)"},
      {"the manifest changed by one byte",
       [](const fs::path& f) { test::write_file(f / "Package/manifest.json", test::read_file(f / "Package/manifest.json") + " "); },
       "Манифест не соответствует подписанному выпуску."},
      {"the manifest gone", [](const fs::path& f) { fs::remove(f / "Package/manifest.json"); },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir scratch;
    fs::copy(folder(), scratch / "saved", fs::copy_options::recursive);
    c.tamper(folder());
    EXPECT_EQ(lookup_error(), c.message);
    fs::remove_all(folder());
    fs::copy(scratch / "saved", folder(), fs::copy_options::recursive);
    EXPECT_EQ(lookup_error(), "passed");
  }
}

TEST_F(InstalledReleaseTest, TamperedRowIsRefused) {
  change_row([](distribution::Installed& r) { r.release.title = "Another title"; });
  EXPECT_EQ(lookup_error(), "Повреждена запись установленного мода.");

  change_row([](distribution::Installed& r) { r.signed_catalog.payload[10] ^= 1; });
  EXPECT_EQ(lookup_error(), kBadCatalogSignature);

  // A catalog swapped for another publisher's, the stored key left as it was.
  test::TestPublisher other;
  change_row([&](distribution::Installed& r) {
    r.signed_catalog = {release_.catalog_payload, other.sign_hex(release_.catalog_payload)};
  });
  EXPECT_EQ(lookup_error(), kBadCatalogSignature);

  // Swapped along with the key: the signature holds but the catalog lacks the release.
  std::string empty = test::catalog_payload({});
  change_row([&](distribution::Installed& r) {
    r.signed_catalog = {empty, other.sign_hex(empty)};
    r.public_key = other.public_key_hex();
  });
  EXPECT_EQ(lookup_error(), "Нет подписи установленного выпуска.");

  change_row([&](distribution::Installed& r) { r.directory = (dir_ / "Moved/releases" / id() / r.release.build_id).string(); });
  EXPECT_EQ(lookup_error(), "Неверный путь установленного мода.");

  change_row([&](distribution::Installed& r) { r.directory += "//"; });
  EXPECT_EQ(lookup_error(), "passed");
}

TEST_F(InstalledReleaseTest, SupersededRowIsFoundAndABadRowFailsEveryLookup) {
  run_sql(db_file(), "UPDATE installed_releases SET superseded=1");
  EXPECT_EQ(lookup_error(), "passed");
  run_sql(db_file(), "INSERT INTO installed_releases(id,payload) VALUES('other','[]')");
  auto failed = find_installed_release(library_, id());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find(" at line 1 column "), std::string::npos) << failed.error();
}

TEST(ReleaseFolderCheck, ManifestIdentityMustMatchTheSignedRelease) {
  test::TempDir dir;
  test::TestPublisher publisher;
  auto fixture = test::make_installed_release(dir.path(), publisher);
  const auto& release = fixture.installed.release;
  const fs::path folder = fixture.installed.directory;
  ASSERT_TRUE(check_release_folder(folder, release).has_value());

  struct Case {
    std::string label;
    std::function<void(test::OrderedJson&)> change;
  };
  const std::vector<Case> cases = {
      {"buildId a number", [](auto& m) { m["buildId"] = 5; }},
      {"projectId missing", [](auto& m) { m.erase("projectId"); }},
      {"game of the other edition", [](auto& m) { m["game"] = "ZARO27"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto manifest = test::OrderedJson::parse(test::read_file(folder / "Package/manifest.json"));
    std::string saved = manifest.dump(2);
    c.change(manifest);
    test::write_package_manifest(folder, manifest);
    distribution::Release signed_release = release;
    signed_release.manifest_sha256 = test::sha256_hex(test::read_file(folder / "Package/manifest.json"));
    auto checked = check_release_folder(folder, signed_release);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "Архив относится к другому проекту или сборке.");
    test::write_file(folder / "Package/manifest.json", saved);
  }
}

TEST(SamePathComponents, SeparatorsAndTrailingSlashes) {
  EXPECT_TRUE(same_path_components("/lib/releases/a/b", "/lib/releases/a/b/"));
  EXPECT_TRUE(same_path_components("/lib/releases/a/b", "\\lib\\releases\\a\\b"));
  EXPECT_TRUE(same_path_components("/lib//releases/./a/b", "/lib/releases/a/b"));
  EXPECT_FALSE(same_path_components("/lib/releases/a/b", "/Lib/releases/a/b"));
  EXPECT_FALSE(same_path_components("/lib/releases/a/b", "lib/releases/a/b"));
  EXPECT_FALSE(same_path_components("/lib/releases/a/b", "/lib/releases/a/b/c"));
}

}  // namespace
}  // namespace kvn::store
