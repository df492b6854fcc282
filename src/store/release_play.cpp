#include "store/release_play.h"

#include <string>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/captured_run.h"
#include "platform/files.h"
#include "platform/process_start.h"
#include "store/installed_release.h"
#include "store/system_texts.h"

namespace kvn::store {

namespace fs = std::filesystem;

namespace {

std::string display_name(std::string game) {
  std::string out;
  for (std::size_t i = 0; i < game.size();) {
    if (game.compare(i, 4, "ZARO") == 0) {
      out += "ZARO ";
      i += 4;
    } else {
      out.push_back(game[i++]);
    }
  }
  return out;
}

}  // namespace

Result<nlohmann::json> launch_release_play_exe(const fs::path& library_dir, std::string_view release_id,
                                               const fs::path& game_exe) {
  KVN_ASSIGN_OR_RETURN(distribution::Installed installed, find_installed_release(library_dir, release_id));
  KVN_TRY(check_release_folder(installed.directory, installed.release));

  const std::string& game = installed.release.game;
  const std::string exe_name = game == "ZARO27" ? "ZARO27.exe" : "ZARO26.exe";
  std::error_code ec;
  const bool is_file = fs::is_regular_file(game_exe, ec);
  if (!is_file || !core::equals_ignore_ascii_case(core::lossy_utf8(game_exe.filename().string()), exe_name))
    return fail("Выберите " + display_name(game) + " в настройках лаунчера.");

  const fs::path folder(installed.directory);
  // Unpacked from the archive, Play.exe has no execute permission where
  // files have one; the launcher's own copy of the runner needs none to
  // run a launch, and Play.exe must run here just the same.
  KVN_TRY(platform::make_program_runnable(folder / "Play.exe"));
  platform::CapturedRunOptions options;
  options.working_folder = folder;
  options.keep_bytes = kPlayOutputKeepBytes;
  options.end_at_exit = kPlayOutputReadAfterExit;
  auto ran = platform::run_captured(folder / "Play.exe", {"--game-exe", game_exe.string(), "--prepare-only"}, options);
  if (!ran) {
    std::string lead_in = std::string(kPlayStartFailed) + folder.string() + ": ";
    if (!platform::programs_may_start_from(folder)) lead_in += kProgramsNotAllowed;
    return fail(lead_in + ran.error());
  }
  platform::CapturedRun& run = *ran;
  if (run.exit_code != 0) {
    // An empty error stream would leave the user with no text at all.
    if (run.err.empty()) return fail("Play.exe завершился с кодом " + std::to_string(run.exit_code) + ".");
    return fail(core::lossy_utf8(run.err));
  }
  return nlohmann::json{{"details", core::lossy_utf8(run.out)}, {"gameStarted", false}, {"verified", true}};
}

}  // namespace kvn::store
