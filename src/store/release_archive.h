// Unpacking a downloaded release archive into a new folder. The archive's
// directory is checked first (entry count, declared sizes, names, links,
// letter-case duplicates, overlapping entry data); only then is the folder
// created and filled, every entry's data checked against its size and
// CRC-32 as it is written. A failure at any point leaves no folder behind.
//
//   KVN_TRY(store::extract_release_archive(temp / "download.part", temp / "payload"));
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace kvn::store {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxArchiveEntries = 10000;
inline constexpr std::uint64_t kMaxArchiveBytes = 8ull * 1024 * 1024 * 1024;

inline constexpr std::string_view kTooManyEntries = "В архиве слишком много файлов.";
inline constexpr std::string_view kUnsafeArchive = "Небезопасный или слишком большой архив.";
inline constexpr std::string_view kArchiveSizeOverflow = "Размер архива превышен.";
inline constexpr std::string_view kBadEntrySize = "Повреждённый размер файла в архиве.";

// `destination` must not exist; its parent must. On success it holds the
// archive's files and folders (no time stamps or permissions applied).
[[nodiscard]] Status extract_release_archive(const fs::path& archive, const fs::path& destination);

}  // namespace kvn::store
