/*
 * Looks up environment variables and finds the per-user data folder and the running program's
 * path. The other lookups build on env_raw, which returns the bytes unchecked; env_text and
 * env_var add a UTF-8 check, the first answering nullopt and the second an error.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "core/os_error.h"
#include "core/text.h"

namespace kvn::platform {

std::optional<std::string> env_raw(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(std::string_view name) {
  // getenv stops at the first null byte, so a name such as "A\0B" would otherwise find the
  // variable A.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  auto value = env_raw(name);
  if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<std::string> env_var(std::string_view name) {
  auto value = env_raw(name);
  if (!value) return fail("environment variable not found");
  if (!core::is_valid_utf8(*value)) return fail("environment variable was not valid unicode: " + core::quoted_path(*value));
  return *value;
}

Result<std::filesystem::path> local_app_data_dir() {
  // The first variable that is set and not empty wins; only HOME gets a subfolder added.
  if (auto v = env_raw("LOCALAPPDATA"); v && !v->empty()) return std::filesystem::path(*v);
  if (auto v = env_raw("XDG_DATA_HOME"); v && !v->empty()) return std::filesystem::path(*v);
  if (auto v = env_raw("HOME"); v && !v->empty()) return std::filesystem::path(*v) / ".local" / "share";
  return fail("the local application data folder could not be determined");
}

Result<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(core::os_error_text(ec));
  return path;
}

}  // namespace kvn::platform
