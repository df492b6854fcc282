// Preloaded into a child process (LD_PRELOAD) to make its system clock read
// KVN_TEST_CLOCK_SHIFT seconds (signed) away from the machine's, as after a
// step of the system clock that happened only for that process: every other
// clock, and the times the kernel gives files and processes, stay as they are.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

long shift_seconds() {
  static const long shift = [] {
    const char* text = std::getenv("KVN_TEST_CLOCK_SHIFT");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  return shift;
}

bool is_system_clock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* out) {
  static const auto real = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, out);
  if (result == 0 && out && is_system_clock(clock)) out->tv_sec += shift_seconds();
  return result;
}

extern "C" int gettimeofday(timeval* out, void* zone) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  if (out) {
    out->tv_sec = now.tv_sec;
    out->tv_usec = now.tv_nsec / 1000;
  }
  if (zone) static_cast<struct timezone*>(zone)->tz_minuteswest = 0;
  return 0;
}

extern "C" time_t time(time_t* out) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return static_cast<time_t>(-1);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}
