// A shared library opened while the program runs, for a part that only one
// way of running needs (the window's libraries are loaded only when the
// window is shown). A module stays loaded until the process ends, since
// code and data from it may be in use to the very end.
//
//   KVN_ASSIGN_OR_RETURN(platform::LoadableModule module, platform::load_module(folder / "part.so"));
//   KVN_ASSIGN_OR_RETURN(void* entry, module.symbol("part_entry"));
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kvn::platform {

class LoadableModule {
 public:
  // The address of an exported symbol; a failure names what is missing.
  Result<void*> symbol(std::string_view name) const;

 private:
  friend Result<LoadableModule> load_module(const std::filesystem::path& file);
  explicit LoadableModule(void* handle) : handle_(handle) {}
  void* handle_;
};

// Opens the file itself (never a search by name) and binds every symbol it
// needs at once, so a module that cannot work fails here, not half way
// through. The failure is the loader's own description.
Result<LoadableModule> load_module(const std::filesystem::path& file);

}  // namespace kvn::platform
