// The small file routines every part of the package runner leans on: the
// atomic JSON writer and the atomic replacement under it, the plain JSON
// reader, the link guard that names the linked part, the resolution of a
// package-relative path, SHA-256 of a file, the sorted listing of a package
// folder, a file name Windows accepts, and the test for the product's own
// editor scripts. Each call stands alone and keeps no state.
//
//   KVN_TRY(write_json_file_atomic(folder / "kvn-install.json", record));
//   KVN_ASSIGN_OR_RETURN(nlohmann::json profile, read_json_file(package / "Package/profile.json"));
//   KVN_ASSIGN_OR_RETURN(fs::path source, resolve_package_path(package, entry.path));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "json/record.h"
#include "runtime/runtime_host.h"

namespace kvn::runtime {

namespace fs = std::filesystem;

// One file of a package listing or manifest.
struct FileRecord {
  std::string path;  // relative to the listed folder, "/"-separated
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
  bool operator==(const FileRecord&) const = default;
};

// Qualified in full: a file that includes this one may have its own `json`.
constexpr auto json_record(kvn::json::Tag<FileRecord>) {
  return kvn::json::record<FileRecord>("FileRecord", kvn::json::required("path", &FileRecord::path),
                                       kvn::json::required("bytes", &FileRecord::bytes),
                                       kvn::json::required("sha256", &FileRecord::sha256));
}

// Attempts of the replacing move, and the pause between two of them.
inline constexpr int kMoveAttempts = 10;
inline constexpr std::chrono::milliseconds kMovePause{50};
// Blocks in which files are hashed.
inline constexpr std::size_t kHashBlockBytes = 65536;
// Largest file read_json_file reads, and the most values it builds from one.
// The runner's JSON files are small records; the largest is a manifest or
// an install record of some thousands of files (about 150 bytes and four
// values each). A value costs far more memory than its text, so the count
// keeps a document at roughly 200 MiB at worst, whatever its shape.
inline constexpr std::uint64_t kMaxJsonFileBytes = 32ull * 1024 * 1024;
inline constexpr std::size_t kMaxJsonValues = 1'000'000;

inline constexpr std::string_view kLinkedPathPrefix = "Ссылки и junction не поддерживаются: ";

// Pretty JSON: two spaces, object keys in ascending byte order, "[]" and
// "{}", no line break after the last bracket.
std::string pretty_json(const nlohmann::json& value);

// Writes the value pretty-printed through replace_file_atomic.
[[nodiscard]] Status write_json_file_atomic(const fs::path& target, const nlohmann::json& value,
                                            const RuntimeHost& host = system_runtime_host());

// Replaces the target with exactly `bytes`: links refused before and after
// the folders are made, a flushed ".kvn-<uuid>.tmp" in the target's folder,
// then a replacing move retried while another program holds the file, then
// the folder flushed. A failed replacement leaves the target as it was and
// no temporary file.
[[nodiscard]] Status replace_file_atomic(const fs::path& target, std::string_view bytes,
                                         const RuntimeHost& host = system_runtime_host());

// The temporary name of one replacement: ".kvn-" + a fresh UUID v4 + ".tmp".
std::string temporary_file_name();

// True for a name temporary_file_name gives (lower-case hexadecimal in the
// 8-4-4-4-12 grouping), the only files the runner may remove as its leftovers.
bool is_temporary_file_name(std::string_view name);

// One JSON value from a whole file (at most kMaxJsonFileBytes and
// kMaxJsonValues): no byte-order mark, only white space after the value, the
// shared reader's nesting limit. The file is opened without blocking and
// must be a regular file (a FIFO in its place fails at once). A read failure
// gives the path, ": " and the system's text.
[[nodiscard]] Result<nlohmann::json> read_json_file(const fs::path& path);

// The file's text and its value, for readers that look at the text again
// (records whose keys must not repeat).
struct JsonDocument {
  std::string text;
  nlohmann::json value;
};
[[nodiscard]] Result<JsonDocument> read_json_document(const fs::path& path);

// Fails with kLinkedPathPrefix + the part of the path (itself or an existing
// ancestor) that is a link. Changes nothing.
[[nodiscard]] Status refuse_linked_path(const fs::path& path);

// root joined with a safe relative text ("\" read as "/"), after the link guard.
[[nodiscard]] Result<fs::path> resolve_package_path(const fs::path& root, std::string_view relative);

// Whether Windows can hold a file under this relative path ("/" or "\"
// between components) as it is spelt: every component is a name Windows
// takes (core::is_windows_file_name). resolve_package_path takes more
// ("...", "a?b"), which the package's own names must not be: they become
// files in the player's Live Editor folder.
[[nodiscard]] bool is_windows_file_path(std::string_view relative);

// SHA-256 as 64 lower-case hexadecimal characters, read in kHashBlockBytes
// blocks from a regular file opened without blocking.
[[nodiscard]] Result<std::string> package_file_sha256(const fs::path& path);

// Every file below the root with size and digest, sorted by path bytes.
[[nodiscard]] Result<std::vector<FileRecord>> list_package_files(const fs::path& root);

// At most 100 characters, no character Windows refuses in a name, trimmed,
// "Mod" when empty, "Mod_" before a device name.
std::string safe_mod_file_name(std::string_view name);

// "lua/autorun/kvn_*.lua" in any letter case, either separator.
bool is_own_autorun_script(std::string_view relative);

// The path as message text (characters that cannot be shown become U+FFFD).
std::string path_text(const fs::path& path);

// Whether anything, a dangling link included, stands at the path.
bool entry_exists(const fs::path& path);
// Whether the path itself is a regular file (a link to one is not).
bool is_plain_file(const fs::path& path);

}  // namespace kvn::runtime
