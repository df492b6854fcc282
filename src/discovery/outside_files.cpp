// Capped reads of outside files. The path is resolved to its canonical form
// first, so folders reached through links (a Steam library on another disk)
// are read like any other; only the file itself may be refused as a link.
// Pipes and devices are refused before opening, so a read never blocks.
#include "discovery/outside_files.h"

#include "core/os_error.h"
#include "core/text.h"
#include "platform/files.h"

namespace kvn::discovery {

namespace fs = std::filesystem;

Result<std::string> read_outside_file(const fs::path& path, const OutsideFileRules& rules) {
  std::error_code ec;
  fs::file_status link_status = fs::symlink_status(path, ec);
  if (ec) return fail(core::os_error_text(ec));
  if (rules.refuse_link && fs::is_symlink(link_status)) return fail("the file is a link");
  fs::file_status status = fs::status(path, ec);
  if (ec) return fail(core::os_error_text(ec));
  if (!fs::is_regular_file(status)) return fail("not a regular file");
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(core::os_error_text(ec));
  if (size > rules.cap) return fail("the file is too large");
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(core::os_error_text(ec));
  // The canonical path holds no link, so the platform reader's link guard
  // only catches a swap made after the checks above.
  return platform::read_file_capped(canonical, rules.cap, "the file is too large");
}

Result<std::string> read_outside_text(const fs::path& path, const OutsideFileRules& rules) {
  KVN_ASSIGN_OR_RETURN(std::string bytes, read_outside_file(path, rules));
  if (!core::is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace kvn::discovery
