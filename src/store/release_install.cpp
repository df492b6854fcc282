// The install pipeline's steps, shared by the cloud and the connected entry.
#include "store/release_install.h"

#include <sodium.h>

#include <optional>
#include <system_error>

#include "core/os_error.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "store/archive_download.h"
#include "store/archive_file.h"
#include "store/install_progress.h"
#include "store/library_leftovers.h"
#include "store/installed_release.h"
#include "store/path_guards.h"
#include "store/release_archive.h"
#include "store/signed_catalog.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace {

constexpr std::string_view kTempPrefix = ".install-";
constexpr std::string_view kBrokenPrefix = ".broken-";
constexpr int kNameDraws = 64;

// Six letters or digits from the system's random source.
std::string random_suffix() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) out.push_back(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
  return out;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A fresh name beside the library's own files: prefix + six characters.
Result<fs::path> create_unique_folder(const fs::path& library_dir, std::string_view prefix) {
  for (int draw = 0; draw < kNameDraws; ++draw) {
    fs::path candidate = library_dir / (std::string(prefix) + random_suffix());
    if (entry_exists(candidate)) continue;
    auto made = platform::create_new_folder(candidate);
    if (made) return candidate;
    if (!entry_exists(candidate)) return fail(made.error());
  }
  return fail(core::os_error_text(std::make_error_code(std::errc::file_exists)));
}

// The install's own folder; removed with everything in it when the install
// ends, whatever the outcome. A failure to remove it is not reported: the
// next install (or the window's next start) removes leftovers under install.lock.
class TempFolder {
 public:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove(); }
  const fs::path& path() const { return path_; }
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
  }

 private:
  fs::path path_;
};

bool same_digest(std::string_view computed, std::string_view signed_digest) {
  return core::ascii_lower(computed) == core::ascii_lower(signed_digest);
}

// The publisher key of an existing row of this id, when there is one.
Result<std::optional<std::string>> row_public_key(const fs::path& library_dir, std::string_view release_id,
                                                  const LibraryDbOptions& options) {
  if (!entry_exists(library_dir / kLibraryDbFile)) return std::optional<std::string>();
  KVN_ASSIGN_OR_RETURN(LibraryDb db, open_library_db(library_dir, options));
  return installed_row_key(db, release_id);
}

// Everything the install writes lies in the library folder, so a step that
// found no space or a read-only drive found the library's drive so: that is
// said first, the step's own text after it, naming the library folder
// rather than the file of the install's work folder being written.
Result<distribution::Installed> told_for_drive(const fs::path& library_dir, Result<distribution::Installed> installed) {
  if (installed) return installed;
  const std::string& message = installed.error();
  for (std::string_view lead : {kLibraryDriveFull, kLibraryDriveReadOnly})
    if (message.starts_with(lead)) return fail(std::string(lead) + drive_detail_in(message, library_dir));
  if (core::mentions_disk_full_text(message))
    return fail(std::string(kLibraryDriveFull) + drive_detail_in(message, library_dir));
  if (core::mentions_read_only_drive_text(message))
    return fail(std::string(kLibraryDriveReadOnly) + drive_detail_in(message, library_dir));
  return installed;
}

using Transfer = std::function<Result<std::uint64_t>(const distribution::Release& release, platform::OutputFile& part,
                                                     DownloadProgress& progress)>;

class Pipeline {
 public:
  Pipeline(const fs::path& library_dir, const fs::path& data_dir, const InstallConfig& config)
      : library_(library_dir), data_dir_(data_dir), config_(config) {}

  // Steps 2 to 15, once the release list is verified.
  Result<distribution::Installed> run(std::string_view key_text, const distribution::SignedCatalog& envelope,
                                      const distribution::Catalog& catalog, std::string_view release_id,
                                      const Transfer& transfer) {
    KVN_TRY(reject_links_in_path(library_));
    // The folder's path is written into the row as text.
    if (!core::is_valid_utf8(library_.string())) return fail(std::string(kLibraryPathNotUtf8));
    // Before anything is made there: a release placed where its row cannot
    // be written would stay without one.
    KVN_TRY(check_library_db_path(library_));
    if (auto created = platform::create_owned_folders(library_); !created)
      return fail(explained(kLibraryFolderFailed, created.error()));

    std::optional<platform::LockFile> lock;
    if (!config_.install_lock_held) {
      KVN_ASSIGN_OR_RETURN(platform::LockFile taken, take_install_lock(library_));
      lock.emplace(std::move(taken));
    }
    watch("locked");
    KVN_TRY(check_stop());
    KVN_TRY(check_library_current());
    remove_stale_work_folders(library_);

    const distribution::Release* found = nullptr;
    for (const auto& candidate : catalog.releases) {
      if (candidate.id == release_id) {
        found = &candidate;
        break;
      }
    }
    if (!found) return fail(std::string(kReleaseWithdrawn));
    const distribution::Release& release = *found;
    release_ = &release;

    KVN_ASSIGN_OR_RETURN(std::optional<std::string> other_key, row_public_key(library_, release.id, config_.database));
    if (other_key && *other_key != key_text) return fail(std::string(kOtherPublisherRow));

    const fs::path final_dir = library_ / "releases" / fs::path(release.id) / fs::path(release.build_id);
    bool present = false;
    std::error_code ec;
    if (fs::status(final_dir, ec).type() != fs::file_type::not_found && !ec) {
      record("validate", 0, 0);
      auto checked = check_release_folder(final_dir, release);
      if (checked) {
        present = true;
      } else {
        // A real folder that fails its check is kept aside, never deleted,
        // and a fresh copy is installed; a link is not ours to move.
        std::error_code type_ec;
        const bool real_folder = fs::symlink_status(final_dir, type_ec).type() == fs::file_type::directory;
        if (!real_folder || !reject_links_in_path(final_dir)) return fail(checked.error());
        KVN_TRY(set_aside(final_dir));
      }
    }
    if (!present) KVN_TRY(unpack(release, final_dir, transfer));

    record("finalize", 0, 0);
    distribution::Installed installed;
    installed.release = release;
    installed.directory = final_dir.string();
    installed.public_key = std::string(key_text);
    installed.signed_catalog = envelope;
    KVN_TRY(check_library_current());
    KVN_TRY(record_installed_release(library_, installed, config_.database));
    watch("committed");
    record("installed", release.archive_bytes, release.archive_bytes);
    return installed;
  }

 private:
  Status check_library_current() const {
    return config_.library_still_current ? config_.library_still_current(library_) : Status{};
  }
  void watch(std::string_view point) const {
    if (config_.stage_watcher) config_.stage_watcher(point);
  }
  Status check_stop() const {
    if (config_.stop_requested && config_.stop_requested()) return fail(std::string(kInstallStopped));
    return {};
  }
  void record(const char* stage, std::uint64_t received, std::uint64_t total) const {
    write_install_progress(data_dir_, {release_->id, stage, received, total});
    watch(stage);
  }

  Status set_aside(const fs::path& final_dir) const {
    auto reserved = create_unique_folder(library_, kBrokenPrefix);
    if (!reserved) return fail(explained(kSetAsideFailed, reserved.error()));
    const fs::path& aside = *reserved;
    // The name was reserved as an empty folder, which the rename replaces.
    std::error_code ec;
    fs::rename(final_dir, aside, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(aside, ignored);
      return fail(explained(kSetAsideFailed, core::os_error_text(ec)));
    }
    (void)platform::sync_folder(library_);
    return {};
  }

  // Steps 7 to 13: transfer, digest, extraction, check and the one rename.
  Status unpack(const distribution::Release& release, const fs::path& final_dir, const Transfer& transfer) const {
    auto made = create_unique_folder(library_, kTempPrefix);
    if (!made) return fail(explained(kInstallFolderFailed, made.error()));
    TempFolder temp(*made);
    const fs::path part_path = temp.path() / "download.part";
    auto created = platform::OutputFile::create(part_path, /*exclusive=*/true);
    if (!created) return fail(explained(kArchiveStoreFailed, created.error()));
    platform::OutputFile& part = *created;
    DownloadProgress progress(data_dir_, release.id, release.archive_bytes);

    watch("download");
    KVN_TRY(check_stop());
    KVN_ASSIGN_OR_RETURN(std::uint64_t received, transfer(release, part, progress));
    KVN_TRY(check_stop());
    if (auto synced = part.sync(); !synced) return fail(explained(kArchiveStoreFailed, synced.error()));
    if (auto closed = part.close(); !closed) return fail(explained(kArchiveStoreFailed, closed.error()));
    record("verify", received, release.archive_bytes);

    if (received != release.archive_bytes) return fail(std::string(kDownloadDamaged));
    // Hashed and unpacked through one descriptor: whatever is put in
    // download.part's place after this open is never read, and a FIFO or a
    // device there is refused at once rather than waited on.
    const fs::path payload = temp.path() / "payload";
    {
      KVN_ASSIGN_OR_RETURN(ArchiveFile archive, ArchiveFile::open(part_path));
      KVN_ASSIGN_OR_RETURN(std::string digest, archive.sha256());
      if (!same_digest(digest, release.sha256)) return fail(std::string(kDownloadDamaged));

      record("extract", 0, 0);
      KVN_TRY(check_stop());
      KVN_TRY(extract_release_archive(archive, payload, release.manifest_sha256));
    }
    watch("extracted");
    KVN_TRY(check_stop());
    record("validate", 0, 0);
    KVN_TRY(check_release_folder(payload, release));
    KVN_TRY(check_stop());

    // Links first: a planted "releases" link must not get a folder made through it.
    KVN_TRY(reject_links_in_path(final_dir));
    if (auto created = platform::create_owned_folders(final_dir.parent_path()); !created)
      return fail(explained(kPlaceReleaseFailed, created.error()));
    KVN_TRY(reject_links_in_path(final_dir));
    std::error_code ec;
    fs::rename(payload, final_dir, ec);
    if (ec) return fail(explained(kPlaceReleaseFailed, core::os_error_text(ec)));
    (void)platform::sync_folder(final_dir.parent_path());
    watch("placed");
    temp.remove();
    return {};
  }

  const fs::path& library_;
  const fs::path& data_dir_;
  const InstallConfig& config_;
  const distribution::Release* release_ = nullptr;
};

}  // namespace

Result<platform::LockFile> take_install_lock(const fs::path& library_dir) {
  auto lock = platform::LockFile::try_acquire(library_dir / "install.lock");
  if (!lock) return fail(explained(kInstallLockFailed, lock.error()));
  if (!*lock) return fail(std::string(kInstallBusy));
  return std::move(**lock);
}

Result<distribution::Installed> install_cloud_release(const fs::path& library_dir, std::string_view publisher_key,
                                                      const distribution::SignedCatalog& signed_catalog,
                                                      std::string_view release_id, DownloadContext& context,
                                                      const fs::path& data_dir, const InstallConfig& config) {
  KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, verify_signed_catalog(signed_catalog, publisher_key));
  context.stop_requested = config.stop_requested;
  Pipeline pipeline(library_dir, data_dir, config);
  return told_for_drive(library_dir, pipeline.run(
      publisher_key, signed_catalog, catalog, release_id,
      [&](const distribution::Release& release, platform::OutputFile& part, DownloadProgress& progress) {
        return download_release_archive(context, release, part, progress);
      }));
}

Result<distribution::Installed> install_catalog_release(const fs::path& library_dir,
                                                        const records::Connection& connection,
                                                        std::string_view release_id, const fs::path& data_dir,
                                                        const InstallConfig& config) {
  KVN_ASSIGN_OR_RETURN(ConnectedCatalog connected, load_connected_catalog(connection, config.source));
  // The list that load_connected_catalog verified is dropped; the envelope
  // that will be stored is verified once more, and that list is used.
  KVN_ASSIGN_OR_RETURN(distribution::Catalog catalog, verify_signed_catalog(connected.envelope, connection.public_key));
  Pipeline pipeline(library_dir, data_dir, config);
  return told_for_drive(library_dir, pipeline.run(
      connection.public_key, connected.envelope, catalog, release_id,
      [&](const distribution::Release& release, platform::OutputFile& part, DownloadProgress& progress) {
        return fetch_catalog_source(
            connection.source, release.archive,
            [&](std::string_view chunk) -> Status {
              if (config.stop_requested && config.stop_requested()) return fail(std::string(kInstallStopped));
              if (auto written = part.write_all(chunk); !written)
                return fail(explained(kArchiveStoreFailed, written.error()));
              return {};
            },
            release.archive_bytes, [&](std::uint64_t total) { progress.report(total); }, config.source);
      }));
}

}  // namespace kvn::store
