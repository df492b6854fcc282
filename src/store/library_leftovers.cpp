// Leftover work folders of killed installs and library moves, and probe
// files of killed write checks.
#include "store/library_leftovers.h"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kvn::store {

namespace fs = std::filesystem;

bool is_probe_file_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4)) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

void remove_stale_work_folders(const fs::path& library_dir) {
  static constexpr std::string_view kPrefixes[] = {".install-", ".relocate-"};
  std::error_code ec;
  fs::directory_iterator it(library_dir, ec), end;
  std::vector<fs::path> stale_folders;
  std::vector<fs::path> stale_probes;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool ours = false;
    for (std::string_view prefix : kPrefixes) ours = ours || name.starts_with(prefix);
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    if (ours && type == fs::file_type::directory) stale_folders.push_back(it->path());
    // A probe is always empty; a file of that name with content is not one.
    std::error_code size_ec;
    if (is_probe_file_name(name) && type == fs::file_type::regular && fs::file_size(it->path(), size_ec) == 0 &&
        !size_ec)
      stale_probes.push_back(it->path());
  }
  for (const auto& folder : stale_folders) {
    std::error_code remove_ec;
    fs::remove_all(folder, remove_ec);
  }
  for (const auto& probe : stale_probes) {
    std::error_code remove_ec;
    fs::remove(probe, remove_ec);
  }
}

}  // namespace kvn::store
