// A snapshot of the running processes and the names their executables go
// by, for "is the game running?". On Windows a snapshot entry has one name
// (the executable file name of CreateToolhelp32Snapshot). Here a process is
// known by the file name of its executable (/proc/<pid>/exe) and by the last
// component of its argv[0] (either separator), which is the name a program
// started through a link, or a Windows program under a compatibility layer,
// shows; and a program started through the Windows program host
// (KVN_WINDOWS_PROGRAM_HOST) also by the last component of the program path
// that follows the host in its command line.
//
//   KVN_ASSIGN_OR_RETURN(auto processes, platform::process_snapshot());
//   for (const auto& p : processes) for (const auto& n : p.names) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace kvn::platform {

struct ProcessEntry {
  std::uint32_t id = 0;
  std::vector<std::string> names;  // distinct, possibly empty when nothing could be read
};

// Every process visible to this user, in ascending id order; a failure when
// no snapshot can be taken.
Result<std::vector<ProcessEntry>> process_snapshot();

}  // namespace kvn::platform
