// The one reader of /proc/<pid>/cmdline, shared by the process snapshot and
// the image path query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvn::platform::posix {

// Up to `count` leading arguments of the process, each complete (an argument
// cut off by the read limit is left out with everything after it); empty
// when the file cannot be read (the process ended, or a kernel thread).
std::vector<std::string> read_command_line(std::uint32_t pid, std::size_t count);

// The text after the last '/' or '\' (a Windows program's path under a
// compatibility layer uses backslashes).
std::string_view last_path_component(std::string_view text);

// Where in `args` the program started through the Windows program host
// stands: the argument after the host's own (the host named first, or
// second when the host is a script run by its interpreter), or npos when
// the process is not the host.
std::size_t hosted_program_index(const std::vector<std::string>& args, std::string_view exe_name);

}  // namespace kvn::platform::posix
