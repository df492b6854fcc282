// dlopen by file name (the loader's usual search, as for a library the
// executable would have named), with immediate binding, so a copy that lacks
// what it needs fails at load.
#include "core/system_library.h"

#include <dlfcn.h>

namespace kvn {

namespace {

std::string loader_error(const std::string& fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

Status SystemLibrary::load() {
  std::call_once(once_, [this] {
    (void)dlerror();
    handle_ = dlopen(file_name_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = loader_error(std::string(file_name_) + ": cannot be loaded");
  });
  if (handle_ == nullptr) return fail(error_.value_or(std::string(file_name_) + ": cannot be loaded"));
  return {};
}

Result<void*> SystemLibrary::symbol(const char* name) {
  KVN_TRY(load());
  (void)dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) return fail(loader_error(std::string(file_name_) + ": undefined symbol: " + name));
  return address;
}

Status bind_functions(SystemLibrary& library, std::span<const FunctionSlot> slots) {
  for (const FunctionSlot& slot : slots) {
    KVN_ASSIGN_OR_RETURN(void* address, library.symbol(slot.name));
    slot.assign(slot.target, address);
  }
  return {};
}

}  // namespace kvn
