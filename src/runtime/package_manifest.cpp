// Package manifest, profile and launch descriptor checks, step by step in
// the order their messages are reported.
#include "runtime/package_manifest.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

#include "core/os_error.h"
#include "core/text.h"
#include "json/repeated_keys.h"
#include "prepared/prepared_descriptor.h"
#include "runtime/json_equality.h"
#include "runtime/packaged_mod_manager.h"

namespace kvn::runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestPath = "Package/manifest.json";
constexpr std::string_view kBadPackagePath = "Недопустимый путь в комплекте.";
constexpr std::string_view kBadPlayProfile = "Некорректный профиль самостоятельного комплекта Play.exe.";

// A profile member that may name a further mod file, with the words its error message uses for it.
struct OptionalMod {
  std::string_view key;
  std::string_view label;
};
constexpr OptionalMod kOptionalMods[] = {{"worldModFile", "мод баннеров, флагов и шарфов"},
                                         {"kitModFile", "мод форм"}};

// A null pointer gives false here and in is_text, so callers can pass the result of member()
// straight in, and a missing member fails like a wrong one.
bool is_integer(const nlohmann::json* value, std::uint64_t n) {
  return value && json_values_equal(*value, nlohmann::json(n));
}

bool is_text(const nlohmann::json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A text member, or `fallback` when it is missing or not text.
std::string text_or(const nlohmann::json* value, std::string_view fallback) {
  if (value && value->is_string()) return value->get_ref<const std::string&>();
  return std::string(fallback);
}

// Expects a lower-cased path, as KeySet::lower holds it, because the markers are lower case. The
// slash in "source/" limits that test to files inside the folder: "source/a.txt" matches,
// "sources.txt" does not.
bool is_build_or_manager_file(const std::string& lower) {
  return lower.ends_with(".tarsamod") || lower.ends_with(".tarsaproject") || lower.starts_with("source/") ||
         lower.starts_with("package/mod manager/") || lower.starts_with("[2]") || lower.starts_with("[3]");
}

// The listed paths in lower case, for tests that ignore case. The spelling in the manifest is lost
// here, which is why validate_package_manifest keeps a second set with the exact paths.
class KeySet {
 public:
  // False when the path is already there in any letter case: after "Play.exe", "PLAY.EXE" is a
  // repeat.
  bool insert(const std::string& path) { return lower_.insert(core::unicode_lower(path)).second; }
  bool listed(std::string_view path) const { return lower_.contains(core::unicode_lower(path)); }
  const std::set<std::string>& lower() const { return lower_; }

 private:
  std::set<std::string> lower_;
};

// A version 2 profile describes a package that starts through Play.exe alone, so it must name a
// known launch runtime and carry neither mod and manager references nor build files.
Status check_profile_v2(const nlohmann::json& manifest_game, const nlohmann::json& profile, const KeySet& keys) {
  const nlohmann::json* direct = member(profile, "directLaunch");
  const nlohmann::json* runtime = direct ? member(*direct, "runtime") : nullptr;
  const nlohmann::json* version = direct ? member(*direct, "schemaVersion") : nullptr;
  // The prepared runtime is accepted for both games, the legacy one for ZARO27 alone. A ZARO26
  // package with a version 2 profile and "live-editor-legacy" is refused.
  const bool prepared = is_text(runtime, "prepared-hoarfell") && is_integer(version, 2);
  const bool legacy = is_text(&manifest_game, "ZARO27") && is_text(runtime, "live-editor-legacy") &&
                      is_integer(version, 1);
  if (!prepared && !legacy) return fail(std::string(kBadPlayProfile));
  if (member(profile, "modFile") || member(profile, "managerDirectory")) return fail(std::string(kBadPlayProfile));
  for (const std::string& key : keys.lower())
    if (is_build_or_manager_file(key)) return fail("В комплект Play.exe попали файлы сборки или Mod Manager.");
  return {};
}

// A version 1 profile needs a main mod, and it may name the optional ones. Their presence on disk
// is already settled, since each listed path was resolved, measured and hashed before this runs.
Status check_profile_v1(const nlohmann::json& profile, const KeySet& keys) {
  const nlohmann::json* mod = member(profile, "modFile");
  if (!mod || !mod->is_string()) return fail("Нет файла мода в профиле.");
  const std::string& mod_file = mod->get_ref<const std::string&>();
  // The listing test ignores case but the extension test does not: a listed "X.TARSAMOD" is still
  // refused.
  if (!keys.listed(mod_file) || !mod_file.ends_with(".tarsamod")) return fail("Мод отсутствует в описании комплекта.");
  for (const OptionalMod& extra : kOptionalMods) {
    const nlohmann::json* value = member(profile, extra.key);
    if (!value) continue;
    // A value that is not text becomes an empty string, which fails the extension test, so it gets
    // the same message as an unlisted file.
    const std::string text = value->is_string() ? value->get_ref<const std::string&>() : std::string();
    if (!keys.listed(text) || !text.ends_with(".tarsamod"))
      return fail("Файл «" + std::string(extra.label) + "» отсутствует в описании комплекта.");
  }
  return {};
}

// The first 8 bytes and the size of the legacy table database.
Status check_compiled_database(const fs::path& database) {
  const std::string refused =
      database.string() + " не является скомпилированной базой ZARO26. Текстовые таблицы не подходят для запуска.";
  KVN_TRY(refuse_linked_path(database));
  // The deleter closes the file on each of the returns below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(database.c_str(), "rb"), &std::fclose);
  if (!file) return fail(database.string() + ": " + core::os_error_text(errno));
  std::array<unsigned char, 8> head{};
  const std::size_t n = std::fread(head.data(), 1, head.size(), file.get());
  // A short read has two causes: a read error, reported with the system's text, or a file of fewer
  // than 8 bytes.
  if (n < head.size()) {
    if (std::ferror(file.get())) return fail(core::os_error_text(errno));
    return fail("Unexpected end of file");
  }
  static constexpr std::array<unsigned char, 8> kMagic = {0x44, 0x42, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
  std::error_code ec;
  const auto size = fs::file_size(database, ec);
  if (ec) return fail(core::os_error_text(ec));
  // Both conditions count: a 20-byte file with the right first bytes is refused, and so is a large
  // file with other ones.
  if (head != kMagic || size < 32) return fail(refused);
  return {};
}

}  // namespace

Result<std::vector<FileRecord>> read_file_records(const nlohmann::json& list) {
  return kvn::json::read_value<std::vector<FileRecord>>(list);
}

// Goes from the manifest outwards: its header, each listed file, the files found on disk, then the
// profile and what the profile refers to. Later steps read files whose size and digest the earlier
// ones have confirmed, so the order is part of the check.
Result<nlohmann::json> validate_package_manifest(const fs::path& package) {
  const fs::path manifest_path = package / kManifestPath;
  KVN_TRY(refuse_linked_path(manifest_path));
  // The raw text is kept beside the parsed value because the search for repeated keys needs it.
  KVN_ASSIGN_OR_RETURN(JsonDocument document, read_json_document(manifest_path));
  nlohmann::json& manifest = document.value;

  const nlohmann::json* game = member(manifest, "game");
  if (!is_integer(member(manifest, "schemaVersion"), 1) || !(is_text(game, "ZARO26") || is_text(game, "ZARO27")))
    return fail("Неподдерживаемый формат комплекта.");
  // is_text has refused a null pointer, so game can be dereferenced. This reference points into
  // manifest, which must stay unchanged until the return.
  const std::string& game_code = game->get_ref<const std::string&>();
  const nlohmann::json* live_editor = member(manifest, "liveEditor");
  // Without a gameVersionId the editor counts as ZARO26, so a ZARO27 package has to state its
  // version or it fails here.
  if (text_or(live_editor ? member(*live_editor, "gameVersionId") : nullptr, "ZARO26") != game_code)
    return fail("Live Editor в комплекте относится к другой версии игры.");

  // A record that names a key twice ("sha256" wrong, then right) is refused:
  // the parsed value would only keep the last.
  static constexpr std::string_view kRecordKeys[] = {"path", "bytes", "sha256"};
  KVN_TRY(kvn::json::refuse_repeated_keys_in_list(document.text, "files", kRecordKeys));
  const nlohmann::json* files_value = member(manifest, "files");
  // A missing list is passed on as JSON null, so the reader handles it together with lists of the
  // wrong type.
  KVN_ASSIGN_OR_RETURN(std::vector<FileRecord> files, read_file_records(files_value ? *files_value : nlohmann::json()));

  // Record by record, so the first broken record is the one reported; a
  // path repeated in another letter case is refused before it is resolved.
  KeySet keys;
  // Holds the paths as the manifest spells them, for the comparison with the folder listing below.
  std::set<std::string> exact;
  for (const FileRecord& record : files) {
    if (!keys.insert(record.path)) return fail("Повторяющийся файл в комплекте.");
    exact.insert(record.path);
    KVN_ASSIGN_OR_RETURN(fs::path file, resolve_package_path(package, record.path));
    // Every file of the package is listed, so no name Windows cannot hold
    // reaches the runtime installation or the launch.
    if (!is_windows_file_path(record.path)) return fail(std::string(kBadPackagePath));
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return fail(core::os_error_text(ec));
    const std::string damaged = "Файл повреждён или изменён: " + record.path + ". Распакуйте комплект заново.";
    // The size is compared first because it needs no reading: a truncated file is refused before
    // the whole of it is hashed.
    if (size != record.bytes) return fail(damaged);
    KVN_ASSIGN_OR_RETURN(std::string digest, package_file_sha256(file));
    if (digest != record.sha256) return fail(damaged);
  }

  // Names on this file system are case-sensitive: a file that matches a
  // listed path only when case is ignored is another file, so it is unknown.
  KVN_ASSIGN_OR_RETURN(std::vector<FileRecord> listing, list_package_files(package));
  // The loop above shows that what is listed exists; this one shows that nothing else does.
  // Together they make the folder and the manifest match in both directions.
  for (const FileRecord& found : listing) {
    // The manifest cannot contain its own digest, so it is exempt from being listed. The exemption
    // holds for this exact spelling.
    if (found.path == kManifestPath) continue;
    if (!exact.contains(found.path))
      return fail("В комплект добавлен неизвестный файл: " + found.path + ". Распакуйте исходный комплект заново.");
  }
  // Being listed is enough here, since a listed file that is absent or damaged has already ended
  // the check.
  for (std::string_view required : kRequiredPackageFiles)
    if (!keys.listed(required)) return fail("В комплекте отсутствует " + std::string(required) + ".");

  // Read this late on purpose: if the file exists, the listing loop has made sure it is a listed
  // one, so its content matches the manifest's digest.
  KVN_ASSIGN_OR_RETURN(nlohmann::json profile, read_json_file(package / "Package/profile.json"));
  if (text_or(member(profile, "game"), "ZARO26") != game_code)
    return fail("Профиль комплекта относится к другой версии игры.");

  const nlohmann::json* profile_version = member(profile, "schemaVersion");
  // A missing or null version means 1, the same as a written 1. A version such as 3 is refused
  // instead of being read by the nearest rules.
  if (is_integer(profile_version, 2)) {
    KVN_TRY(check_profile_v2(*game, profile, keys));
  } else if (!profile_version || profile_version->is_null() || is_integer(profile_version, 1)) {
    KVN_TRY(check_profile_v1(profile, keys));
  } else {
    return fail("Неизвестная версия профиля комплекта.");
  }

  // Reached by version 1 profiles alone, because check_profile_v2 refuses managerDirectory.
  if (member(profile, "managerDirectory")) {
    KVN_TRY(check_packaged_mod_manager(package, profile));
    // check_packaged_mod_manager looks at the folder and the settings; this loop adds that the
    // manifest covers these manager files by name.
    for (std::string_view name : kManagerFiles)
      if (!keys.listed("Package/Mod Manager/" + std::string(name)))
        return fail("Mod Manager не включён в проверку комплекта: " + std::string(name) + ".");
  }
  if (member(profile, "directLaunch")) {
    // Called for its checks; the descriptor it returns is dropped.
    KVN_TRY(read_direct_launch_descriptor(package, profile));
    for (std::string_view name : kDirectLaunchFiles)
      if (!keys.listed(name)) return fail("Прямой запуск не включён в проверку комплекта: " + std::string(name) + ".");
  }
  // manifest is a reference into document, so without the move the return would copy the whole
  // value.
  return std::move(manifest);
}

// The profile's runtime selects the reader. "prepared-hoarfell" is handed over at once, and
// everything after that is the legacy form, where the profile, direct.json and the files on disk
// must agree.
Result<nlohmann::json> read_direct_launch_descriptor(const fs::path& package, const nlohmann::json& profile) {
  const nlohmann::json* direct = member(profile, "directLaunch");
  if (direct && is_text(member(*direct, "runtime"), "prepared-hoarfell"))
    return read_prepared_launch_descriptor(package, profile);
  if (!direct || !is_integer(member(*direct, "schemaVersion"), 1) ||
      !is_text(member(*direct, "runtime"), "live-editor-legacy") ||
      !is_text(member(*direct, "payload"), "Package/Direct Files"))
    return fail("Неизвестный формат прямого запуска. Этот комплект требует Live Editor.");

  KVN_ASSIGN_OR_RETURN(nlohmann::json descriptor, read_json_file(package / "Package/direct.json"));
  // The game is compared with the profile's, and both default to ZARO26. A descriptor without
  // gameVersionId fits a profile without game, but not one that says ZARO27.
  if (!is_integer(member(descriptor, "schemaVersion"), 1) ||
      !is_text(member(descriptor, "runtime"), "live-editor-legacy") ||
      text_or(member(descriptor, "gameVersionId"), "ZARO26") != text_or(member(profile, "game"), "ZARO26"))
    return fail("Повреждено описание прямого запуска.");
  const nlohmann::json* exe_digest = member(descriptor, "gameExeSha256");
  // Checks the form, 64 hexadecimal digits. No comparison with an installed game takes place here.
  if (!exe_digest || !exe_digest->is_string() || !core::is_hex_of_length(exe_digest->get_ref<const std::string&>(), 64))
    return fail("Комплект не привязан к исполняемому файлу игры.");

  const fs::path direct_files = package / "Package/Direct Files";
  KVN_ASSIGN_OR_RETURN(std::vector<FileRecord> listing, list_package_files(direct_files));
  // The listing is turned into JSON so that it can be compared whole with the descriptor's own
  // list. An added, missing or altered file makes the two differ.
  const nlohmann::json listed = kvn::json::to_value(listing);
  const nlohmann::json* described = member(descriptor, "files");
  if (!json_values_equal(listed, described ? *described : nlohmann::json()))
    return fail("Бинарные файлы прямого запуска повреждены или изменены.");

  const fs::path base = direct_files / "mods/legacy";
  KVN_TRY(check_compiled_database(base / "data/db/tarsa_ng_db.db"));
  // The code is not examined: on an error both tests return false, which ends in the same message
  // as a missing entry.
  std::error_code ec;
  const bool has_loc = fs::is_directory(base / "data/loc", ec);
  const bool has_compobj =
      fs::is_regular_file(base / "dlc/dlc_FootballCompEng/dlc/FootballCompEng/data/compdata/compobj.txt", ec);
  if (!has_loc || !has_compobj) return fail("Прямой запуск не содержит локализацию или структуру турниров.");
  return descriptor;
}

Result<nlohmann::json> read_prepared_launch_descriptor(const fs::path& package, const nlohmann::json& profile) {
  // The launch version follows the profile version: 2 for a version 2 profile, otherwise 1, also
  // when the profile has no version.
  const std::uint64_t expected = is_integer(member(profile, "schemaVersion"), 2) ? 2 : 1;
  const nlohmann::json* direct = member(profile, "directLaunch");
  if (!direct || !is_integer(member(*direct, "schemaVersion"), expected) ||
      !is_text(member(*direct, "runtime"), "prepared-hoarfell") ||
      !is_text(member(*direct, "payload"), "Package/Prepared Files"))
    return fail("Неизвестный формат подготовленного запуска.");
  KVN_ASSIGN_OR_RETURN(nlohmann::json descriptor, read_json_file(package / "Package/direct.json"));
  if (!is_text(member(descriptor, "runtime"), "prepared-hoarfell") ||
      !is_text(member(descriptor, "payload"), "Package/Prepared Files"))
    return fail("Повреждено описание подготовленного запуска.");
  const fs::path prepared_folder = package / "Package/Prepared Files";
  KVN_TRY(refuse_linked_path(prepared_folder));
  KVN_ASSIGN_OR_RETURN(prepared::Prepared record, prepared::validate_prepared_descriptor(prepared_folder));
  // Ties the prepared archives to the mod they were made from. Without it, intact archives of
  // another mod would pass.
  KVN_TRY(check_prepared_mod_source(package, profile, record.mod_sha256));
  return descriptor;
}

// The expected digest has two sources. A version 2 package contains no mod, so its profile states
// the digest; a version 1 package has the mod, and the file itself is hashed.
Status check_prepared_mod_source(const fs::path& package, const nlohmann::json& profile, std::string_view mod_sha256) {
  std::string source;
  if (is_integer(member(profile, "schemaVersion"), 2)) {
    // check_profile_v2 refuses the same members, but this function can be called on a profile that
    // has not been through it.
    if (member(profile, "modFile") || member(profile, "managerDirectory"))
      return fail("Комплект Play.exe не должен зависеть от TET или Mod Manager.");
    const nlohmann::json* direct = member(profile, "directLaunch");
    const nlohmann::json* digest = direct ? member(*direct, "sourceModSha256") : nullptr;
    if (!digest || !digest->is_string() || !core::is_hex_of_length(digest->get_ref<const std::string&>(), 64))
      return fail("Нет контрольной суммы исходного мода для Play.exe.");
    source = digest->get_ref<const std::string&>();
  } else {
    const nlohmann::json* mod = member(profile, "modFile");
    if (!mod || !mod->is_string()) return fail("Нет файла мода.");
    KVN_ASSIGN_OR_RETURN(fs::path file, resolve_package_path(package, mod->get_ref<const std::string&>()));
    KVN_ASSIGN_OR_RETURN(source, package_file_sha256(file));
  }
  if (source != mod_sha256) return fail("Подготовленные архивы относятся к другому файлу мода.");
  return {};
}

}  // namespace kvn::runtime
