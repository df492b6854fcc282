/*
 * Settles which executable a launch starts, then checks that it is the build a package expects.
 * select_game_exe takes the first source whose path is an existing file with the edition's name,
 * so one routine serves both games and only the GameEdition values differ. check_game_version
 * judges a chosen path against a package descriptor, by file name first and by SHA-256 after that.
 * Neither keeps state between calls.
 */
#include "runner/game_exe.h"

#include <algorithm>

#include "core/text.h"
#include "platform/windows_folders.h"
#include "runner/script_host.h"
#include "runtime/file_primitives.h"

namespace kvn::runner {

const GameEdition kZaro26Edition{
    .exe_name = "ZARO26.exe",
    .settings_file = "launcher.json",
    .default_location = "Steam/steamapps/common/ZARO 26/ZARO26.exe",
    .wrong_path_message = "Укажите существующий ZARO26.exe.",
    .nothing_found_message = "Укажите --game-exe с путём к ZARO26.exe.",
    .dialog_title = "Выберите ZARO26.exe",
};

const GameEdition kZaro27Edition{
    .exe_name = "ZARO27.exe",
    .settings_file = "launcher-zaro27.json",
    .default_location = "Steam/steamapps/common/OLVO ZARO 27/ZARO27.exe",
    .wrong_path_message = "Укажите существующий ZARO27.exe.",
    .nothing_found_message = "Укажите --game-exe с путём к ZARO27.exe.",
    .dialog_title = "Выберите ZARO27.exe",
};

namespace {

// An existing regular file (a link followed) with this name, ASCII case ignored.
bool is_named_exe(const fs::path& path, std::string_view name) {
  // The error_code overload turns a path that is missing or cannot be examined into false instead
  // of an exception, so a bad candidate simply does not match.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  return core::equals_ignore_ascii_case(runtime::path_text(path.filename()), name);
}

bool is_edition_exe(const fs::path& path, const GameEdition& edition) { return is_named_exe(path, edition.exe_name); }

}  // namespace

bool is_zaro26_exe(const fs::path& path) { return is_named_exe(path, kZaro26Edition.exe_name); }
bool is_zaro27_exe(const fs::path& path) { return is_named_exe(path, kZaro27Edition.exe_name); }

Result<fs::path> select_game_exe(const RunnerArgs& args, const fs::path& product, bool non_interactive,
                                 const GameEdition& edition) {
  // The first --game-exe decides, since each branch below it returns. As the last argument it has
  // no value, and i + 1 == args.size() catches that before args[i + 1] is read.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--game-exe") continue;
    if (i + 1 == args.size()) return fail("--game-exe требует путь.");
    fs::path given(args[i + 1]);
    if (is_edition_exe(given, edition)) return given;
    return fail(std::string(edition.wrong_path_message));
  }

  // The remembered executable; anything unreadable means none.
  if (auto settings = runtime::read_json_file(product / edition.settings_file); settings && settings->is_object()) {
    auto game = settings->find("game");
    if (game != settings->end() && game->is_string()) {
      fs::path remembered(game->get<std::string>());
      // A remembered path that has since gone, or that names the other edition, falls through to
      // the next source without an error.
      if (is_edition_exe(remembered, edition)) return remembered;
    }
  }

  if (auto programs = platform::windows_folder_var("ProgramFiles(x86)")) {
    fs::path fallback = fs::path(*programs) / edition.default_location;
    if (is_edition_exe(fallback, edition)) return fallback;
  }

  if (non_interactive) return fail(std::string(edition.nothing_found_message));
  return pick_exe_file_dialog(std::string(edition.dialog_title), std::string(edition.exe_name));
}

Status check_game_version(const nlohmann::json& descriptor, const fs::path& game_exe) {
  // A descriptor without a text gameVersionId counts as ZARO26; the digest comparison below must
  // still succeed.
  std::string code = "ZARO26";
  if (descriptor.is_object()) {
    auto id = descriptor.find("gameVersionId");
    if (id != descriptor.end() && id->is_string()) code = id->get<std::string>();
  }
  std::string expected;
  if (code == "ZARO26") expected = "ZARO26.exe";
  else if (code == "ZARO27") expected = "ZARO27.exe";
  else return fail("Неизвестная версия игры в бинарном комплекте.");

  if (!game_exe.has_filename() ||
      !core::equals_ignore_ascii_case(runtime::path_text(game_exe.filename()), expected))
    return fail("Для этого комплекта требуется " + expected + ".");
  // Hashing comes after the name check, so a wrongly named file is refused without the cost of a
  // digest.
  KVN_ASSIGN_OR_RETURN(std::string digest, runtime::package_file_sha256(game_exe));
  // Digests are compared without regard to letter case: a packer that
  // wrote upper-case hexadecimal names the same file.
  const nlohmann::json* recorded = nullptr;
  if (descriptor.is_object()) {
    auto it = descriptor.find("gameExeSha256");
    if (it != descriptor.end()) recorded = &*it;
  }
  // A digest that is absent or not text is refused just like a different one, so a package cannot
  // skip this check by leaving it out.
  if (!recorded || !recorded->is_string() ||
      !core::equals_ignore_ascii_case(recorded->get_ref<const std::string&>(), digest))
    return fail(
        "Версия игры отличается от версии сборки мода. Экспортируйте проект заново для установленного обновления "
        "игры.");
  return {};
}

bool has_arg(const RunnerArgs& args, std::string_view wanted) {
  // An empty list has no program name to skip, and begin() + 1 would step past its end. With
  // {"runner", "--play"} the search covers "--play" alone.
  return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(), [&](const auto& a) { return a == wanted; });
}

}  // namespace kvn::runner
