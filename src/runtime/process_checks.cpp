// The process checks over one snapshot rendered as tasklist lines, so the
// rule "a line that begins with the quoted name and a comma" is the same
// whatever supplied the list.
#include "runtime/process_checks.h"

#include "core/path_text.h"
#include "core/text.h"
#include "platform/elevation.h"

namespace kvn::runtime {

namespace {

// A name that could not stand in one quoted CSV field of tasklist (Windows
// image names hold no quotation mark or line break) is left out rather than
// let it forge a line of its own.
bool fits_csv_field(std::string_view name) {
  return name.find_first_of("\"\r\n") == std::string_view::npos;
}

}  // namespace

std::string process_list_csv(const std::vector<platform::ProcessEntry>& processes) {
  std::string out;
  for (const platform::ProcessEntry& process : processes) {
    // A process whose name could not be read still has its id listed.
    std::vector<std::string> names = process.names.empty() ? std::vector<std::string>{""} : process.names;
    for (const std::string& name : names) {
      if (!fits_csv_field(name)) continue;
      out += "\"" + name + "\",\"" + std::to_string(process.id) + "\",\"Console\",\"1\",\"0 K\"\r\n";
    }
  }
  return out;
}

int first_running_name(std::string_view csv_output, const std::vector<std::string>& names) {
  const std::string lower = core::unicode_lower(core::lossy_utf8(csv_output));
  const std::vector<std::string_view> lines = core::split_lines(lower);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string needle = "\"" + core::unicode_lower(names[i]) + "\",";
    for (std::string_view line : lines)
      if (line.starts_with(needle)) return static_cast<int>(i);
  }
  return -1;
}

Status refuse_if_processes_running(const std::vector<std::string>& names, const RuntimeHost& host) {
  auto snapshot = host.processes->snapshot();
  if (!snapshot) {
    const prepared::SnapshotFailure& failure = snapshot.error();
    if (!failure.text.empty()) return fail(failure.text);
    return fail("Не удалось получить список процессов (os error " + std::to_string(failure.code) + ")");
  }
  const int running = first_running_name(process_list_csv(*snapshot), names);
  if (running < 0) return {};
  return fail("Сначала закройте " + names[static_cast<std::size_t>(running)] + ", затем повторите действие.");
}

bool process_is_running(std::uint32_t pid, const RuntimeHost& host) {
  auto snapshot = host.processes->snapshot();
  if (!snapshot) return true;
  const std::string wanted = std::to_string(pid);
  const std::string csv = process_list_csv(*snapshot);
  for (std::string_view line : core::split_lines(csv)) {
    const std::size_t first = line.find(',');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(',', first + 1);
    std::string_view field =
        line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    while (field.starts_with('"')) field.remove_prefix(1);
    while (field.ends_with('"')) field.remove_suffix(1);
    if (field == wanted) return true;
  }
  return false;
}

bool process_is_elevated() { return platform::process_is_elevated(); }

}  // namespace kvn::runtime
