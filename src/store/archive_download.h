// The resumable transfer of a cloud release's archive into download.part,
// byte-exact to the size the signed catalog promises. Up to three attempts;
// before the second and the third a fresh download ticket is fetched (its
// address is short-lived), proved to vouch for the very same release, and
// the transfer goes on with a range request from the first missing byte.
// An answer that looks like another file is refused at once, never retried.
//
//   store::DownloadProgress progress(data_dir, release.id, release.archive_bytes);
//   KVN_ASSIGN_OR_RETURN(std::uint64_t stored, store::download_release_archive(context, release, part, progress));
#pragma once

#include <cstdint>

#include "core/result.h"
#include "distribution/release.h"
#include "platform/files.h"
#include "store/download_ticket.h"
#include "store/install_progress.h"

namespace kvn::store {

inline constexpr std::size_t kArchiveReadBytes = 131072;
inline constexpr int kArchiveAttempts = 3;

inline constexpr std::string_view kNoRetrySignature = "Нет подписи повторной загрузки.";
inline constexpr std::string_view kReleaseChanged = "Выпуск изменился. Повторите скачивание из обновлённого каталога.";
inline constexpr std::string_view kWrongArchivePart =
    "Доступ изменился или сервер вернул неверную часть архива. Обновите каталог.";
inline constexpr std::string_view kArchiveTooLong = "Архив превышает подписанный размер.";
inline constexpr std::string_view kArchiveNotStored = "Не удалось сохранить архив. Проверьте свободное место.";
inline constexpr std::string_view kThreeAttemptsFailed =
    "Соединение прервано после трёх попыток. Установленная версия сохранена; повторите скачивание после "
    "восстановления интернета.";

// Checks a fresh ticket of a retry against the release being transferred
// and answers its accepted address: signedCatalog, its signature, the
// release found unchanged in it, releaseId, sha256, archiveBytes, then
// downloadUrl. expiresAt is not looked at.
[[nodiscard]] Result<std::string> check_fresh_ticket(const ApiClient& client, const nlohmann::json& ticket,
                                                     const distribution::Release& release,
                                                     std::string_view release_id, std::string_view publisher_key);

// `part` is empty and open for writing; the caller flushes and closes it.
// Answers the bytes stored (the release's archiveBytes on success).
[[nodiscard]] Result<std::uint64_t> download_release_archive(DownloadContext& context,
                                                             const distribution::Release& release,
                                                             platform::OutputFile& part, DownloadProgress& progress);

}  // namespace kvn::store
