// The release install pipeline on a real library folder and library.sqlite:
// the connected entry from a catalog folder and from the stand-in service's
// catalog source, the cloud entry through a download ticket, and what every
// refusal leaves behind (nothing but install.lock).
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "fake_service.h"
#include "fixtures/archive_fixtures.h"
#include "platform/files.h"
#include "store/path_guards.h"
#include "records/json_files.h"
#include "store/install_fixture.h"
#include "store/install_progress.h"
#include "store/installed_fixture.h"
#include "store/release_install.h"

#include <sys/stat.h>
#include "store/signed_catalog.h"
#include "store/package_check.h"
#include "support/fifo_guard.h"

namespace kvn::store {
namespace {

using test::BuiltRelease;
using test::kBuildA;
using test::kBuildB;
using test::kIdA;
using test::kIdB;
using test::PackageFields;

class ReleaseInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.stage_watcher = [this](std::string_view point) {
      points_.emplace_back(point);
      records_.push_back(read_install_progress(data_.path()));
    };
    config_.database.busy_timeout_ms = 2000;
    a_ = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"));
  }

  records::Connection publish(const std::vector<BuiltRelease>& releases) {
    return test::write_catalog_folder(catalog_.path(), publisher_, releases);
  }
  Result<distribution::Installed> install(const records::Connection& connection, const std::string& id) {
    points_.clear();
    records_.clear();
    return install_catalog_release(library(), connection, id, data_.path(), config_);
  }
  fs::path library() const { return lib_root_.path() / "library"; }
  fs::path final_dir(const BuiltRelease& r) const { return library() / "releases" / r.id / r.build_id; }
  std::vector<distribution::Installed> current_rows() {
    auto rows = list_installed_releases(library(), config_.database);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<distribution::Installed>{};
  }
  std::string superseded_of(const std::string& id) {
    return test::sql_value(library() / "library.sqlite", "SELECT superseded FROM installed_releases WHERE id='" + id + "'");
  }
  // Nothing of an install but install.lock and what was there before.
  void expect_no_leftovers() {
    EXPECT_FALSE(test::has_entry_starting(library(), ".install-")) << "a temporary folder is left";
  }

  test::TempDir work_, catalog_, lib_root_, data_;
  test::TestPublisher publisher_;
  InstallConfig config_;
  std::vector<std::string> points_;
  std::vector<nlohmann::json> records_;  // install-progress.json at each point
  BuiltRelease a_;
};

TEST_F(ReleaseInstall, ConnectedFolderInstallsPlacesRecordsAndReportsEachStage) {
  auto connection = publish({a_});
  auto installed = install(connection, kIdA);
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(installed->directory, final_dir(a_).string());
  EXPECT_EQ(installed->public_key, publisher_.public_key_hex());
  EXPECT_TRUE(check_release_folder(final_dir(a_), installed->release));
  auto found = load_checked_installed_release(library(), kIdA, config_.database);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, *installed);
  EXPECT_EQ(superseded_of(kIdA), "0");

  EXPECT_EQ(points_, (std::vector<std::string>{"locked", "download", "verify", "extract", "extracted", "validate",
                                               "placed", "finalize", "committed", "installed"}));
  EXPECT_EQ(test::folder_names(library()), (std::vector<std::string>{"install.lock", "library.sqlite", "releases"}));
  // Each stage's record is in the file when its boundary is passed.
  const std::uint64_t size = a_.metadata["archiveBytes"];
  auto record = [&](const char* stage, std::uint64_t received, std::uint64_t total) {
    return nlohmann::json({{"releaseId", kIdA}, {"stage", stage}, {"received", received}, {"total", total}});
  };
  ASSERT_EQ(records_.size(), points_.size());
  EXPECT_EQ(records_[1], nlohmann::json()) << "nothing written before the transfer";
  EXPECT_EQ(records_[2], record("verify", size, size));
  EXPECT_EQ(records_[3], record("extract", 0, 0));
  EXPECT_EQ(records_[5], record("validate", 0, 0));
  EXPECT_EQ(records_[7], record("finalize", 0, 0));
  EXPECT_EQ(records_[9], record("installed", size, size));
  const auto progress = read_install_progress(data_.path());
  EXPECT_EQ(progress, nlohmann::json({{"releaseId", kIdA},
                                      {"stage", "installed"},
                                      {"received", a_.metadata["archiveBytes"]},
                                      {"total", a_.metadata["archiveBytes"]}}));
  // The payload as the library reads it back, in the record's key order.
  const std::string payload =
      test::sql_value(library() / "library.sqlite", "SELECT payload FROM installed_releases WHERE id='" + kIdA + "'");
  EXPECT_TRUE(payload.starts_with("{\"release\":{\"id\":\"" + kIdA + "\"")) << payload;
  EXPECT_NE(payload.find("\"directory\":"), std::string::npos);
  EXPECT_EQ(payload, distribution::write_installed_record(*installed));
}

TEST_F(ReleaseInstall, ExistingFinalFolderIsCheckedAndOnlyFinalized) {
  auto connection = publish({a_});
  ASSERT_TRUE(install(connection, kIdA));
  // The row goes; the folder stays (a failure after the rename).
  test::run_sql(library() / "library.sqlite", "DELETE FROM installed_releases");
  fs::remove(catalog_.path() / "releases/a.zip");  // proves nothing is transferred

  auto again = install(connection, kIdA);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(points_, (std::vector<std::string>{"locked", "validate", "finalize", "committed", "installed"}));
  EXPECT_EQ(current_rows().size(), 1u);
  expect_no_leftovers();
  EXPECT_EQ(read_install_progress(data_.path())["received"], a_.metadata["archiveBytes"]);
}

TEST_F(ReleaseInstall, DamagedFinalFolderIsSetAsideAndAFreshCopyInstalled) {
  auto connection = publish({a_});
  ASSERT_TRUE(install(connection, kIdA));
  test::write_file(final_dir(a_) / "Play.exe", "tampered");

  auto again = install(connection, kIdA);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(check_release_folder(final_dir(a_), again->release));
  // The damaged copy is kept, renamed aside, never deleted.
  std::vector<std::string> aside;
  for (const auto& name : test::folder_names(library()))
    if (name.starts_with(".broken-")) aside.push_back(name);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].size(), std::string(".broken-").size() + 6);
  EXPECT_EQ(test::read_file(library() / aside[0] / "Play.exe"), "tampered");
  expect_no_leftovers();
}

TEST_F(ReleaseInstall, ReleaseMissingFromTheCatalogFailsAfterTheLockAndCreatesNothing) {
  auto connection = publish({a_});
  auto result = install(connection, kIdB);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kReleaseWithdrawn);
  EXPECT_EQ(points_, std::vector<std::string>{"locked"});
  EXPECT_EQ(test::folder_names(library()), std::vector<std::string>{"install.lock"});
}

TEST_F(ReleaseInstall, HeldInstallLockRefusesAtOnce) {
  auto connection = publish({a_});
  fs::create_directories(library());
  auto lock = kvn::platform::LockFile::try_acquire(library() / "install.lock");
  ASSERT_TRUE(lock && *lock);
  auto result = install(connection, kIdA);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kInstallBusy);
  EXPECT_TRUE(points_.empty());
}

TEST_F(ReleaseInstall, ShortOrAlteredArchiveIsDamagedAndLeavesNoTemporaryFolder) {
  auto connection = publish({a_});
  const fs::path archive = catalog_.path() / "releases/a.zip";
  std::string bytes = test::read_file(archive);
  test::write_file(archive, bytes.substr(0, bytes.size() - 1));
  auto shorter = install(connection, kIdA);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), kDownloadDamaged);
  expect_no_leftovers();

  bytes[bytes.size() / 2] ^= 1;
  test::write_file(archive, bytes);
  auto altered = install(connection, kIdA);
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error(), kDownloadDamaged);
  expect_no_leftovers();
  EXPECT_FALSE(fs::exists(library() / "releases"));
  EXPECT_FALSE(fs::exists(library() / "library.sqlite"));
}

TEST_F(ReleaseInstall, LongerArchiveIsRefusedByTheSourceReader) {
  auto connection = publish({a_});
  test::write_file(catalog_.path() / "releases/a.zip", test::read_file(a_.archive) + "x");
  auto result = install(connection, kIdA);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Размер загрузки превышает заявленный.");
  expect_no_leftovers();
}

TEST_F(ReleaseInstall, DigestsWrittenInUpperCaseStillMatch) {
  std::string sha = a_.metadata["sha256"];
  std::string manifest = a_.metadata["manifestSha256"];
  for (auto& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& c : manifest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  a_.metadata["sha256"] = sha;
  a_.metadata["manifestSha256"] = manifest;
  auto installed = install(publish({a_}), kIdA);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->release.sha256, sha);  // stored as signed
}

TEST_F(ReleaseInstall, NewBuildSupersedesTheOldOneOfTheSamePublisherOnly) {
  BuiltRelease b = test::build_release(work_.path(), test::release_fields(kIdB, kBuildB, "releases/b.zip"));
  auto connection = publish({a_, b});
  ASSERT_TRUE(install(connection, kIdA));
  // A row of the same project and game under another key.
  test::TestPublisher other;
  test::TempDir other_library;
  auto foreign = test::make_installed_release(library(), other,
                                              test::release_fields("7b406d3e-1caf-4091-b8c7-2e3f4a5b6c7d",
                                                                   "2d1e0f90-8172-4c3d-8e4f-506172839405", "c.zip"));
  ASSERT_TRUE(record_installed_release(library(), foreign.installed, config_.database));

  ASSERT_TRUE(install(connection, kIdB));
  EXPECT_EQ(superseded_of(kIdA), "1");
  EXPECT_EQ(superseded_of(kIdB), "0");
  EXPECT_EQ(superseded_of(foreign.installed.release.id), "0");
  EXPECT_TRUE(fs::is_directory(final_dir(a_)));
  EXPECT_TRUE(fs::is_directory(final_dir(b)));
}

TEST_F(ReleaseInstall, RowOfTheSameIdUnderAnotherPublisherIsNeverReplaced) {
  test::TestPublisher other;
  auto foreign = test::make_installed_release(library(), other, test::release_fields(kIdA, kBuildA, "x.zip"));
  ASSERT_TRUE(record_installed_release(library(), foreign.installed, config_.database));
  fs::remove_all(library() / "releases");

  auto result = install(publish({a_}), kIdA);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kOtherPublisherRow);
  EXPECT_EQ(points_, std::vector<std::string>{"locked"});
  // The finalize step refuses it too, inside its transaction.
  distribution::Installed mine = foreign.installed;
  mine.public_key = publisher_.public_key_hex();
  auto recorded = record_installed_release(library(), mine, config_.database);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), kOtherPublisherRow);
  auto rows = query_installed_releases(library(), true, config_.database);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).public_key, other.public_key_hex());
}

TEST_F(ReleaseInstall, HostileArchiveIsRefusedAndNothingIsLeftBehind) {
  // Signed, with the right size and digest: only the archive's content is wrong.
  auto cases = test::hostile_archive_cases();
  ASSERT_FALSE(cases.empty());
  for (std::size_t i = 0; i < cases.size(); i += 7) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    const fs::path archive = work_ / ("hostile-" + std::to_string(i) + ".zip");
    c.write(archive);
    const std::string bytes = test::read_file(archive);
    test::OrderedJson entry = a_.metadata;
    entry["archiveBytes"] = bytes.size();
    entry["sha256"] = test::sha256_hex(bytes);
    BuiltRelease hostile = a_;
    hostile.metadata = entry;
    hostile.archive = archive;
    auto result = install(publish({hostile}), kIdA);
    ASSERT_FALSE(result);
    // A fault that only unpacking would find comes after the manifest,
    // which none of these archives holds.
    EXPECT_EQ(result.error(), c.in_data ? std::string(kManifestMismatch) : c.message);
    expect_no_leftovers();
    EXPECT_FALSE(fs::exists(library() / "releases"));
    EXPECT_FALSE(fs::exists(library() / "library.sqlite"));
  }
}

TEST_F(ReleaseInstall, PackageThatFailsItsCheckIsNotPlaced) {
  // A release whose signed manifest digest is not the archive's.
  a_.metadata["manifestSha256"] = std::string(64, 'c');
  auto result = install(publish({a_}), kIdA);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Манифест не соответствует подписанному выпуску.");
  expect_no_leftovers();
  EXPECT_FALSE(fs::exists(final_dir(a_)));
}

TEST_F(ReleaseInstall, StaleTemporaryFoldersAreRemovedUnderTheLock) {
  test::write_file(library() / ".install-Ab12Cd/download.part", "left by a killed install");
  test::write_file(library() / ".install-Zz99Yy/payload/Play.exe", "half");
  test::write_file(library() / ".installer-notes", "not ours");
  // A library move killed while it copied a release into this library.
  test::write_file(library() / ".relocate-Qq11Ww/Package/manifest.json", "{}");
  // Write checks killed before they removed their probe files.
  const test::PlantedProbes probes = test::plant_probe_leftovers(library(), lib_root_ / "elsewhere");
  ASSERT_TRUE(install(publish({a_}), kIdA));
  EXPECT_FALSE(test::has_entry_starting(library(), ".install-"));
  EXPECT_FALSE(test::has_entry_starting(library(), ".relocate-"));
  EXPECT_TRUE(fs::exists(library() / ".installer-notes"));
  for (const auto& name : probes.probes) EXPECT_FALSE(fs::exists(fs::symlink_status(library() / name))) << name;
  for (const auto& name : probes.others) EXPECT_TRUE(fs::exists(fs::symlink_status(library() / name))) << name;
  EXPECT_TRUE(fs::exists(lib_root_ / "elsewhere/empty"));
}

// A planted "releases" link: refused before anything is made through it.
TEST_F(ReleaseInstall, PlantedReleasesLinkGetsNothingCreatedThroughIt) {
  const fs::path outside = lib_root_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(library());
  fs::create_directory_symlink(outside, library() / "releases");
  auto result = install(publish({a_}), kIdA);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLinkRefusedMessage);
  EXPECT_TRUE(fs::is_empty(outside));
  expect_no_leftovers();
}

// The library is asked under install.lock whether it is still the
// launcher's library: a move by another process meanwhile fails the install
// truthfully, before anything in the library changes; a move noticed only
// at the end leaves the row unwritten.
TEST_F(ReleaseInstall, ALibraryNoLongerCurrentFailsTheInstall) {
  for (int current_checks : {0, 1}) {
    SCOPED_TRACE(current_checks);
    int asked = 0;
    config_.library_still_current = [&](const fs::path& folder) -> Status {
      EXPECT_EQ(folder, library());
      auto lock = platform::LockFile::try_acquire(library() / "install.lock");
      EXPECT_TRUE(lock.has_value() && !lock->has_value()) << "asked without install.lock held";
      if (asked++ < current_checks) return {};
      return fail("moved");
    };
    auto result = install(publish({a_}), kIdA);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "moved");
    EXPECT_TRUE(current_rows().empty());
    expect_no_leftovers();
    if (current_checks == 0) {
      EXPECT_FALSE(fs::exists(library() / "releases"));
    }
  }
  config_.library_still_current = {};
}

TEST_F(ReleaseInstall, DanglingLinkAtTheFinalFolderIsRefusedAfterTheChecks) {
  fs::create_directories(final_dir(a_).parent_path());
  fs::create_directory_symlink(lib_root_ / "gone", final_dir(a_));
  auto result = install(publish({a_}), kIdA);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLinkRefusedMessage);
  EXPECT_EQ(points_.back(), "validate");  // transferred and checked, then refused
  expect_no_leftovers();
  EXPECT_TRUE(fs::is_symlink(final_dir(a_)));
}

TEST_F(ReleaseInstall, LibraryPathThatIsNotUtf8IsRefusedBeforeAnyTransfer) {
  auto connection = publish({a_});
  const fs::path odd = lib_root_.path() / std::string("lib\xff");
  auto result = install_catalog_release(odd, connection, kIdA, data_.path(), config_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLibraryPathNotUtf8);
  EXPECT_FALSE(fs::exists(odd));
}

// A library folder whose database SQLite cannot name (its path limit, the
// journal beside library.sqlite included) is refused before anything is made
// there: no release folder without a row, no install.lock. Under Cyrillic
// folder names, each two bytes a letter.
TEST_F(ReleaseInstall, LibraryWhoseDatabasePathIsTooLongIsRefusedBeforeAnythingIsMade) {
  auto connection = publish({a_});
  for (std::size_t bytes : {490u, 1200u, 3800u}) {
    SCOPED_TRACE(bytes);
    fs::path odd = lib_root_.path();
    while (odd.string().size() + 1 < bytes) {
      const std::size_t left = (bytes - odd.string().size() - 1) / 2;
      std::string name;
      for (std::size_t i = 0; i < std::min<std::size_t>(left, 120); ++i) name += "ж";
      if (name.empty()) name = "x";
      odd /= name;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto result = install_catalog_release(odd, connection, kIdA, data_.path(), config_);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kLibraryPathTooLong);
      EXPECT_FALSE(fs::exists(odd / "install.lock"));
      EXPECT_FALSE(fs::exists(odd / "releases"));
    }
  }
}

// The folders an install makes carry no write access for group and others,
// whatever the umask: another user could otherwise swap a release's files.
TEST_F(ReleaseInstall, FoldersItMakesAreNotWritableByOthersUnderAnyUmask) {
  auto connection = publish({a_});
  const mode_t before = ::umask(0);
  auto installed = install(connection, kIdA);
  ::umask(before);
  ASSERT_TRUE(installed) << installed.error();
  std::vector<fs::path> folders = {library(), library() / "releases", library() / "releases" / kIdA, final_dir(a_)};
  for (const auto& entry : fs::recursive_directory_iterator(final_dir(a_)))
    if (entry.is_directory()) folders.push_back(entry.path());
  ASSERT_GT(folders.size(), 5u) << "the release's Package and Install Files";
  for (const fs::path& folder : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << folder << " has mode " << std::oct << (st.st_mode & 07777);
  }
}

TEST_F(ReleaseInstall, CatalogSignedByAnotherKeyIsRefusedFirst) {
  auto connection = publish({a_});
  test::TestPublisher other;
  connection.public_key = other.public_key_hex();
  auto result = install(connection, kIdA);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Подпись каталога не соответствует ключу издателя.");
  EXPECT_FALSE(fs::exists(library()));
}

// Caps the size of every file this test process writes, so that an install
// that writes what it should have refused stops at the cap ("File too
// large") rather than filling the disk.
class WrittenFileCap {
 public:
  explicit WrittenFileCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = std::min<rlim_t>(bytes, saved_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &capped);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~WrittenFileCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

// A valid package with gigabytes of zeros beside or in place of a listed
// file: signed, a few megabytes long, refused before any content is written.
TEST_F(ReleaseInstall, ArchiveHoldingWhatTheManifestDoesNotListIsRefusedBeforeWriting) {
  std::vector<test::RawZipEntry> package;
  const fs::path folder = work_ / ("package-" + kIdA + "-" + kBuildA);
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      package.push_back({.name = fs::relative(entry.path(), folder).generic_string(), .data = test::read_file(entry.path())});
  const std::uint64_t huge = 4ull << 30;
  const auto zeros = test::deflated_zeros(huge);
  auto zero_entry = [&](std::string name) {
    return test::RawZipEntry{.name = std::move(name), .crc32 = zeros.crc32, .uncompressed_size = huge, .zip64 = true,
                             .deflated = zeros.deflated};
  };
  struct Case {
    std::string label;
    std::function<void(std::vector<test::RawZipEntry>&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an unlisted entry of 4 GiB", [&](auto& entries) { entries.push_back(zero_entry("Install Files/zeros.bin")); },
       unlisted_package_files_text("Install Files/zeros.bin")},
      {"a listed file grown to 4 GiB",
       [&](auto& entries) {
         for (auto& e : entries)
           if (e.name == "Play.exe") e = zero_entry("Play.exe");
       },
       std::string(kDamagedPackageFile) + "Play.exe"},
      {"the package as it is", [](auto&) {}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    std::vector<test::RawZipEntry> entries = package;
    c.change(entries);
    const fs::path archive = work_ / ("zeros-" + std::to_string(i) + ".zip");
    test::write_raw_zip(archive, entries);
    const std::string bytes = test::read_file(archive);
    ASSERT_LT(bytes.size(), 8u << 20);
    BuiltRelease release = a_;
    release.metadata["archiveBytes"] = bytes.size();
    release.metadata["sha256"] = test::sha256_hex(bytes);
    release.archive = archive;
    fs::remove_all(library());

    Result<distribution::Installed> result;
    {
      WrittenFileCap cap(64u << 20);
      result = install(publish({release}), kIdA);
    }
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(points_.back(), "extract") << "refused only after unpacking";
    expect_no_leftovers();
    EXPECT_FALSE(fs::exists(library() / "releases"));
  }
}

// A disk that fills while the archive is stored or unpacked (here a cap on
// the size of any file written): the player reads which step failed, the
// system's words follow.
TEST_F(ReleaseInstall, WriteFailuresSayWhatFailedInRussian) {
  // 16 MiB of zeros: the archive stays small, the unpacked file does not.
  PackageFields package;
  package.extra_files = {{"Install Files/zeros.bin", std::string(16u << 20, '\0')}};
  BuiltRelease big = test::build_release(work_.path(), test::release_fields(kIdA, kBuildA, "releases/a.zip"), package);
  const std::uint64_t archive_bytes = big.metadata["archiveBytes"];
  ASSERT_LT(archive_bytes, 1u << 20);
  auto connection = publish({big});
  const std::vector<std::pair<rlim_t, std::string>> cases = {
      {archive_bytes / 2, "Не удалось сохранить архив: File too large (os error 27) at path "},
      {archive_bytes + (1u << 20), "Не удалось распаковать архив: File too large (os error 27) at path "},
  };
  for (const auto& [cap, message] : cases) {
    SCOPED_TRACE(message);
    fs::remove_all(library());
    Result<distribution::Installed> result;
    {
      WrittenFileCap capped(cap);
      result = install(connection, kIdA);
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(message)) << result.error();
    expect_no_leftovers();
  }
}

// download.part replaced by a FIFO: once it was opened for its digest the
// same open file is unpacked, and a FIFO in its place before that is
// refused at once. Either way the install returns and install.lock is free.
TEST_F(ReleaseInstall, FifoPlantedAsTheDownloadNeverWedgesTheInstall) {
  auto connection = publish({a_});
  for (std::string when : {"extract", "verify"}) {
    SCOPED_TRACE(when);
    fs::remove_all(library());
    fs::path fifo;
    config_.stage_watcher = [&](std::string_view point) {
      points_.emplace_back(point);
      if (point != when) return;
      for (const auto& name : test::folder_names(library()))
        if (name.starts_with(".install-")) fifo = library() / name / "download.part";
      fs::remove(fifo);
      test::make_fifo(fifo);
    };
    auto result = test::read_without_hanging(fifo, [&] { return install(connection, kIdA); });
    if (when == "extract") {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Не удалось прочитать архив: not a regular file");
      expect_no_leftovers();
    }
    config_.stage_watcher = {};
    auto lock = platform::LockFile::try_acquire(library() / "install.lock");
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->has_value()) << "install.lock is still held";
  }
}

// The connected entry from a web source: the stand-in service's catalog.
TEST_F(ReleaseInstall, ConnectedWebSourceOnLoopback) {
  fake::FakeService service;
  auto metadata = service.add_release(a_.metadata, a_.archive);
  ASSERT_TRUE(service.start());
  auto installed = install({service.catalog_source(), service.public_key_hex()}, kIdA);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->public_key, service.public_key_hex());
  EXPECT_EQ(service.archive_requests().size(), 1u);
  EXPECT_EQ(service.archive_requests()[0].path, "/catalog/releases/a.zip");
}

}  // namespace
}  // namespace kvn::store
