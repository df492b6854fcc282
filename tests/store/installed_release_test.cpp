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

// Each test starts from one release that is written to disk and recorded in the library, then
// damages its folder or its row and looks it up again. release_ keeps the undamaged record in
// memory for the whole test, so it serves both as the expected value and as the source from which
// rows are rebuilt.
class InstalledReleaseTest : public ::testing::Test {
 protected:
  // The package folder has to be on disk before the row is recorded: the fixture takes
  // manifest_sha256 from the written manifest and signs a catalog holding it, and the recorded row
  // carries that catalog.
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
    // The change applies to the in-memory record, not to what the row holds now, so successive
    // calls do not add up: each replaces the damage of the one before. The raw UPDATE goes round
    // record_installed_release, and its WHERE uses the original id, so a change cannot move the
    // row to another key.
    distribution::Installed copy = release_.installed;
    change(copy);
    run_sql(db_file(), "UPDATE installed_releases SET payload=?1 WHERE id=?2",
            {distribution::write_installed_json(copy), id()});
  }
  // Folds both outcomes into one string, so a test can compare a pass and a refusal in the same
  // way. "passed" stands for success; anything else is the exact error text.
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
  // The record comes back equal after its trip through the stored JSON payload.
  EXPECT_EQ(*found, release_.installed);
  // The value comes from the defaults of ReleaseFields, since SetUp passes no fields of its own.
  EXPECT_EQ(found->release.game, "ZARO26");
  // Taken after the first lookup, so the comparison covers the three further lookups and the one
  // refused for its id. It compares the database file byte by byte.
  std::string db_before = test::read_file(db_file());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(load_checked_installed_release(library_, id()).has_value());
  (void)load_checked_installed_release(library_, "not-a-uuid");
  EXPECT_EQ(test::read_file(db_file()), db_before);
}

TEST_F(InstalledReleaseTest, IdForms) {
  // Only this text is refused as malformed. The upper-case, braced and urn:uuid forms below get
  // past the format check but match no row, because the id is compared as the exact text that was
  // stored; hence they report a mod that is not installed.
  EXPECT_THAT(find_installed_release(library_, "not-a-uuid"), FailsWith("Неверный идентификатор мода."));
  std::string upper = id();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and char may be signed.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_THAT(find_installed_release(library_, upper), FailsWith("Этот мод не установлен."));
  EXPECT_THAT(find_installed_release(library_, "{" + id() + "}"), FailsWith("Этот мод не установлен."));
  EXPECT_THAT(find_installed_release(library_, "urn:uuid:" + id()), FailsWith("Этот мод не установлен."));
}

TEST_F(InstalledReleaseTest, TamperedFolderIsRefused) {
  // tamper receives the release folder and changes it in place; message is the whole error the
  // next lookup must give.
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> tamper;
    std::string message;
  };
  // The manifest case appends one space, which leaves the JSON's meaning as it was: the refusal
  // shows that the signed hash covers the file's bytes, not its parsed content. A single missing
  // file gives the system's error text, while a missing release folder gets its own message with
  // the release's title.
  const std::vector<Case> cases = {
      {"one byte of one file",
       [](const fs::path& f) { test::write_file(f / "Install Files/Live Editor/ZaroLiveEditor.dll", "MZ editoR"); },
       "Файл повреждён: Install Files/Live Editor/ZaroLiveEditor.dll"},
      {"one extra file", [](const fs::path& f) { test::write_file(f / "Install Files/extra.dll", "x"); },
       "В комплекте есть посторонние файлы. Например: «Install Files/extra.dll»."},
      {"extra file differing only in case", [](const fs::path& f) { test::write_file(f / "play.exe", "MZ other"); },
       "В комплекте есть посторонние файлы. Например: «play.exe»."},
      {"a listed file missing", [](const fs::path& f) { fs::remove(f / "Play.cmd"); },
       "Не удалось проверить файлы комплекта: No such file or directory (os error 2)"},
      {"the manifest changed by one byte",
       [](const fs::path& f) { test::write_file(f / "Package/manifest.json", test::read_file(f / "Package/manifest.json") + " "); },
       "Манифест не соответствует подписанному выпуску."},
      {"the manifest gone", [](const fs::path& f) { fs::remove(f / "Package/manifest.json"); },
       "Не удалось проверить файлы комплекта: No such file or directory (os error 2)"},
      // Left so by an uninstall that could not remove the row: the release is named.
      {"the release folder gone", [](const fs::path& f) { fs::remove_all(f); },
       release_files_missing_message(release_.installed.release.title)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir scratch;
    // The copy goes to a separate temporary folder, so it is not itself an extra file in the
    // release being checked.
    fs::copy(folder(), scratch / "saved", fs::copy_options::recursive);
    c.tamper(folder());
    EXPECT_EQ(lookup_error(), c.message);
    // The folder is emptied first because a plain recursive copy would leave added files in place
    // and fails on files that already exist. When the case removed the folder itself, remove_all
    // simply finds nothing.
    fs::remove_all(folder());
    fs::copy(scratch / "saved", folder(), fs::copy_options::recursive);
    // Proves the restore worked, so the next case starts from an intact release and its error can
    // come only from its own tampering.
    EXPECT_EQ(lookup_error(), "passed");
  }
}

TEST_F(InstalledReleaseTest, TamperedRowIsRefused) {
  // The row's release now differs from the one in its signed catalog, whose payload and signature
  // are untouched.
  change_row([](distribution::Installed& r) { r.release.title = "Another title"; });
  EXPECT_EQ(lookup_error(), "Повреждена запись установленного мода.");

  // Flips the lowest bit of one payload byte and keeps the signature, which therefore no longer
  // fits the text.
  change_row([](distribution::Installed& r) { r.signed_catalog.payload[10] ^= 1; });
  EXPECT_EQ(lookup_error(), kBadCatalogSignature);

  // A catalog swapped for another publisher's, the stored key left as it was.
  test::TestPublisher other;
  // The catalog text is unchanged and its signature is genuine, but made with the other key;
  // checked against the key still in the row it fails.
  change_row([&](distribution::Installed& r) {
    r.signed_catalog = {release_.catalog_payload, other.sign_hex(release_.catalog_payload)};
  });
  EXPECT_EQ(lookup_error(), kBadCatalogSignature);

  // Swapped along with the key: the signature holds but the catalog lacks the release.
  std::string empty = test::catalog_payload({});
  // Here key, payload and signature agree with each other, so the signature check passes and the
  // refusal comes from the next question, whether the catalog holds this release.
  change_row([&](distribution::Installed& r) {
    r.signed_catalog = {empty, other.sign_hex(empty)};
    r.public_key = other.public_key_hex();
  });
  EXPECT_EQ(lookup_error(), "Нет подписи установленного выпуска.");

  // The path keeps the right ending, releases, id and build id, but hangs under another root. A
  // matching tail is not enough: the folder must be the one inside this library.
  change_row([&](distribution::Installed& r) { r.directory = (dir_ / "Moved/releases" / id() / r.release.build_id).string(); });
  EXPECT_EQ(lookup_error(), "Неверный путь установленного мода.");

  // Extra trailing slashes add no path component, so the stored folder still counts as the same.
  // The directory starts from the original again, not from the moved one above.
  change_row([&](distribution::Installed& r) { r.directory += "//"; });
  EXPECT_EQ(lookup_error(), "passed");
}

TEST_F(InstalledReleaseTest, SupersededRowIsFoundAndABadRowFailsOnlyItsOwnLookup) {
  // Lookup by id does not depend on the superseded mark, unlike the default listing.
  run_sql(db_file(), "UPDATE installed_releases SET superseded=1");
  EXPECT_EQ(lookup_error(), "passed");
  const std::string other = "0f1e2d3c-4b5a-4968-8776-655443322110";
  // The payload is valid JSON but not a record of a release. It sits under another id, so the
  // intact release must still pass.
  run_sql(db_file(), "INSERT INTO installed_releases(id,payload) VALUES(?1,'[]')", {other});
  EXPECT_EQ(lookup_error(), "passed");
  auto failed = find_installed_release(library_, other);
  ASSERT_FALSE(failed.has_value());
  // Only the start of the message and the position phrase are compared, which leaves the reader's
  // own wording between them free.
  EXPECT_TRUE(failed.error().starts_with("Запись мода «" + other + "» в библиотеке повреждена (")) << failed.error();
  EXPECT_NE(failed.error().find(" at line 1 column "), std::string::npos) << failed.error();
}

// The damaged row of a superseded build, its payload cut short: the intact
// current build is still found, a release of the same project still
// installs over the damaged row's key (the superseding statement reads every
// row's payload), and installing the damaged release again replaces its row.
TEST_F(InstalledReleaseTest, ADamagedRowFailsOnlyActionsOnItsOwnRelease) {
  // Only the two ids change. Publisher, project and game stay the same, so recording this build
  // supersedes the one from SetUp.
  test::ReleaseFields newer_fields;
  newer_fields.id = "6f708192-a3b4-4c5d-8e9f-a0b1c2d3e4f5";
  newer_fields.build_id = "708192a3-b4c5-4d6e-9fa0-b1c2d3e4f506";
  auto newer = test::make_installed_release(library_, publisher_, newer_fields);
  ASSERT_TRUE(record_installed_release(library_, newer.installed).has_value());
  const std::string payload = test::sql_value(db_file(), "SELECT payload FROM installed_releases WHERE id='" + id() + "'");
  // Guards the cut below: a payload of 100 characters or fewer would be left whole and the row
  // would not be damaged.
  ASSERT_GT(payload.size(), 100u);
  run_sql(db_file(), "UPDATE installed_releases SET payload=?1 WHERE id=?2", {payload.substr(0, 100), id()});

  auto intact = load_checked_installed_release(library_, newer.installed.release.id);
  ASSERT_TRUE(intact.has_value()) << intact.error();
  auto listed = list_installed_releases(library_);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The damaged row is superseded, so this listing leaves it out and does not fail on it.
  EXPECT_EQ(listed->size(), 1u);

  auto damaged = load_checked_installed_release(library_, id());
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().starts_with("Запись мода «" + id() + "» в библиотеке повреждена (")) << damaged.error();
  // With true the superseded rows are included, newest first: index 0 is the newer build, index 1
  // the damaged one. Its id is still known because it has a column of its own outside the payload.
  auto all_rows = query_library_rows(library_, true);
  ASSERT_TRUE(all_rows.has_value()) << all_rows.error();
  ASSERT_EQ(all_rows->size(), 2u);
  EXPECT_TRUE((*all_rows)[0].record.has_value());
  EXPECT_FALSE((*all_rows)[1].record.has_value());
  EXPECT_EQ((*all_rows)[1].id, id());

  // Another build of the same project: the supersede statement passes over the damaged row.
  test::ReleaseFields third_fields;
  third_fields.id = "8192a3b4-c5d6-4e7f-a0b1-c2d3e4f50617";
  third_fields.build_id = "92a3b4c5-d6e7-4f80-b1c2-d3e4f5061728";
  auto third = test::make_installed_release(library_, publisher_, third_fields);
  auto recorded = record_installed_release(library_, third.installed);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  // The mark on the newer build shows that the superseding update really ran across the table,
  // rather than being skipped because of the damaged row.
  EXPECT_EQ(test::sql_value(db_file(), "SELECT superseded FROM installed_releases WHERE id='" +
                                           newer.installed.release.id + "'"),
            "1");

  // Installing the damaged release again is the way out: its row is replaced.
  auto again = record_installed_release(library_, release_.installed);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The release folder was never touched, so a fresh row is enough for the full check to pass
  // again.
  EXPECT_EQ(lookup_error(), "passed");
}

TEST(ReleaseFolderCheck, ManifestIdentityMustMatchTheSignedRelease) {
  test::TempDir dir;
  test::TestPublisher publisher;
  auto fixture = test::make_installed_release(dir.path(), publisher);
  const auto& release = fixture.installed.release;
  const fs::path folder = fixture.installed.directory;
  // The baseline: the untouched folder passes, so the refusals below come from the changed
  // manifest.
  ASSERT_TRUE(check_release_folder(folder, release).has_value());

  struct Case {
    std::string label;
    std::function<void(test::OrderedJson&)> change;
  };
  // A wrong type, a missing key and a different value all have to end in the same refusal.
  const std::vector<Case> cases = {
      {"buildId a number", [](auto& m) { m["buildId"] = 5; }},
      {"projectId missing", [](auto& m) { m.erase("projectId"); }},
      {"game of the other edition", [](auto& m) { m["game"] = "ZARO27"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto manifest = test::OrderedJson::parse(test::read_file(folder / "Package/manifest.json"));
    // This is the parsed manifest written out again, not necessarily the file's original bytes.
    // That does no harm, because each turn hashes whatever manifest it has just written.
    std::string saved = manifest.dump(2);
    c.change(manifest);
    test::write_package_manifest(folder, manifest);
    distribution::Release signed_release = release;
    // The expected hash is renewed to fit the changed manifest. Otherwise the check would stop at
    // the hash mismatch and never reach the comparison of project, build and game.
    signed_release.manifest_sha256 = test::sha256_hex(test::read_file(folder / "Package/manifest.json"));
    auto checked = check_release_folder(folder, signed_release);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "Архив относится к другому проекту или сборке.");
    test::write_file(folder / "Package/manifest.json", saved);
  }
}

TEST(SamePathComponents, SeparatorsAndTrailingSlashes) {
  // Both slash kinds separate components, and empty or "." components do not count. Letter case,
  // the leading slash and an extra last component do make a difference.
  EXPECT_TRUE(same_path_components("/lib/releases/a/b", "/lib/releases/a/b/"));
  EXPECT_TRUE(same_path_components("/lib/releases/a/b", "\\lib\\releases\\a\\b"));
  EXPECT_TRUE(same_path_components("/lib//releases/./a/b", "/lib/releases/a/b"));
  EXPECT_FALSE(same_path_components("/lib/releases/a/b", "/Lib/releases/a/b"));
  EXPECT_FALSE(same_path_components("/lib/releases/a/b", "lib/releases/a/b"));
  EXPECT_FALSE(same_path_components("/lib/releases/a/b", "/lib/releases/a/b/c"));
}

}  // namespace
}  // namespace kvn::store
