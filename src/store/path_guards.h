// The guards the store runs before it touches a file of mod data, of the
// library or of its own state: the link guard, the streamed SHA-256 of a
// file and the capped reader of a package's small JSON files. All three keep
// no state and write nothing.
//
//   KVN_TRY(store::reject_links_in_path(target));
//   KVN_ASSIGN_OR_RETURN(std::string digest, store::file_sha256(archive));
//   KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, store::read_metadata_file(package / "Package/manifest.json"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/checked_folder.h"
#include "platform/file_hash.h"
#include "platform/files.h"

namespace kvn::store {

namespace fs = std::filesystem;

// The one link guard lives in the platform layer (it knows what a link is on
// each system); the store names it here so its callers need one header.
using platform::file_sha256;
using platform::kLinkRefusedMessage;
using platform::reject_links_in_path;

// Largest manifest or profile that read_metadata_file accepts.
inline constexpr std::uint64_t kMetadataCap = 8 * 1024 * 1024;
inline constexpr std::string_view kMetadataTooLarge = "Слишком большой файл метаданных.";
// Most JSON values a manifest or profile may hold. The largest is the
// manifest of a package at the walk's 10,000 files, four values per file
// entry; a value costs up to about 160 bytes of memory however short its
// text, so the count keeps any metadata file under some 16 MB parsed.
inline constexpr std::size_t kMetadataValues = 100'000;

// One JSON value from a small file: links on the path refused, a file over
// 8 MiB refused from its reported size before any byte is read, then parsed
// as one document (nesting capped, at most kMetadataValues values, only
// whitespace after the value). The value's shape is the caller's to check.
[[nodiscard]] Result<nlohmann::json> read_metadata_file(const fs::path& path);
// The same for a file below a folder already held open (links below it refused).
[[nodiscard]] Result<nlohmann::json> read_metadata_file(const platform::CheckedFolder& folder, std::string_view relative);

}  // namespace kvn::store
