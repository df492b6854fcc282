#include "runtime/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/os_error.h"
#include "core/text.h"
#include "runtime/file_primitives.h"

namespace kvn::runtime {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail(core::os_error_text(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(file.get())) return fail(core::os_error_text(errno));
      return bytes;
    }
  }
}

Result<std::string> path_json_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!core::is_valid_utf8(text)) return fail("Путь нельзя записать в настройки: " + path_text(path));
  return text;
}

}  // namespace kvn::runtime
