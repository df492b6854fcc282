/*
 * Builds the text of system errors and later recognises or rewrites that same text. The disk-full
 * and read-only checks call os_error_text again instead of keeping wording of their own, so a
 * change to its format reaches both sides, but the message language must not change in between.
 * with_paths_shown_as_folder likewise depends on the lead and the escapes that os_error_at_path
 * and quoted_path write.
 */
#include "core/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kvn::core {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

// Only these two categories carry errno numbers; a value from another one would be looked up as an
// unrelated error.
std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

// Call it right after the failure, before another call can overwrite errno.
std::string last_os_error_text() { return os_error_text(errno); }

// A prefix test, so a path may follow the message; the closing parenthesis keeps error 28 from
// matching 280.
bool is_disk_full_text(std::string_view text) {
  for (int error : {ENOSPC, EDQUOT})
    if (text.starts_with(os_error_text(error))) return true;
  return false;
}

bool is_read_only_drive_text(std::string_view text) { return text.starts_with(os_error_text(EROFS)); }

bool mentions_disk_full_text(std::string_view text) {
  for (int error : {ENOSPC, EDQUOT})
    if (text.find(os_error_text(error)) != std::string_view::npos) return true;
  return false;
}

bool mentions_read_only_drive_text(std::string_view text) {
  return text.find(os_error_text(EROFS)) != std::string_view::npos;
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string os_error_at_path(int error_number, const std::filesystem::path& path) {
  return os_error_text(error_number) + " at path " + quoted_path(path);
}

std::string with_paths_shown_as_folder(std::string text, const std::filesystem::path& folder) {
  constexpr std::string_view kLead = " at path \"";
  auto separator = [](char c) { return c == '/' || c == static_cast<char>(std::filesystem::path::preferred_separator); };
  std::string base = folder.lexically_normal().string();
  while (base.size() > 1 && separator(base.back())) base.pop_back();
  if (base.empty()) return text;
  const std::string shown = quoted_path(folder);
  for (std::size_t at = text.find(kLead); at != std::string::npos; at = text.find(kLead, at + 1)) {
    // The quoted path as quoted_path wrote it: backslash escapes, up to the
    // first quotation mark that is not escaped.
    const std::size_t open = at + kLead.size() - 1;
    std::string path;
    std::size_t close = open + 1;
    for (; close < text.size() && text[close] != '"'; ++close) {
      if (text[close] == '\\' && close + 1 < text.size()) ++close;
      path.push_back(text[close]);
    }
    // Without a closing quotation mark the rest of the text stays as it is.
    if (close >= text.size()) break;
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    // With base "/a/b", "/a/b/c" is inside but "/a/bc" is not: the character after the base must
    // be a separator, unless the base is a root that already ends in one.
    const bool inside = normal == base || (normal.starts_with(base) && (separator(base.back()) ||
                                                                        separator(normal[base.size()])));
    if (!inside) continue;
    text.replace(open, close + 1 - open, shown);
  }
  return text;
}

}  // namespace kvn::core
