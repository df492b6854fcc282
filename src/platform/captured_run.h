// Running a program to its end and collecting what it wrote: an argument
// list (never a command line put together from text), extra environment
// variables on top of the inherited ones, a chosen working folder, standard
// input on the null device, and both output pipes drained together so a
// child that writes much to both can never block. The launcher runs a
// release's Play.exe this way, the package runner its script host.
//
//   CapturedRunOptions options;
//   options.working_folder = release_folder;
//   KVN_ASSIGN_OR_RETURN(CapturedRun run, platform::run_captured(play_exe, {"--prepare-only"}, options));
//   if (run.exit_code != 0) return fail(run.err);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kvn::platform {

struct CapturedRunOptions {
  // Set for the child on top of this process's environment, in this order
  // (a later pair wins over an earlier one of the same name).
  std::vector<std::pair<std::string, std::string>> extra_env;
  // The child's working folder; this process's own when none.
  std::optional<std::filesystem::path> working_folder;
  // At most this many bytes of each stream are kept; the rest is read and dropped.
  std::size_t keep_bytes = std::numeric_limits<std::size_t>::max();
  // When set, the run ends when the program exits: what the pipes hold by
  // then is read (for at most this long, against a leftover process that
  // floods them), and a process it left behind holding the pipes is not
  // waited for. When not set, the run also waits until both pipes close.
  std::optional<std::chrono::milliseconds> end_at_exit;
};

struct CapturedRun {
  // The exit code; a child ended by a signal reads 128 + the signal number.
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Starts `program` (a name without a folder is looked up on PATH), waits
// without a time-out until it has ended and (unless `end_at_exit` is set)
// both pipes are closed. A Windows
// program (a file that starts with "MZ") runs through the Windows program
// host. The failure of a start is the operating system's text alone.
[[nodiscard]] Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const CapturedRunOptions& options = {});

// The file a program name without a folder stands for on PATH (the first
// executable file of that name), nothing when there is none.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// Sets an environment variable for this process and the children it starts.
void set_env_var(const std::string& name, const std::string& value);

}  // namespace kvn::platform
