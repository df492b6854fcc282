/*
 * Stores launch journals as JSON files and derives a failure text from a journal value in memory,
 * without reading those files back.
 */
#include "runner/journals.h"

#include "platform/environment.h"
#include "runner/launch_status.h"
#include "runtime/file_primitives.h"

namespace kvn::runner {

// The product folder's copy is written first and remains even if the second write fails. Without
// the status variable it is the only copy.
Status write_last_direct_launch(const std::filesystem::path& product, std::string_view file_name,
                                const nlohmann::json& value) {
  KVN_TRY(runtime::write_json_file_atomic(product / file_name, value));
  auto status = platform::env_raw(kLaunchStatusVariable);
  if (!status) return {};
  const std::filesystem::path status_file(*status);
  // A bare name such as status.json has no parent, and the copy would otherwise land in the
  // current folder.
  if (!status_file.has_parent_path()) return fail("Нет папки журнала запуска.");
  return runtime::write_json_file_atomic(status_file.parent_path() / file_name, value);
}

std::optional<std::string> exited_before_ready_error(const std::optional<std::string>& graphics,
                                                     const nlohmann::json& journal) {
  if (graphics) return graphics;
  if (!journal.is_object()) return std::nullopt;
  auto launch = journal.find("launch");
  if (launch == journal.end() || !launch->is_object()) return std::nullopt;
  auto status = launch->find("status");
  if (status != launch->end() && status->is_string() && *status == "exitedBeforeReady")
    return std::string(kExitedBeforeReadyMessage);
  return std::nullopt;
}

// Parsing the dumped text into nlohmann::json, whose objects are sorted maps, does the reordering:
// keys b, a come back as a, b.
nlohmann::json launch_observation_json(const prepared::LaunchObservation& observation) {
  // Built in declared order; the journals keep their keys in byte order.
  return nlohmann::json::parse(prepared::launch_observation_to_json(observation).dump());
}

}  // namespace kvn::runner
