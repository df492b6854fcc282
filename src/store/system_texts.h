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

#include "core/os_error.h"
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

// A library drive that is full, or mounted read-only (as ntfs-3g mounts the
// drive of a hibernated Windows): what happened and what to do, then the
// system's or SQLite's text. Either is told as such wherever writing fails,
// never as a lack of access or as whatever the step was doing.
inline constexpr std::string_view kLibraryDriveFull =
    "На диске с папкой модов нет свободного места. Освободите место на диске и повторите. ";
inline constexpr std::string_view kLibraryDriveReadOnly =
    "Диск с папкой модов подключён только для чтения, записать на него ничего нельзя. "
    "Подключите его с правом записи или выберите другую папку модов в настройках. ";

// A text that already says the drive is full or read-only, or whose system
// text does.
inline bool is_library_drive_full(std::string_view message) {
  return message.starts_with(kLibraryDriveFull) || core::is_disk_full_text(message);
}
inline bool is_library_drive_read_only(std::string_view message) {
  return message.starts_with(kLibraryDriveReadOnly) || core::is_read_only_drive_text(message);
}

// The system's or SQLite's own text inside such a message.
inline std::string_view drive_detail(std::string_view message) {
  for (std::string_view lead : {kLibraryDriveFull, kLibraryDriveReadOnly})
    if (message.starts_with(lead)) return message.substr(lead.size());
  return message;
}

// A drive notice's own text with every path inside `folder` (the library,
// or the folder chosen for it) shown as that folder: the drive refused the
// folder, not the work file written there for a moment.
inline std::string drive_detail_in(std::string_view message, const std::filesystem::path& folder) {
  return core::with_paths_shown_as_folder(std::string(drive_detail(message)), folder);
}

// `message` told as a full or read-only drive of the library in `folder`
// when it is one; otherwise unchanged.
inline std::string library_drive_text(std::string message, const std::filesystem::path& folder) {
  if (is_library_drive_full(message)) return std::string(kLibraryDriveFull) + drive_detail_in(message, folder);
  if (is_library_drive_read_only(message)) return std::string(kLibraryDriveReadOnly) + drive_detail_in(message, folder);
  return message;
}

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
