// The game folder check. Every file system question is asked with an error
// code: an error is a missing finding, never a failure of the check.
#include "discovery/game_folder_check.h"

#include <algorithm>
#include <filesystem>

#include "core/editions.h"
#include "core/path_text.h"
#include "core/text.h"
#include "discovery/builtin_settings.h"
#include "discovery/outside_files.h"
#include "discovery/title_update_feed.h"
#include "platform/environment.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

namespace {

// Decides whether a folder holds a given edition and how strongly the evidence supports it.
// validate_game_folder cleans the input, settles on a folder and then asks the helpers here about
// the executable, the marker files, the folder name and the Steam id. Findings add points and an
// evidence sentence, while validity rests on the executable and markers alone. The helpers hold no
// state and report file system errors as plain negative answers, so callers need no error path.
std::string file_name_text(const fs::path& path) { return core::lossy_utf8(path.filename().native()); }

// The whole name must match, extension included; only ASCII letters are compared without case.
bool named_like(std::string_view name, std::string_view executable) {
  return name.size() == executable.size() && core::equals_ignore_ascii_case(name, executable);
}

// The path can be queried, links followed.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

bool path_is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

bool path_is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

// The two flags are kept apart to choose the message: no such name means the executable is
// missing, a name without acceptance means the install looks incomplete. accepted is never set
// without name_matched.
struct ExecutableFinding {
  bool name_matched = false;
  bool accepted = false;
};

// Lists the folder instead of opening the name directly, so a differently cased name is also found
// on a case-sensitive file system. The first entry with a matching name decides, whether or not it
// is accepted.
ExecutableFinding find_executable(const fs::path& folder, std::string_view executable) {
  ExecutableFinding finding;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return finding;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path entry = it->path();
    if (!named_like(file_name_text(entry), executable)) continue;
    finding.name_matched = true;
    std::error_code entry_ec;
    fs::file_status status = fs::status(entry, entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) return finding;
    std::uintmax_t size = fs::file_size(entry, entry_ec);
    // The error must be tested as well as the size: on failure file_size returns the largest
    // uintmax_t, which would pass the minimum.
    finding.accepted = !entry_ec && size >= kMinimumExecutableSize;
    return finding;
  }
  return finding;
}

// steam_appid.txt holds the id, NULs and white space around it ignored.
bool steam_app_id_matches(const fs::path& folder, std::string_view app_id) {
  auto text = read_outside_text(folder / "steam_appid.txt", {.cap = builtin::kGameFileCap, .refuse_link = false});
  if (!text) return false;
  std::string_view t = *text;
  while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  // NULs go first because they would shield white space from the trim: the id followed by a
  // newline and a NUL still matches. The comparison is exact after that.
  return core::unicode_trim(t) == app_id;
}

GamePathCheck empty_answer(std::string_view input) {
  GamePathCheck check;
  check.input_path = std::string(input);
  return check;
}

}  // namespace

// The first text is shown in the evidence, the second is looked up with slashes that work on every
// platform. Presence is enough; whether a marker is a file or a folder is not tested.
const std::vector<GameFolderMarker>& game_folder_markers() {
  static const std::vector<GameFolderMarker> markers = {
      {"Data\\initfs_Win32", "Data/initfs_Win32"},
      {"Data\\layout.toc", "Data/layout.toc"},
      {"Data\\Win32", "Data/Win32"},
      {"Patch", "Patch"},
      {"Core", "Core"},
      {"OlvoAntiCheat.cfg", "OlvoAntiCheat.cfg"},
      {"Runtime_Win64_retail.BuildSettings", "Runtime_Win64_retail.BuildSettings"},
  };
  return markers;
}

GamePathCheck validate_game_folder(std::string_view input, int edition) {
  return validate_game_folder(input, edition, default_title_update_feed());
}

// Early returns leave confidence, evidence and resolved_path unset. Once a real folder is reached,
// the full scoring runs and resolved_path is filled even if the verdict is negative, so callers
// must look at valid and not at the path.
GamePathCheck validate_game_folder(std::string_view input, int edition_number, TitleUpdateFeed& feed) {
  const core::Edition& edition = core::edition(edition_number);
  GamePathCheck check = empty_answer(input);

  std::string cleaned = core::clean_input_path(input, platform::env_text);
  if (cleaned.empty()) {
    check.message = "Укажите папку, в которой установлен " + std::string(edition.display_name) + ".";
    return check;
  }

  // A NUL ends the path for the system: what would be checked is not the
  // folder the text names, so such a text names no folder at all.
  if (cleaned.find('\0') != std::string::npos) {
    check.message = "Папка не существует или сейчас недоступна.";
    return check;
  }
  fs::path path(cleaned);
  // A picked executable stands for its folder.
  if (path_is_regular_file(path) && named_like(file_name_text(path), edition.executable) && path.has_parent_path())
    path = path.parent_path();

  // Both answers are stored separately so that the message can tell a path that is not a folder
  // from one that is absent.
  check.exists = path_exists(path);
  check.is_directory = path_is_directory(path);
  if (!check.exists || !check.is_directory) {
    check.message = check.exists ? "Выбранный путь не является папкой." : "Папка не существует или сейчас недоступна.";
    return check;
  }

  // From here on the resolved folder is used, so the name comparison sees its resolved name and
  // not the spelling typed in.
  fs::path folder = core::resolve_display_path(path);
  std::uint32_t points = 0;

  ExecutableFinding executable = find_executable(folder, edition.executable);
  if (executable.accepted) {
    check.evidence.push_back("Найден основной исполняемый файл " + std::string(edition.executable) + ".");
    points += kExecutablePoints;
  }

  std::uint32_t markers = 0;
  for (const auto& marker : game_folder_markers()) {
    if (!path_exists(folder / std::string(marker.relative_path))) continue;
    check.evidence.push_back("Подтверждён игровой компонент " + std::string(marker.label) + ".");
    ++markers;
  }
  // The cap keeps a long row of markers from outweighing the other findings.
  points += std::min(kMarkerPointsCap, kMarkerPoints * markers);

  if (core::folder_name_matches_game(edition_number, file_name_text(folder))) {
    check.evidence.push_back("Имя папки соответствует " + std::string(edition.display_name) + ".");
    points += kFolderNamePoints;
  }

  // An edition without an id skips the file; otherwise a blank steam_appid.txt would equal the
  // empty id and earn points.
  if (!edition.steam_app_id.empty() && steam_app_id_matches(folder, edition.steam_app_id)) {
    check.evidence.push_back("Steam App ID соответствует " + std::string(edition.display_name) + " (" +
                             std::string(edition.steam_app_id) + ").");
    points += kSteamAppIdPoints;
  }

  check.confidence = static_cast<std::uint8_t>(std::min<std::uint32_t>(100, points));
  // Confidence plays no part here. An accepted executable with Patch and Core is valid, while a
  // matching folder name and Steam id cannot make up for a missing executable or a second marker.
  check.valid = executable.accepted && markers >= 2;
  // The version is looked up for valid folders only. An executable that is too small or not a
  // regular file falls to the last branch, since its name did match.
  if (check.valid) {
    check.game_version = detect_game_version(folder, edition_number, feed);
    check.message = "Установка OLVO " + std::string(edition.display_name) + " подтверждена.";
  } else if (!executable.name_matched) {
    check.message = "В выбранной папке не найден " + std::string(edition.executable) + ".";
  } else {
    check.message = std::string(edition.executable) + " найден, но структура игры выглядит неполной или повреждённой.";
  }
  check.resolved_path = core::display_path(folder);
  return check;
}

nlohmann::json game_path_check_to_json_value(const GamePathCheck& check) { return json::to_value(check); }

std::string game_path_check_to_json_text(const GamePathCheck& check) { return json::write_text(check); }

}  // namespace kvn::discovery
