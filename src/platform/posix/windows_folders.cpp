// Mapping of the Windows folder variables to this machine's folders.
#include "platform/windows_folders.h"

#include "core/text.h"
#include "platform/environment.h"

namespace kvn::platform {

std::optional<std::string> windows_folder_var(std::string_view name) {
  // An empty value is no folder (a relative path would send files to the
  // working folder): it counts as unset, as LOCALAPPDATA does for the
  // launcher's own data folder.
  if (auto raw = env_raw(name); raw && !raw->empty()) {
    if (!core::is_valid_utf8(*raw)) return std::nullopt;
    return *raw;
  }
  if (name == "LOCALAPPDATA" || name == "ProgramFiles(x86)") {
    auto dir = local_app_data_dir();
    if (!dir) return std::nullopt;
    std::string text = dir->string();
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
  }
  if (name == "ProgramFiles") return std::string("/opt");
  return std::nullopt;
}

}  // namespace kvn::platform
