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

// `what` followed by `message`; the link guard's refusal is already a
// sentence for the player and stays as it is.
inline std::string explained(std::string_view what, std::string message) {
  if (message == platform::kLinkRefusedMessage) return message;
  return std::string(what) + message;
}

}  // namespace kvn::store
