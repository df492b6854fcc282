// Leftover work folders of killed installs and library moves.
#include "store/library_leftovers.h"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kvn::store {

namespace fs = std::filesystem;

void remove_stale_work_folders(const fs::path& library_dir) {
  static constexpr std::string_view kPrefixes[] = {".install-", ".relocate-"};
  std::error_code ec;
  fs::directory_iterator it(library_dir, ec), end;
  std::vector<fs::path> stale;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool ours = false;
    for (std::string_view prefix : kPrefixes) ours = ours || name.starts_with(prefix);
    std::error_code type_ec;
    if (ours && it->symlink_status(type_ec).type() == fs::file_type::directory) stale.push_back(it->path());
  }
  for (const auto& folder : stale) {
    std::error_code remove_ec;
    fs::remove_all(folder, remove_ec);
  }
}

}  // namespace kvn::store
