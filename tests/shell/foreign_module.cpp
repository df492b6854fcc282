// Stand-ins for a window module that is not this build's: one whose table
// says another interface, and (built with KVN_NO_ENTRY) one without the
// entry at all.
#include "shell/shell_module.h"

#ifndef KVN_NO_ENTRY
extern "C" __attribute__((visibility("default"))) const kvn::shell::ShellModule* kvn_shell_module() {
  static kvn::shell::ShellModule module{.interface_version = kvn::shell::kShellModuleInterface + 1};
  return &module;
}
#else
extern "C" __attribute__((visibility("default"))) int kvn_some_other_entry() { return 0; }
#endif
