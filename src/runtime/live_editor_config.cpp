// Live Editor's folder, build recognition and the `launcher` edit of
// le_config.json. The configuration is read once, when the plan is made, so
// what is written derives from the file as it was before the install.
#include "runtime/live_editor_config.h"

#include <system_error>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/text.h"
#include "json/value_reader.h"
#include "platform/read_only_file.h"
#include "runtime/file_primitives.h"
#include "runtime/json_equality.h"

namespace kvn::runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnsupportedGame = "Неподдерживаемая версия игры.";
constexpr std::string_view kBadStructure =
    "KVN_RUNTIME_CONFIG: Некорректная структура настроек Live Editor. Существующие настройки сохранены.";
constexpr std::string_view kUnsupportedBuild =
    "KVN_RUNTIME_UNSUPPORTED: Для автоматической настройки этой версии Live Editor требуется обновление мода от автора.";

bool is_known_game(std::string_view game) { return game == "ZARO26" || game == "ZARO27"; }

// Another game gets an empty span, so no build is ever recognized for it.
std::span<const LiveEditorBuild> builds_of(const LiveEditorBuilds& builds, std::string_view game) {
  if (game == "ZARO26") return builds.zaro26;
  if (game == "ZARO27") return builds.zaro27;
  return {};
}

// Takes the pointer member() returns, so a missing value is simply false, as are an empty text and
// a folder that cannot be examined.
bool names_existing_folder(const nlohmann::json* value) {
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return false;
  std::error_code ec;
  return fs::is_directory(fs::path(value->get_ref<const std::string&>()), ec);
}

enum class ReadOutcome { read, not_found };

// The whole file, or not found (the missing file or folder family). The
// file is opened without blocking and read only when it is a regular file:
// a FIFO in its place must not hold the runner (and its lock) for good.
Result<ReadOutcome> read_config_bytes(const fs::path& path, std::string& bytes) {
  const std::string prefix = "KVN_RUNTIME_CONFIG: Не удалось прочитать настройки запуска: ";
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  // Only a missing path counts as not found. Other errors go on to the read and fail there;
  // otherwise an unreadable file would be treated as absent and settings would be planned from
  // nothing. `bytes` is untouched when not found.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return ReadOutcome::not_found;
  auto read = platform::read_regular_file_capped(path, kMaxEditorConfigBytes, /*refuse_final_link=*/false);
  if (!read) return fail(prefix + read.error());
  if (read->over_cap) return fail(prefix + "файл больше 4 МиБ");
  bytes = std::move(read->bytes);
  return ReadOutcome::read;
}

}  // namespace

// A key for comparison only, not for opening files: "C:/Live/Mods/" and "c:\live\mods" both give
// "c:\live\mods".
std::string path_compare_key(const fs::path& path) {
  std::string text = core::lossy_utf8(path.string());
  std::replace(text.begin(), text.end(), '/', '\\');
  while (text.ends_with('\\')) text.pop_back();
  return core::unicode_lower(text);
}

Result<fs::path> resolve_live_editor_layout(const nlohmann::json& registry, std::string_view system_drive,
                                            std::string_view game) {
  if (!is_known_game(game)) return fail(std::string(kUnsupportedGame));
  // The game check above guarantees six characters, so "ZARO26" gives "26".
  const std::string edition(game.substr(4));
  std::string root(system_drive);
  // "C:" needs its separator: "C:ZARO 26 Live Editor" would mean a path relative to the drive's
  // current folder.
  if (root.ends_with(':')) root += "\\";
  const std::string name = "ZARO " + edition + " Live Editor";
  std::string fallback;
  if (root.empty()) {
    fallback = name;
  } else if (core::is_path_separator(root.back())) {
    fallback = root + name;
  } else {
    fallback = root + "/" + name;
  }

  const nlohmann::json* data = member(registry, "data");
  // The registry's folder wins only if it exists; otherwise the default on the system drive is
  // used, whether or not that exists.
  const std::string folder = names_existing_folder(data) ? data->get_ref<const std::string&>() : fallback;
  KVN_TRY(refuse_linked_path(folder));
  // Applied to the registry's text and the fallback alike. With an empty system drive the fallback
  // is a bare name, not an absolute path.
  if (!core::path_text_is_absolute(folder) || !core::path_text_has_final_name(folder) ||
      core::path_text_has_parent_component(folder) || !core::parent_path_text(folder))
    return fail("KVN_RUNTIME_LAYOUT: Недопустимая папка компонентов запуска.");

  const nlohmann::json* mods = member(registry, "mods");
  // A mods entry that is absent or names no existing folder is ignored. An existing one must be
  // the "mods" folder inside the chosen folder; the keys make letter case, slash direction and
  // trailing separators irrelevant.
  if (names_existing_folder(mods) &&
      path_compare_key(mods->get_ref<const std::string&>()) != path_compare_key(folder + "\\mods"))
    return fail(
        "KVN_RUNTIME_LAYOUT: Live Editor использует отдельную нестандартную папку модов. Существующая установка "
        "сохранена; передайте диагностику поддержке.");
  return fs::path(folder);
}

// Both digests must match the same table entry; a launcher from one build with a library from
// another is not recognized. The length test keeps an empty or cut digest from matching.
bool identify_live_editor_build(std::string_view game, std::string_view launcher_sha256, std::string_view dll_sha256,
                                const LiveEditorBuilds& builds) {
  if (launcher_sha256.size() != 64 || dll_sha256.size() != 64) return false;
  for (const LiveEditorBuild& build : builds_of(builds, game))
    if (core::equals_ignore_ascii_case(launcher_sha256, build.launcher_sha256) &&
        core::equals_ignore_ascii_case(dll_sha256, build.dll_sha256))
      return true;
  return false;
}

// Makes the plan without writing anything. The parsed configuration travels in the plan, and
// write_live_editor_config later works from that copy instead of reading the file again.
Result<EditorConfigPlan> configure_live_editor(const fs::path& package, const fs::path& live_editor,
                                               std::optional<bool> disclaimer, std::string_view game,
                                               const LiveEditorBuilds& builds) {
  const fs::path config = live_editor / "le_config.json";
  KVN_TRY(refuse_linked_path(config));
  std::string bytes;
  KVN_ASSIGN_OR_RETURN(ReadOutcome outcome, read_config_bytes(config, bytes));
  std::optional<nlohmann::json> previous;
  if (outcome == ReadOutcome::read) {
    auto parsed = json::parse_value(bytes, kMaxEditorConfigValues);
    if (!parsed)
      return fail(
          "KVN_RUNTIME_CONFIG: Настройки Live Editor повреждены. Файл сохранён без изменений; передайте диагностику "
          "поддержке.");
    previous = std::move(*parsed);
  }

  const fs::path editor = package / "Install Files/Live Editor";
  if (!is_known_game(game)) return fail(std::string(kUnsupportedGame));
  KVN_ASSIGN_OR_RETURN(std::string launcher, package_file_sha256(editor / "Launcher.exe"));
  bool launcher_known = false;
  // This asks only whether the launcher occurs in some pair, so an unknown one is refused before
  // the library is hashed. The pair itself is checked below.
  for (const LiveEditorBuild& build : builds_of(builds, game))
    launcher_known = launcher_known || (launcher.size() == 64 && core::equals_ignore_ascii_case(launcher, build.launcher_sha256));
  if (!launcher_known) return fail(std::string(kUnsupportedBuild));
  KVN_ASSIGN_OR_RETURN(std::string dll, package_file_sha256(editor / "ZAROLiveEditor.DLL"));
  if (!identify_live_editor_build(game, launcher, dll, builds)) return fail(std::string(kUnsupportedBuild));

  // A trial run whose result is dropped: settings that cannot be edited are reported now, before
  // write_live_editor_config repeats the same edit.
  KVN_TRY(edit_live_editor_config(previous, disclaimer, game));
  return EditorConfigPlan{std::string(game), std::move(previous), disclaimer};
}

Result<nlohmann::json> edit_live_editor_config(const std::optional<nlohmann::json>& previous,
                                               std::optional<bool> disclaimer, std::string_view game) {
  // Works on a copy, so `previous` stays available for comparison and backup. No previous file
  // means starting from an empty object.
  nlohmann::json root = previous ? *previous : nlohmann::json::object();
  if (!root.is_object()) return fail(std::string(kBadStructure));
  auto found = root.find("launcher");
  if (found == root.end()) {
    root["launcher"] = nlohmann::json::object();
  } else if (!found->is_object()) {
    return fail(std::string(kBadStructure));
  }
  nlohmann::json& launcher = root["launcher"];

  struct TypedKey {
    std::string_view key;
    bool text;
  };
  // All four fields are checked before the first is changed. A missing field is accepted; one of
  // the wrong type is refused, not overwritten.
  for (const TypedKey& typed : {TypedKey{"auto_inject", false}, TypedKey{"no_mods", false}, TypedKey{"params", true},
                                TypedKey{"show_disclaimer_msg", false}}) {
    const nlohmann::json* value = member(launcher, typed.key);
    if (value && !(typed.text ? value->is_string() : value->is_boolean()))
      return fail("KVN_RUNTIME_CONFIG: Некорректное поле launcher." + std::string(typed.key) +
                  ". Существующие настройки сохранены.");
  }
  launcher["auto_inject"] = true;
  launcher["no_mods"] = false;
  launcher["params"] = "";
  // This list and game_proc_name below are changed only where the file already has them; they are
  // not added.
  if (launcher.contains("dlls")) launcher["dlls"] = nlohmann::json::array({"ZAROLiveEditor.DLL"});
  if (!is_known_game(game)) return fail(std::string(kUnsupportedGame));
  if (launcher.contains("game_proc_name")) launcher["game_proc_name"] = std::string(game) + ".exe";
  // Without a value the player's own setting, or its absence, is kept.
  if (disclaimer) launcher["show_disclaimer_msg"] = *disclaimer;
  return root;
}

Status write_live_editor_config(const fs::path& live_editor, const EditorConfigPlan& plan, const RuntimeHost& host) {
  KVN_ASSIGN_OR_RETURN(nlohmann::json edited, edit_live_editor_config(plan.previous, plan.disclaimer, plan.game));
  if (plan.previous) {
    // When the edit changes nothing, neither the backup nor the configuration is written.
    if (json_values_equal(edited, *plan.previous)) return {};
    const fs::path backup = live_editor / kFirstRunBackup;
    KVN_TRY(refuse_linked_path(backup));
    // An existing backup is never overwritten, so later runs keep the first one. It is written
    // before the configuration, and a failure here returns with the settings still unchanged.
    if (!entry_exists(backup)) KVN_TRY(write_json_file_atomic(backup, *plan.previous, host));
  }
  if (auto written = write_json_file_atomic(live_editor / "le_config.json", edited, host); !written)
    return fail("KVN_RUNTIME_CONFIG: Не удалось сохранить настройки запуска: " + written.error());
  return {};
}

}  // namespace kvn::runtime
