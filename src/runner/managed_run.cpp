/*
 * Turns a "managed-play" command line into one package run: the request file is checked, its
 * values go into environment variables, and the package runner is called in this process. The
 * outcome is written as a last stage and reduced to an exit code.
 */
#include "runner/managed_run.h"

#include "platform/captured_run.h"
#include "records/json_files.h"
#include "runner/launch_status.h"
#include "runner/package_runner.h"

namespace kvn::runner {

std::optional<int> run_managed_play_mode(const RunnerArgs& args, const Elevation& elevation) {
  if (args.size() < 2 || args[1] != "managed-play") return std::nullopt;
  // The failure is not printed: run_managed_package has stored it where it could.
  return read_launch_request(args, elevation) ? 0 : 1;
}

Status read_launch_request(const RunnerArgs& args, const Elevation& elevation) {
  if (args.size() < 3) return fail("Missing launch request");
  KVN_ASSIGN_OR_RETURN(nlohmann::json request, records::read_json_value_capped(args[2]));
  if (!request.is_object()) return fail("Missing package");
  auto package = request.find("package");
  if (package == request.end() || !package->is_string()) return fail("Missing package");
  auto status = request.find("status");
  if (status == request.end() || !status->is_string()) return fail("Missing status");
  auto disclaimer = request.find("showDisclaimer");
  // Unlike the package and the status, the flag is optional: a missing or non-boolean value counts
  // as false.
  const bool show_disclaimer = disclaimer != request.end() && disclaimer->is_boolean() && disclaimer->get<bool>();
  return run_managed_package(package->get<std::string>(), status->get<std::string>(), show_disclaimer, args,
                             elevation);
}

Status run_managed_package(const std::string& package, const std::string& status_file, bool show_disclaimer,
                           const RunnerArgs& args, const Elevation& elevation) {
  // Must come before the first status write, which finds its file through the environment.
  platform::set_env_var(std::string(kManagedPackageVariable), package);
  platform::set_env_var(std::string(kLaunchStatusVariable), status_file);
  platform::set_env_var(std::string(kShowDisclaimerVariable), show_disclaimer ? "true" : "false");
  KVN_TRY(write_launch_status("verifying"));
  Status ran = package_runner_main(args, elevation);
  // No message is passed, so text stored during the run stays. A failed write here makes the whole
  // run fail.
  if (ran) return write_launch_status("finished");
  KVN_TRY(write_launch_status("failed", ran.error()));
  return ran;
}

}  // namespace kvn::runner
