// The package check: manifest and profile rules, listed files against the
// disk (size before hash, so a wrong size fails without reading the file),
// then a bounded walk that proves nothing unlisted lies in the folder.
#include "store/package_check.h"

#include <array>
#include <map>

#include "core/path_text.h"
#include "core/text.h"
#include "core/windows_names.h"
#include "json/repeated_keys.h"
#include "json/value_reader.h"
#include "platform/checked_folder.h"
#include "platform/file_hash.h"
#include "platform/files.h"
#include "store/path_guards.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace {

constexpr std::string_view kNotSelfContained = "Нужен готовый самостоятельный экспорт Play.exe.";
constexpr std::string_view kBadManifestPath = "Некорректный путь в манифесте.";
constexpr std::string_view kLimitsExceeded = "Превышены ограничения комплекта.";
constexpr std::string_view kManifestPath = "Package/manifest.json";

constexpr std::array<std::string_view, 7> kRequiredFiles = {
    "play.exe",
    "play.cmd",
    "package/profile.json",
    "package/direct.json",
    "package/prepared files/prepared.json",
    "install files/live editor/launcher.exe",
    "install files/live editor/zaroliveeditor.dll",
};

// A JSON number written without fraction or exponent and equal to n.
bool is_integer(const nlohmann::json* value, std::uint64_t n) {
  if (!value || !value->is_number_integer()) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == n;
  return value->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value->get<std::int64_t>()) == n;
}

// A member of an object; any key of a non-object counts as absent.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool is_text(const nlohmann::json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_source_or_manager(const std::string& lower) {
  return lower.ends_with(".tarsamod") || lower.ends_with(".tarsaproject") || lower.starts_with("source/") ||
         lower.starts_with("package/mod manager/") || lower.starts_with("[2]") || lower.starts_with("[3]");
}

// The walk below a folder already held: each folder is listed once and each
// folder below it entered through it, so a link anywhere, put there before
// or during the walk, is refused without any path being examined again.
Status walk_held(const platform::CheckedFolder& folder, const std::string& relative_prefix,
                 std::vector<std::string>& found, int depth) {
  if (depth > kMaxPackageDepth || found.size() > kMaxPackageFiles) return fail(std::string(kLimitsExceeded));
  auto entries = folder.list();
  if (!entries) return fail(explained(kPackageFilesFailed, entries.error()));
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.kind == platform::EntryKind::link) return fail(std::string(kLinkRefusedMessage));
    std::string relative = relative_prefix + core::lossy_utf8(entry.name);
    if (entry.kind == platform::EntryKind::directory) {
      auto below = folder.open_folder(entry.name);
      if (!below) return fail(explained(kPackageFilesFailed, below.error()));
      KVN_TRY(walk_held(*below, relative + "/", found, depth + 1));
      continue;
    }
    // Names are joined with "/" as they are: a "\" inside a name on this
    // system stays and makes the name unsafe rather than a separator.
    if (!is_safe_package_path(relative)) return fail("Небезопасный путь в комплекте.");
    found.push_back(std::move(relative));
  }
  return {};
}

// A listed file's size and digest, both from one open of the file below
// the held package folder.
struct ListedFile {
  platform::ReadOnlyFile file;
  std::uint64_t size = 0;
};

Result<ListedFile> open_listed_file(const platform::CheckedFolder& package, const std::string& path) {
  auto file = package.open_file(path);
  if (!file) return fail(explained(kPackageFilesFailed, file.error()));
  auto info = file->regular_info();
  if (!info) return fail(explained(kPackageFilesFailed, info.error()));
  return ListedFile{std::move(*file), info->size};
}

}  // namespace

bool is_safe_relative_path(std::string_view text) {
  if (text.empty()) return false;
  if (text.find('\0') != std::string_view::npos || text.find(':') != std::string_view::npos ||
      text.find('\\') != std::string_view::npos)
    return false;
  if (text.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('/', start);
    std::string_view component = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (component.back() == ' ' || component.back() == '.') return false;
    if (core::is_windows_device_name(component)) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

bool is_safe_package_path(std::string_view text) {
  if (!is_safe_relative_path(text)) return false;
  for (char c : text)
    if (c != '/' && core::is_windows_reserved_character(c)) return false;
  return true;
}

bool is_supported_game_code(std::string_view text) { return text == "ZARO26" || text == "ZARO27"; }

bool has_unlisted_package_file(const std::vector<std::string>& found, const std::set<std::string>& listed) {
  for (const auto& path : found) {
    if (path == kManifestPath) continue;
    if (!listed.contains(core::unicode_lower(path))) return true;
  }
  return false;
}

std::string unlisted_package_files_text(std::string_view first) {
  if (first.empty()) return std::string(kUnlistedPackageFiles);
  return std::string(kUnlistedPackageFiles) + " Например: «" + std::string(first) + "».";
}

namespace {

// The found path the refusal names: the first in byte order that the
// manifest does not list, or that is one of two files differing only in
// letter case and not the one the manifest spells; so the same folder
// always names the same file.
std::string first_unlisted(const std::vector<std::string>& found, const std::set<std::string>& listed,
                           const std::set<std::string>& spelt) {
  std::map<std::string, int> spellings;
  for (const auto& path : found) ++spellings[core::unicode_lower(path)];
  std::string first;
  for (const auto& path : found) {
    if (path == kManifestPath) continue;
    const std::string lower = core::unicode_lower(path);
    const bool extra = !listed.contains(lower) || (spellings[lower] > 1 && !spelt.contains(path));
    if (extra && (first.empty() || path < first)) first = path;
  }
  return first;
}

}  // namespace

Status walk_package_tree(const fs::path& root, const fs::path& folder, std::vector<std::string>& found, int depth) {
  std::string prefix;
  if (folder != root) {
    // The folder's own path below the root, "/"-separated, for its entries.
    for (const auto& part : folder.lexically_relative(root)) prefix += core::lossy_utf8(part.string()) + "/";
  }
  if (depth > kMaxPackageDepth || found.size() > kMaxPackageFiles) return fail(std::string(kLimitsExceeded));
  auto held = platform::CheckedFolder::open(folder);
  if (!held) return fail(explained(kPackageFilesFailed, held.error()));
  return walk_held(*held, prefix, found, depth);
}

Result<nlohmann::json> check_package_manifest(const fs::path& package) {
  KVN_ASSIGN_OR_RETURN(platform::CheckedFolder held, platform::CheckedFolder::open(package));
  return check_package_manifest(held);
}

Result<nlohmann::json> check_package_manifest(const platform::CheckedFolder& package) {
  // The manifest's text is kept: a file entry that names a key twice is
  // refused, which its parsed value (the last one kept) cannot show.
  KVN_ASSIGN_OR_RETURN(std::string manifest_text, package.read_file_capped(kManifestPath, kMetadataCap, kMetadataTooLarge));
  KVN_ASSIGN_OR_RETURN(nlohmann::json manifest, json::parse_value(manifest_text, kMetadataValues));
  KVN_ASSIGN_OR_RETURN(nlohmann::json profile, read_metadata_file(package, "Package/profile.json"));

  const nlohmann::json* direct = member(profile, "directLaunch");
  bool self_contained = is_integer(member(manifest, "schemaVersion"), 1) &&
                        (is_text(member(manifest, "game"), "ZARO26") || is_text(member(manifest, "game"), "ZARO27")) &&
                        is_integer(member(profile, "schemaVersion"), 2) && direct &&
                        is_text(member(*direct, "runtime"), "prepared-hoarfell") && !member(profile, "modFile") &&
                        !member(profile, "managerDirectory");
  if (!self_contained) return fail(std::string(kNotSelfContained));

  const nlohmann::json* files = member(manifest, "files");
  if (!files || !files->is_array()) return fail(std::string(kNoPackageFileList));
  static constexpr std::string_view kEntryKeys[] = {"path", "bytes", "sha256"};
  KVN_TRY(json::refuse_repeated_keys_in_list(manifest_text, "files", kEntryKeys));

  std::set<std::string> listed;
  std::set<std::string> spelt;  // as the manifest writes them, for naming an extra file
  std::uint64_t total = 0;
  for (const auto& entry : *files) {
    const nlohmann::json* path_value = member(entry, "path");
    if (!path_value || !path_value->is_string()) return fail(std::string(kNoPackageFilePath));
    const std::string& path = path_value->get_ref<const std::string&>();
    if (!is_safe_package_path(path)) return fail(std::string(kBadManifestPath));
    std::string lower = core::unicode_lower(path);
    if (!listed.insert(lower).second) return fail(std::string(kBadManifestPath));
    spelt.insert(path);
    if (core::equals_ignore_ascii_case(path, kManifestPath)) return fail(std::string(kBadManifestPath));
    if (is_source_or_manager(lower)) return fail("В комплект попали исходники или Mod Manager.");

    // Opened once through the held folder (a link anywhere below it is
    // refused): the size is the open file's, and so is the content hashed.
    KVN_ASSIGN_OR_RETURN(ListedFile listed_file, open_listed_file(package, path));
    const std::uint64_t size = listed_file.size;
    if (size > UINT64_MAX - total) return fail("Слишком большой комплект.");
    total += size;
    const nlohmann::json* bytes = member(entry, "bytes");
    bool size_matches = bytes && bytes->is_number_unsigned() && bytes->get<std::uint64_t>() == size;
    if (total > kMaxPackageBytes || !size_matches) return fail(std::string(kDamagedPackageFile) + path);

    // Already found regular above: hashed without asking about it again.
    auto digest = platform::regular_file_sha256(listed_file.file);
    if (!digest) return fail(explained(kPackageFilesFailed, digest.error()));
    if (!is_text(member(entry, "sha256"), *digest)) return fail(std::string(kDamagedPackageFile) + path);
  }

  for (auto required : kRequiredFiles)
    if (!listed.contains(std::string(required))) return fail("Нет обязательного файла: " + std::string(required));

  std::vector<std::string> found;
  KVN_TRY(walk_held(package, "", found, 0));
  // Every listed file was opened under its exact name, so the found list
  // holds each of them; one more (the manifest) and nothing else passes. A
  // file that differs from a listed one only in letter case is an extra.
  if (found.size() != listed.size() + 1 || has_unlisted_package_file(found, listed))
    return fail(unlisted_package_files_text(first_unlisted(found, listed, spelt)));
  return manifest;
}

}  // namespace kvn::store
