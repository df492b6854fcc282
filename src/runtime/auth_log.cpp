/*
 * Walks log text line by line, lower-cases each one and keeps a single flag that later matches
 * overwrite. Text with no match, empty text included, gives false.
 */
#include "runtime/auth_log.h"

#include <string>

#include "core/path_text.h"
#include "core/text.h"

namespace kvn::runtime {

bool classify_live_editor_auth_line(std::string_view text) {
  static constexpr std::string_view kProblems[] = {
      "not authenticated",           "auth server not found", "no access token, need to login",
      "does not have access",        "unauthorized. access token may have expired",
  };
  bool answer = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = core::unicode_lower(core::lossy_utf8(raw));
    if (line.find("[le::authmanager::getdetails]") != std::string::npos && line.find(" has access") != std::string::npos)
      answer = false;
    // Checked after the access test, so a line that matches both ends as true. The phrases must
    // stay lower-case, since they are compared with the lowered line.
    for (std::string_view problem : kProblems)
      if (line.find(problem) != std::string::npos) answer = true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return answer;
}

}  // namespace kvn::runtime
