/*
 * Puts the built launcher into a folder, with its window module beside it where wanted, replacing
 * earlier copies.
 */
#include "support/launcher_copy.h"

namespace kvn::test {

namespace fs = std::filesystem;

fs::path copy_launcher(const fs::path& folder, WindowModule module) {
  fs::create_directories(folder);
  const fs::path exe(KVN_LAUNCHER_EXE);
  const fs::path copy = folder / exe.filename();
  fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
  // Added to the bits copied from the original, so the owner can run and replace the copy.
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
#ifdef KVN_LAUNCHER_SHELL_MODULE
  if (module == WindowModule::copied) {
    const fs::path shell(KVN_LAUNCHER_SHELL_MODULE);
    fs::copy_file(shell, folder / shell.filename(), fs::copy_options::overwrite_existing);
  }
#else
  (void)module;
#endif
  return copy;
}

}  // namespace kvn::test
