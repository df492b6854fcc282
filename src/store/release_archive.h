// Unpacking a downloaded release archive into a new folder. The archive's
// directory is checked first (entry count, declared sizes, names, links,
// letter-case duplicates, overlapping entry data); only then is the folder
// created and filled, every entry's data checked against its size and
// CRC-32 as it is written. A failure at any point leaves no folder behind.
// An install also names the signed digest of the package's manifest, and
// an archive whose content that manifest does not describe is refused
// before anything is written.
//
//   KVN_TRY(store::extract_release_archive(temp / "download.part", temp / "payload"));
//   KVN_TRY(store::extract_release_archive(opened_archive, temp / "payload", release.manifest_sha256));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/archive_file.h"

namespace kvn::store {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxArchiveEntries = 10000;
inline constexpr std::uint64_t kMaxArchiveBytes = 8ull * 1024 * 1024 * 1024;

inline constexpr std::string_view kTooManyEntries = "В архиве слишком много файлов.";
inline constexpr std::string_view kUnsafeArchive = "Небезопасный или слишком большой архив.";
inline constexpr std::string_view kArchiveSizeOverflow = "Размер архива превышен.";
inline constexpr std::string_view kBadEntrySize = "Повреждённый размер файла в архиве.";

// When the archive cannot be read, the player is told what is wrong with it
// and what its publisher can do, in place of the zip library's own words.
inline constexpr std::string_view kNotZipArchive =
    "Не удалось прочитать архив: файл выпуска — не zip-архив. "
    "Сообщите автору мода, что выпуск нужно упаковать в zip.";
inline constexpr std::string_view kMultiDiskArchive =
    "Не удалось прочитать архив: архив разбит на несколько томов. "
    "Сообщите автору мода, что выпуск нужно упаковать в один zip-архив.";
// `entry` is the name of the entry that showed the fault, `method` the
// number the archive gives its compression method.
[[nodiscard]] std::string unsupported_method_text(std::string_view entry, std::uint16_t method);
[[nodiscard]] std::string encrypted_entry_text(std::string_view entry, bool aes);
// `what` says what is damaged, as a clause ("данные файла «…» …").
[[nodiscard]] std::string damaged_archive_text(std::string_view what);
// What makes an archive readable two ways, for damaged_archive_text: each
// is a fault no archiver writes, and other zip readers would unpack another
// content from the same file than the launcher checked.
inline constexpr std::string_view kTwoDirectoriesWhat =
    "в нём больше одного оглавления, и разные программы распакуют из него разное";
inline constexpr std::string_view kDirectoryGapWhat =
    "оглавление архива кончается не там, где начинается запись о его конце";
inline constexpr std::string_view kZip64DisagreesWhat = "записи о конце архива (zip64 и обычная) говорят разное";
inline constexpr std::string_view kGapBetweenEntriesWhat = "между файлами архива лежат посторонние данные";
// `entry` is the name the launcher reads.
[[nodiscard]] std::string two_names_what(std::string_view entry);
[[nodiscard]] std::string stream_ends_early_what(std::string_view entry);
// The package sits one folder down (the folder was zipped, not its content).
[[nodiscard]] std::string packed_in_folder_text(std::string_view folder);

// `destination` must not exist; its parent must. On success it holds the
// archive's files and folders (no time stamps or permissions applied).
[[nodiscard]] Status extract_release_archive(const fs::path& archive, const fs::path& destination);

// The same from an archive already open. With `manifest_sha256` (the signed
// release's digest of Package/manifest.json), the manifest entry is read
// after the checks, and before the destination is made the archive is
// refused when that entry is missing or not the signed manifest, or when a
// file entry is not listed in it or has another size than it lists.
[[nodiscard]] Status extract_release_archive(const ArchiveFile& archive, const fs::path& destination,
                                             std::string_view manifest_sha256 = {});

}  // namespace kvn::store
