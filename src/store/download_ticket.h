// Download tickets: the distribution service's short-lived answer that names
// a release archive's address together with a publisher-signed catalog that
// holds the release. `start_cloud_install` asks for the ticket of one
// release, proves it belongs to a release of the signed catalog and has not
// expired, and hands over to the cloud install pipeline.
//
//   KVN_ASSIGN_OR_RETURN(distribution::Installed installed,
//       store::start_cloud_install(client, library, key, token, release_id, data_dir, config));
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "distribution/catalog.h"
#include "distribution/installed.h"
#include "store/service_client.h"

namespace kvn::store {

namespace fs = std::filesystem;

struct InstallConfig;

inline constexpr std::string_view kBadReleaseId = "Неверный идентификатор выпуска.";
inline constexpr std::string_view kNoTicketSignature = "Отсутствует подпись выпуска.";
inline constexpr std::string_view kNotInSignedCatalog = "Выпуск отсутствует в подписанном каталоге.";
inline constexpr std::string_view kCheckClock = "Проверьте часы компьютера.";
inline constexpr std::string_view kTicketMismatch = "Ссылка не соответствует подписанному выпуску или истекла.";
inline constexpr std::string_view kNoDownloadLink = "Нет ссылки скачивания.";

// What the archive transfer needs to fetch fresh tickets on its retries.
// Only the current archive address changes during a transfer. The session
// token is zeroed when the context goes away.
// An install asked to stop (the launcher's window was closed); its work
// folder is removed on the way out.
inline constexpr std::string_view kInstallStopped = "Установка остановлена: лаунчер закрыт.";

struct DownloadContext {
  ApiClient* client = nullptr;
  std::string release_id;
  std::string session_token;
  std::string publisher_key;
  std::string archive_address;
  // Asked after every stored chunk: true ends the transfer with
  // kInstallStopped (the install was asked to stop). Empty: never asked.
  std::function<bool()> stop_requested;

  DownloadContext() = default;
  DownloadContext(const DownloadContext&) = delete;
  DownloadContext& operator=(const DownloadContext&) = delete;
  ~DownloadContext();
};

// The ticket request: POST /v1/releases/<id>/download-ticket with the token
// as bearer token and no body; the id enters the path as received.
// `no_answer` as for api_request.
[[nodiscard]] Result<nlohmann::json> request_download_ticket(ApiClient& client, std::string_view release_id,
                                                             const std::string& session_token,
                                                             bool* no_answer = nullptr);

// Whether a JSON value is a non-negative integer (no fraction, no exponent)
// equal to `expected`.
[[nodiscard]] bool is_unsigned_equal(const nlohmann::json& value, std::uint64_t expected);
// Whether a member is a string equal to `expected`, character for character.
[[nodiscard]] bool is_text_member(const nlohmann::json& object, const char* key, std::string_view expected);

// Seconds since 1970-01-01 00:00 UTC, fractions dropped; "Проверьте часы
// компьютера." for a clock set before that moment.
[[nodiscard]] Result<std::int64_t> whole_seconds_since_epoch(std::chrono::system_clock::time_point now);

// The ticket's signed catalog, verified, and the release of the requested
// id in it, once the ticket's own fields matched that release.
struct CheckedTicket {
  distribution::SignedCatalog signed_catalog;
  distribution::Release release;
  std::string download_url;  // the accepted address, normalised
};

// Every check of a first ticket, in order: signedCatalog, its signature,
// the first release of exactly this id, the clock, releaseId, sha256,
// archiveBytes, expiresAt above the current second, downloadUrl as text,
// then the address on the service's own origin.
[[nodiscard]] Result<CheckedTicket> check_download_ticket(const ApiClient& client, const nlohmann::json& ticket,
                                                          std::string_view release_id, std::string_view publisher_key,
                                                          std::chrono::system_clock::time_point now);

// Asks for the ticket, checks it and runs install_cloud_release.
[[nodiscard]] Result<distribution::Installed> start_cloud_install(ApiClient& client, const fs::path& library_dir,
                                                                  std::string_view publisher_key,
                                                                  const std::string& session_token,
                                                                  std::string_view release_id, const fs::path& data_dir,
                                                                  const InstallConfig& config);

}  // namespace kvn::store
