/*
 * Replaces the JSON file named by an environment variable with a fresh object, so nothing survives
 * from an earlier stage except a text message kept by "finished".
 */
#include "runner/launch_status.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "runtime/file_primitives.h"

namespace kvn::runner {

Status write_launch_status(std::string_view stage, std::optional<std::string> message) {
  auto file = platform::env_raw(kLaunchStatusVariable);
  if (!file) return {};
  const std::filesystem::path path(*file);
  if (stage == "finished" && !message) {
    // A failed read, a non-object or a non-text message is no error here: the new message is then
    // null.
    if (auto stored = runtime::read_json_file(path); stored && stored->is_object()) {
      auto it = stored->find("message");
      if (it != stored->end() && it->is_string()) message = it->get<std::string>();
    }
  }
  nlohmann::json status = nlohmann::json::object();
  status["stage"] = std::string(stage);
  status["message"] = message ? nlohmann::json(*message) : nlohmann::json(nullptr);
  return runtime::write_json_file_atomic(path, status);
}

}  // namespace kvn::runner
