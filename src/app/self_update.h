// The launcher's self-update: asking the manifest endpoints whether a newer
// launcher is announced, deciding whether its download address is trusted,
// downloading the installer into memory with progress, verifying its minisign
// signature against the built-in key, keeping it in the one-slot
// `UpdateState`, and starting it (after which the launcher ends).
//
//   SelfUpdateConfig config = shipped_self_update_config();
//   KVN_ASSIGN_OR_RETURN(auto info, run_update_check(config));       // nullopt: nothing newer
//   KVN_TRY(run_update_download(config, update_state(), info->version, send_progress));
//   KVN_TRY(run_update_install(config, update_state(), /*confirmed=*/true));   // ends the process
//
// Downloaded bytes are never run unless their signature verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kvn::app {

// Messages.
inline constexpr std::string_view kUpdateSetupFailed = "Не удалось настроить проверку обновлений.";
inline constexpr std::string_view kUpdateCheckFailed =
    "Не удалось проверить обновление. Проверьте подключение к интернету и повторите.";
inline constexpr std::string_view kUpdateUntrusted = "Сервер вернул недопустимый адрес или подпись обновления.";
inline constexpr std::string_view kUpdateDownloadBusy = "Обновление уже скачивается.";
inline constexpr std::string_view kUpdateNothingNew = "Новых обновлений нет.";
inline constexpr std::string_view kUpdateReleaseChanged = "Выпуск изменился. Проверьте обновления ещё раз.";
inline constexpr std::string_view kUpdateDownloadFailed =
    "Загрузка прервана или подпись не прошла проверку. Установленная версия не изменена. Повторите загрузку.";
inline constexpr std::string_view kUpdateConfirm = "Подтвердите установку обновления.";
inline constexpr std::string_view kUpdateCloseGame = "Перед обновлением закройте ZARO 26 и Play.exe.";
inline constexpr std::string_view kUpdateWaitDownload = "Дождитесь завершения загрузки.";
inline constexpr std::string_view kUpdateNotDownloaded = "Сначала скачайте обновление.";
inline constexpr std::string_view kUpdateWaitOperation = "Дождитесь завершения операции с модом.";
inline constexpr std::string_view kUpdateStartFailed =
    "Не удалось запустить установщик. Повторите загрузку или скачайте лаунчер с сайта.";
inline constexpr std::string_view kUpdateInstallAborted = "Установка обновления прервана.";
// Away from Windows with no Windows program host set (KVN_WINDOWS_PROGRAM_HOST).
inline constexpr std::string_view kUpdateNeedsWindows = "Установка обновления возможна только в Windows.";

// Release notes longer than this many code points are cut.
inline constexpr std::size_t kUpdateNotesLimit = 4000;

// Which hosts, scheme and port may serve an installer. The shipped rule is
// https on port 443 with the three built-in hosts; tests give loopback ones.
struct TrustedUpdateHosts {
  std::string distribution_host;  // path "/downloads/launcher/<file>"
  std::string site_host;          // path "/downloads/<file>"
  std::string former_site_host;   // path "/downloads/<file>"
  std::string scheme = "https";
  std::uint16_t port = 443;
};

struct SelfUpdateConfig {
  // Manifest addresses, tried in this order.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file.
  std::string public_key;
  std::string current_version;
  TrustedUpdateHosts trusted;
  // Protocols the HTTP client may use ("https" shipped).
  std::string protocols = "https";
  // A CA bundle to trust instead of the system store.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds download_timeout{std::chrono::seconds(180)};
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_installer_bytes = std::uint64_t{512} << 20;
  std::vector<std::string> installer_switches;
  // Where the temporary installer folder is made; the system's when empty.
  std::optional<std::filesystem::path> temp_root;
  // Whether the game or Play.exe runs; discovery::is_game_running when empty.
  std::function<bool()> game_running;
  // Ends the process after the installer started; std::_Exit(0) when empty.
  std::function<void(int)> end_process;
};

// The built-in settings (builtin/values.h; the version is the build's).
SelfUpdateConfig shipped_self_update_config();

// The reply of the check command.
struct LauncherUpdateInfo {
  std::string current_version;
  std::string version;
  std::string notes;
  bool is_unsigned = true;
};
nlohmann::ordered_json to_json(const LauncherUpdateInfo& info);

// One message of the download's progress channel.
struct UpdateDownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
nlohmann::ordered_json to_json(const UpdateDownloadProgress& progress);

// An announced update, as the manifest gave it.
struct UpdateDescriptor {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  nlohmann::json manifest;
  std::optional<std::chrono::milliseconds> download_timeout;
};

// The verified installer, held only inside the slot.
struct DownloadedUpdate {
  UpdateDescriptor descriptor;
  std::string bytes;
};

// The one-slot self-update state. Only ever try-locked.
class UpdateState {
 public:
  class Guard {
   public:
    explicit Guard(UpdateState& state) : state_(&state), lock_(state.mutex_, std::adopt_lock) {}
    std::optional<DownloadedUpdate>& slot() { return state_->slot_; }

   private:
    UpdateState* state_;
    std::unique_lock<std::mutex> lock_;
  };
  // A guard, or nullopt when another holder has it.
  std::optional<Guard> try_lock();

 private:
  std::mutex mutex_;
  std::optional<DownloadedUpdate> slot_;
};

// The one instance of the process.
UpdateState& update_state();

// --- The operations.

// The descriptor of a newer, trusted update; nullopt when nothing newer is announced.
Result<std::optional<UpdateDescriptor>> check_launcher_update(const SelfUpdateConfig& config);

// Whether `url` is a trusted installer address for `version`. Never fetches.
bool is_trusted_update_url(const TrustedUpdateHosts& trusted, std::string_view url, std::string_view version);

// Verifies a minisign signature (base64 of the signature file, as the
// manifest carries it) of `data` with `public_key` (base64 of the key file).
Status verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data);

// Whether a signature's trusted comment names `file_name` in its "file:" field.
Status trusted_comment_names_file(std::string_view comment, std::string_view file_name);

// An installer's signature as an update needs it: verify_minisign, and the
// trusted comment names the file of the announced address (so an older
// installer, genuinely signed, cannot be passed off as a newer version).
Status verify_update_signature(std::string_view public_key, const UpdateDescriptor& update, std::string_view data);

// Starts the installer and ends the process; returns only on failure.
Status install_downloaded_update(const SelfUpdateConfig& config, DownloadedUpdate update);

// The command bodies.
Result<std::optional<LauncherUpdateInfo>> run_update_check(const SelfUpdateConfig& config);
Status run_update_download(const SelfUpdateConfig& config, UpdateState& state, std::string_view version,
                           const std::function<void(const UpdateDownloadProgress&)>& on_progress);
Status run_update_install(const SelfUpdateConfig& config, UpdateState& state, bool confirmed);

// Release notes cut to their first `limit` code points.
std::string cut_notes(std::string_view notes, std::size_t limit = kUpdateNotesLimit);

}  // namespace kvn::app
