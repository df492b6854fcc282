// Whether programs the runner must not work beside are running, whether a
// process it waits for still exists, and whether the runner itself runs
// elevated. The list is read the way tasklist's CSV output is: one line per
// process, the image name first, the process id second; here the lines are
// made from the process table.
//
//   KVN_TRY(refuse_if_processes_running({"ZARO26.exe", "Launcher.exe", "Tarsa Mod Manager.exe"}));
//   while (process_is_running(pid)) clock.sleep_for(pause);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "prepared/steam_host.h"
#include "runtime/runtime_host.h"

namespace kvn::runtime {

// Fails with "Сначала закройте " + name + ", затем повторите действие." for
// the first name of the list that runs (letter case ignored); a process list
// that cannot be taken fails with its text.
[[nodiscard]] Status refuse_if_processes_running(const std::vector<std::string>& names,
                                                 const RuntimeHost& host = system_runtime_host());

// True while a process with this id exists, and when the list cannot be taken.
bool process_is_running(std::uint32_t pid, const RuntimeHost& host = system_runtime_host());

// The runner's own elevation.
bool process_is_elevated();

// The lines of tasklist's "/FO CSV /NH" output for a snapshot.
std::string process_list_csv(const std::vector<platform::ProcessEntry>& processes);

// The first name of the list whose quoted, lower-cased form followed by a
// comma begins a line of the lower-cased output; -1 when none does.
int first_running_name(std::string_view csv_output, const std::vector<std::string>& names);

}  // namespace kvn::runtime
