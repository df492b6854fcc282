// /proc/<pid>/stat gives the state and the start in clock ticks after boot.
// The start time on the system clock is the boot's moment on that clock
// (now minus the time since boot, CLOCK_BOOTTIME, which the kernel counts
// the start from, suspends included) plus those ticks, so it moves when the
// system clock is stepped; the start mark is the ticks themselves with the
// boot's id, which nothing but another process or another boot changes.
#include "platform/process_start_time.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "core/os_error.h"

namespace kvn::platform {

namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

nanoseconds to_duration(const timespec& t) { return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec); }

// The start in clock ticks after boot of a live process; nothing when no
// process of that id exists or it has ended (one not yet reaped has ended).
Result<std::optional<unsigned long long>> start_ticks(std::uint32_t pid) {
  if (pid == 0) return std::optional<unsigned long long>();
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) {
    // No such process; a /proc that cannot be read at all is another matter.
    std::ifstream self("/proc/self/stat");
    if (!self) return fail(core::last_os_error_text());
    return std::optional<unsigned long long>();
  }
  // The command name in parentheses may hold blanks and parentheses itself;
  // the fields after the last ')' are plain: state, then 18 more, then the start.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::optional<unsigned long long>();
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X" || state == "x") return std::optional<unsigned long long>();
  std::string field;
  for (int i = 0; i < 19 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!fields || std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc())
    return std::optional<unsigned long long>();
  return std::optional<unsigned long long>(ticks);
}

}  // namespace

Result<std::optional<system_clock::time_point>> process_start_time(std::uint32_t pid) {
  KVN_ASSIGN_OR_RETURN(std::optional<unsigned long long> ticks, start_ticks(pid));
  if (!ticks) return std::optional<system_clock::time_point>();
  timespec real{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return fail(core::last_os_error_text());
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return fail(core::last_os_error_text());
  const nanoseconds since_boot = std::chrono::seconds(*ticks / per_second) +
                                 nanoseconds((*ticks % per_second) * (1'000'000'000LL / per_second));
  const nanoseconds booted_at = to_duration(real) - to_duration(boot);
  return std::optional<system_clock::time_point>(
      system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(booted_at + since_boot)));
}

Result<std::optional<std::string>> process_start_mark(std::uint32_t pid) {
  KVN_ASSIGN_OR_RETURN(std::optional<unsigned long long> ticks, start_ticks(pid));
  if (!ticks) return std::optional<std::string>();
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string boot;
  if (!in || !std::getline(in, boot) || boot.empty()) return fail(core::last_os_error_text());
  return std::optional<std::string>(boot + "/" + std::to_string(*ticks));
}

}  // namespace kvn::platform
