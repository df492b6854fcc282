// Windows' name rules, kept in one place for the store and the runner.
#include "core/windows_names.h"

#include <array>
#include <string>

#include "core/text.h"

namespace kvn::core {

namespace {

constexpr std::array<std::string_view, 22> kWindowsDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

}  // namespace

bool is_windows_reserved_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 32) return true;
  return std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

bool is_windows_device_name(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  // Only ASCII letters and digits can make a device name once upper-cased,
  // except for the few letters whose upper case is ASCII (dotless i, long s).
  const std::string upper = unicode_upper(stem);
  for (std::string_view name : kWindowsDeviceNames)
    if (upper == name) return true;
  return false;
}

bool is_windows_file_name(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  for (char c : component)
    if (is_windows_reserved_character(c)) return false;
  if (component.back() == ' ' || component.back() == '.') return false;
  return !is_windows_device_name(component);
}

}  // namespace kvn::core
