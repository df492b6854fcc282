#include "runtime/whole_file.h"

#include <cstdint>
#include <limits>

#include "platform/read_only_file.h"
#include "core/text.h"
#include "runtime/file_primitives.h"

namespace kvn::runtime {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Opened without blocking and read only when it is a regular file, so a
  // FIFO in place of a settings file or a backup fails instead of hanging.
  KVN_ASSIGN_OR_RETURN(platform::CappedBytes read,
                       platform::read_regular_file_capped(path, std::numeric_limits<std::uint64_t>::max(),
                                                          /*refuse_final_link=*/false));
  return std::move(read.bytes);
}

Result<std::string> path_json_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!core::is_valid_utf8(text)) return fail("Путь нельзя записать в настройки: " + path_text(path));
  return text;
}

}  // namespace kvn::runtime
