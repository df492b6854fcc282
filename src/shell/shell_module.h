// The window as a module of its own: the shell, its web view libraries and
// the embedded page live in a shared library beside the executable, which
// the launcher loads only when it opens the window, so the command-line
// ways never load GTK, WebKitGTK or GStreamer. The module exports one
// function returning this table; the launcher checks that the table was
// built from the same sources before it calls anything in it.
//
//   const ShellModule* module = reinterpret_cast<ShellModuleEntry>(entry)();
//   if (!shell_module_matches(*module)) ...
//   auto context = module->generate_app_context();
//   module->run_shell(*context, handler, options);
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "builtin/version.h"
#include "core/result.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace kvn::shell {

// Raised whenever the table or a type passed through it changes shape.
inline constexpr int kShellModuleInterface = 1;
inline constexpr const char* kShellModuleEntryName = "kvn_shell_module";

// The sizes of what crosses the boundary, as each side was compiled: a
// module from another build whose types differ is refused unopened.
struct ShellModuleLayout {
  std::size_t context = sizeof(ApplicationContext);
  std::size_t options = sizeof(ShellOptions);
  std::size_t invocation = sizeof(Invocation);
  bool operator==(const ShellModuleLayout&) const = default;
};

struct ShellModule {
  int interface_version = kShellModuleInterface;
  std::string_view version = builtin::kAppVersion;
  ShellModuleLayout layout;
  // The context with the module's embedded page (generate_app_context).
  Result<ApplicationContext> (*generate_app_context)() = nullptr;
  Status (*run_shell)(const ApplicationContext& context, CommandHandler handler, const ShellOptions& options) = nullptr;
  // Runs a blocking command body on the window's worker pool.
  void (*spawn_blocking)(std::function<void()> job) = nullptr;
};

using ShellModuleEntry = const ShellModule* (*)();

// True when the module was built with this side's interface, version and
// types.
inline bool shell_module_matches(const ShellModule& module) {
  return module.interface_version == kShellModuleInterface && module.version == builtin::kAppVersion &&
         module.layout == ShellModuleLayout{} && module.generate_app_context != nullptr &&
         module.run_shell != nullptr && module.spawn_blocking != nullptr;
}

}  // namespace kvn::shell
