// The sentences the store puts before a system's or a library's own text
// (an errno description, the zip library's words) when an install step
// fails, so that the player reads what failed in Russian and the details
// as the system gave them:
//
//   return fail(store::explained(store::kArchiveReadFailed, core::os_error_text(errno)));
//   -> "Не удалось прочитать архив: No such file or directory (os error 2)"
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace kvn::store {

inline constexpr std::string_view kArchiveReadFailed = "Не удалось прочитать архив: ";
inline constexpr std::string_view kArchiveUnpackFailed = "Не удалось распаковать архив: ";
inline constexpr std::string_view kArchiveStoreFailed = "Не удалось сохранить архив: ";
inline constexpr std::string_view kLibraryFolderFailed = "Не удалось создать папку модов: ";
inline constexpr std::string_view kInstallLockFailed = "Не удалось открыть файл блокировки установки: ";
inline constexpr std::string_view kInstallFolderFailed = "Не удалось создать временную папку установки: ";
inline constexpr std::string_view kPlaceReleaseFailed = "Не удалось переместить мод в библиотеку: ";
inline constexpr std::string_view kSetAsideFailed = "Не удалось убрать повреждённую копию мода: ";
inline constexpr std::string_view kPackageFilesFailed = "Не удалось проверить файлы комплекта: ";
// Followed by the launcher data folder, ": " and the system's text.
inline constexpr std::string_view kDataFolderWriteFailed = "Не удалось записать в папку данных лаунчера ";
// Followed by the release folder, then kProgramsNotAllowed where the drive
// forbids starting programs (a noexec mount), then the system's text.
inline constexpr std::string_view kPlayStartFailed = "Не удалось запустить Play.exe из папки ";
inline constexpr std::string_view kProgramsNotAllowed =
    "с этого диска запускать программы нельзя. Перенесите библиотеку модов на другой диск в настройках лаунчера. ";

// `what` followed by `message`; the link guard's refusal is already a
// sentence for the player and stays as it is.
inline std::string explained(std::string_view what, std::string message) {
  if (message == platform::kLinkRefusedMessage) return message;
  return std::string(what) + message;
}

// A write into the launcher data folder that failed: which folder, then
// the system's text.
inline std::string data_folder_write_failed(const std::filesystem::path& folder, std::string message) {
  if (message == platform::kLinkRefusedMessage) return message;
  return std::string(kDataFolderWriteFailed) + folder.string() + ": " + message;
}

}  // namespace kvn::store
