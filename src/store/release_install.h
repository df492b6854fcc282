// The release install pipeline: one release of a verified catalog becomes a
// folder releases/<id>/<buildId> in the mods library and a current row of
// library.sqlite, or nothing changes at all. Two entries share every step
// but where the signed catalog comes from and how the archive travels:
// `install_cloud_release` (a download ticket's catalog, the resumable
// transfer) and `install_catalog_release` (a connected publisher catalog,
// read again from its source).
//
// Crash safety: everything is made inside a ".install-XXXXXX" folder of the
// library, the package reaches its final place by one rename, and the row
// is written in one transaction afterwards. A process killed at any point
// leaves the old row or the new one, never a half-written release folder;
// leftovers are removed by the next install while it holds install.lock,
// and by the window's start when no one holds it (library_leftovers.h).
//
//   store::InstallConfig config;           // built-in settings unless a test says otherwise
//   KVN_ASSIGN_OR_RETURN(auto installed, store::install_catalog_release(library, connection, id, data_dir, config));
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/files.h"
#include "distribution/catalog.h"
#include "distribution/installed.h"
#include "records/connection.h"
#include "store/builtin_settings.h"
#include "store/catalog_source.h"
#include "store/download_ticket.h"
#include "store/library_db.h"
#include "store/service_client.h"

namespace kvn::store {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstallBusy = "Установка уже выполняется.";
inline constexpr std::string_view kReleaseWithdrawn = "Выпуск снят с публикации. Обновите каталог.";
inline constexpr std::string_view kDownloadDamaged =
    "Загрузка повреждена. Установленная версия сохранена; повторите скачивание.";
inline constexpr std::string_view kLibraryPathNotUtf8 =
    "Путь библиотеки модов нельзя записать в библиотеку: он не в кодировке UTF-8.";

// What an install uses of the world. The shipped launcher takes the
// defaults; tests point them at their own service, key, clock and watcher.
struct InstallConfig {
  ServiceConfig service;
  std::string publisher_key = std::string(builtin::kCatalogPublisherKey);
  SourceFetchConfig source;
  LibraryDbOptions database;
  // The wall clock of the ticket's expiry test.
  std::function<std::chrono::system_clock::time_point()> now = &std::chrono::system_clock::now;
  // Called at every stage boundary with the stage's name ("locked",
  // "download", "verify", "extract", "extracted", "validate", "placed",
  // "finalize", "committed", "installed"), after that stage's progress
  // record was written. Tests stop the process there.
  std::function<void(std::string_view point)> stage_watcher;
  // Asked with install.lock held, before anything in the library changes and
  // again before the row is written: whether the library folder is still the
  // one the launcher uses. The folder was chosen before the lock was taken,
  // and another process may have moved the library meanwhile. Empty: not asked.
  std::function<Status(const fs::path& library_dir)> library_still_current;
  // The caller already holds install.lock of the library folder it passes
  // (taken with take_install_lock before it wrote or asked for anything),
  // so the pipeline does not take it again.
  bool install_lock_held = false;
  // Asked at every stage boundary and after every stored chunk of the
  // transfer, up to the rename that puts the package in place (after it,
  // finishing is quicker than stopping): true ends the install with
  // kInstallStopped (download_ticket.h), its work folder removed as on any
  // failure. Empty: never asked.
  std::function<bool()> stop_requested;
};

// Takes install.lock of a library folder (which must exist): a second
// install of the same library is refused with kInstallBusy while the lock
// is held.
[[nodiscard]] Result<platform::LockFile> take_install_lock(const fs::path& library_dir);

// The cloud entry: the ticket's signed catalog (verified again here with
// the publisher key) and the resumable transfer of `context`.
[[nodiscard]] Result<distribution::Installed> install_cloud_release(const fs::path& library_dir,
                                                                    std::string_view publisher_key,
                                                                    const distribution::SignedCatalog& signed_catalog,
                                                                    std::string_view release_id,
                                                                    DownloadContext& context, const fs::path& data_dir,
                                                                    const InstallConfig& config = {});

// The connected entry: catalog.json read again from the connection's
// source and verified twice with its key; the archive read from the same
// source.
[[nodiscard]] Result<distribution::Installed> install_catalog_release(const fs::path& library_dir,
                                                                      const records::Connection& connection,
                                                                      std::string_view release_id,
                                                                      const fs::path& data_dir,
                                                                      const InstallConfig& config = {});

}  // namespace kvn::store
